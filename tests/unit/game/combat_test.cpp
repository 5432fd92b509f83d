// The guardian fight and the seal puzzle at the caller's end of a real
// connection: the generator's draws, scripted fights of every guardian
// pattern whose end states follow from the fight's formulas, refused actions,
// the dodge, the flare, the round limit, the fight screen, and the seals of
// October and of the other months with their verdicts.
#include <string>

#include "game_session.h"

namespace {

using Combat = GameSession;
using Puzzle = GameSession;

// The month's lists as the calendar binds them, without reading the clock.
void BindMonth(int month) {
  season_index = month;
  for (int stage = 0; stage < stage_count; stage++) {
    places[stage] = seasons[month].places[stage];
    bosses[stage] = seasons[month].bosses[stage];
    stage_clues[stage] = seasons[month].stage_clues[stage];
    stage_discoveries[stage] = seasons[month].stage_discoveries[stage];
  }
}

// An adventure at a stage with a CARVER's starting numbers and nothing bought.
void StartAt(int month, int stage, uint32_t seed) {
  BindMonth(month);
  in_adventure = 1;
  level = stage;
  hp = 100;
  energy = 100;
  score = 0;
  clues = keys = 0;
  coins = 20;
  weapon = shield = 0;
  blade_upgrade = armor_upgrade = lantern_upgrade = 0;
  Halloween_mode = 0;
  player_class = 0;
  for (int i = 0; i < stage_count; i++) puzzle_solved[i] = exploration_count[i] = 0;
  seasonal_rng_state = seed;
}

// How often a text occurs in what was sent.
int Count(const std::string &sent, const std::string &text) {
  int count = 0;
  for (size_t at = sent.find(text); at != std::string::npos; at = sent.find(text, at + 1)) count++;
  return count;
}

std::string Tune(const std::string &tune) { return "\x1B[|" + tune + "\x0E\x0F"; }

TEST(Generator, StepsAndDraws) {
  struct Case {
    uint32_t seed;
    uint32_t draws[2];
  } cases[] = {
      {1, {507784374u, 793002733u}},
      {202610, {1627932692u, 1650183610u}},
      {0, {506952111u, 598217881u}},
  };
  for (const Case &c : cases) {
    seasonal_rng_state = c.seed;
    EXPECT_EQ(seasonal_rng_next(), c.draws[0]) << c.seed;
    EXPECT_EQ(seasonal_rng_state >> 1, c.draws[0]);
    EXPECT_EQ(seasonal_rng_next(), c.draws[1]) << c.seed;
  }
  // The state wraps modulo 2^32.
  seasonal_rng_state = 0xFFFFFFFFu;
  seasonal_rng_next();
  EXPECT_EQ(seasonal_rng_state, (uint32_t)(0xFFFFFFFFull * 1664525u + 1013904223u));
}

// Scripted fights, one per guardian pattern (stage plus month offset, mod 8).
// The expected numbers follow from the fight's formulas for the seed and keys;
// each script makes its pattern's behaviour fire at least once.
TEST_F(Combat, ScriptedFightsOfEveryPattern) {
  struct Start {
    int player_class, hp, energy, coins, clues, weapon, blade, armor, lantern, halloween;
  };
  struct End {
    int hp, energy, score, coins, keys;
    uint32_t state;
  };
  struct Case {
    const char *name;
    int month, stage;
    Start start;
    uint32_t seed;
    const char *keys;
    End end;
  } cases[] = {
      {"pattern 0: heals 3 on every fourth round", 9, 0, {0, 100, 100, 20, 0, 0, 0, 0, 0, 0}, 202610,
       "5331111111", {69, 76, 412, 32, 1, 1682007386u}},
      {"pattern 1: drains 5 unless dodging, +3 every third counter", 0, 0, {1, 120, 100, 20, 0, 0, 0, 0, 0, 0},
       202601, "1313121212121212", {95, 71, 379, 32, 1, 3768844698u}},
      {"pattern 2: heals 2, +4 every fourth counter", 0, 1, {3, 100, 115, 20, 0, 0, 0, 0, 0, 0}, 202601,
       "5322132121211111", {64, 92, 518, 28, 1, 3768844698u}},
      {"pattern 3: blunts every third blow", 1, 1, {2, 100, 100, 32, 0, 0, 0, 0, 0, 0}, 202602, "2222221111111",
       {77, 100, 506, 37, 1, 3353654917u}},
      {"pattern 4: bites 3 health every fourth round", 9, 4, {0, 100, 100, 20, 0, 2, 4, 0, 0, 0}, 202610,
       "4111111111111111111", {50, 76, 911, 40, 1, 1376914408u}},
      {"pattern 5: drains 4 unless dodging, +5 every fifth counter", 2, 2, {4, 100, 100, 20, 1, 0, 0, 3, 0, 0},
       202603, "1351313131111111111", {39, 68, 639, 36, 1, 4255951777u}},
      {"pattern 6 on October 31: heals 5 every third round", 9, 6, {0, 100, 100, 40, 0, 1, 8, 6, 0, 1}, 202610,
       "41212121212121212121", {5, 76, 1614, 58, 1, 949512604u}},
      {"pattern 7 on October 31: heals and bites below half, a defeat", 9, 7,
       {0, 100, 100, 60, 0, 3, 12, 9, 2, 1}, 202610, "42222222222222211111111", {-10, 100, 342, 45, 0, 949512604u}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StartAt(c.month, c.stage, c.seed);
    player_class = c.start.player_class;
    hp = c.start.hp;
    energy = c.start.energy;
    coins = c.start.coins;
    clues = c.start.clues;
    weapon = c.start.weapon;
    blade_upgrade = c.start.blade;
    armor_upgrade = c.start.armor;
    lantern_upgrade = c.start.lantern;
    Halloween_mode = c.start.halloween;
    // Keys the fight does not need go to the victory's continue prompt,
    // which ignores them until C.
    Type(std::string(c.keys) + "C");
    combat();
    EXPECT_EQ(hp, c.end.hp);
    EXPECT_EQ(energy, c.end.energy);
    EXPECT_EQ(score, c.end.score);
    EXPECT_EQ(coins, c.end.coins);
    EXPECT_EQ(keys, c.end.keys);
    EXPECT_EQ(seasonal_rng_state, c.end.state);
    EXPECT_EQ(weapon, 0);
    EXPECT_EQ(shield, 0);
    EXPECT_EQ(quit_requested, 0);
    if (c.end.keys == 0) {
      // A defeat returns at once; the keys left over stay unread.
      EXPECT_NE(od_get_key(false), 0);
      while (od_get_key(false)) {
      }
    }
  }
}

TEST_F(Combat, FightScreenAndVictoryScreen) {
  struct Case {
    int month;
    std::string title, boss, actions1, actions2, line14, victory;
  } cases[] = {
      {9, "THE HARVEST IS HUNGRY!", "BOSS: RANCID ROOT", "[1] CARVE (12) [2] THROW CANDY (18) [3]", "DODGE",
       "ROOT: YOUR BONES WILL FEED MY VINES!", "BOSS DEFEATED! YOU RECOVER CANDY AND A"},
      {0, "THE GUARDIAN BLOCKS YOUR PATH!", "BOSS: RIME RUNNER", "[1] STRIKE [2] THROW TOKEN [3] DODGE", "",
       "Rebuild the clock and thaw the town.", "GUARDIAN DEFEATED! YOU RECOVER TOKENS"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.month);
    StartAt(c.month, 0, 7);
    blade_upgrade = 10;  // a strike deals 24 to 31: two fell the 35-health guardian
    // The second round's screen, after one strike.
    Type("1q");
    combat();
    EXPECT_EQ(quit_requested, 1);
    EXPECT_TRUE(Shows(1, 42, places[0]));
    EXPECT_TRUE(Shows(5, 3, c.title));
    EXPECT_TRUE(Shows(6, 3, c.boss));
    EXPECT_EQ(Attribute(6, 3), 0x0C);
    EXPECT_TRUE(Shows(10, 3, c.actions1));
    EXPECT_TRUE(Shows(11, 3, Padded(c.actions2, 40)));
    // 41 characters fit beside the art panel: the closing parenthesis is cut.
    EXPECT_EQ(Row(12, 3, 44), "[4] SPECIAL (supply)  [5] TAUNT (+stamina ");
    EXPECT_TRUE(Shows(14, 3, c.line14));
    // The gauge after one blow of 24 to 31 damage against 35: 0 to 3 cells.
    EXPECT_TRUE(Shows(8, 3, "BOSS HP   ["));
    EXPECT_EQ(Row(8, 28, 28), "]");
    int filled = 0;
    for (int column = 14; column <= 27; column++) filled += Row(8, column, column) == "\xDB";
    EXPECT_EQ(filled, (35 - (score / 3)) * 14 / 35);
    EXPECT_EQ(Attribute(8, 14), filled ? 0x0C : 0x08);
    EXPECT_EQ(Attribute(8, 27), 0x08);

    quit_requested = 0;
    Type("11C");
    combat();
    EXPECT_EQ(keys, 1);
    EXPECT_TRUE(Shows(5, 3, "THE MONSTER FALLS!"));
    EXPECT_TRUE(Shows(11, 3, c.victory));
    EXPECT_TRUE(Shows(23, 4, "[C] CONTINUE     [Q] BACK TO LOBBY"));
  }
}

TEST_F(Combat, GaugeCountsAgainstTheStartingHealthAndHealingFillsIt) {
  // Stage 7 in October (pattern 6, 101 health) heals 5 on rounds 1, 4 and 7,
  // so seven dodges leave it at 116, 16 cells' worth: the gauge shows 14.
  StartAt(9, 6, 202610);
  hp = 1000;
  Type("3333333q");
  combat();
  int filled = 0;
  for (int column = 14; column <= 27; column++) filled += Row(8, column, column) == "\xDB";
  EXPECT_EQ(filled, 14);
  EXPECT_EQ(Row(8, 28, 28), "]");
}

TEST_F(Combat, OpeningTunesUntilTheFirstRoundThenTheActionsTunes) {
  sound_enabled = 1;
  StartAt(0, 2, 202601);
  // x redraws the first round (opening and theme again); the taunt fights it.
  Type("x5q");
  combat();
  std::string sent = Sent();
  EXPECT_EQ(Count(sent, Tune("MFT90O3L8C.P8G.C") + Tune("MFT105O2L8C.G.")), 2);
  EXPECT_EQ(Count(sent, Tune("MFT200O4L16CGE")), 1);
  EXPECT_EQ(Count(sent, Tune("MFT100O3L8C.P8C.P8<G")), 0);

  // On October 31 the opening is the Halloween one.
  StartAt(9, 7, 202610);
  Halloween_mode = 1;
  quit_requested = 0;
  Type("q");
  combat();
  sent = Sent();
  EXPECT_EQ(Count(sent, Tune("MFT100O3L8C.P8C.P8<G") + Tune("MFT90O2L8C.P8<C")), 1);
}

TEST_F(Combat, ActionTunesAndTheCounterTunes) {
  sound_enabled = 1;
  struct Case {
    const char *keys;
    int weapon;
    std::string action;
  } cases[] = {
      {"1", 0, "MFT160O4L16EG>C<G"}, {"2", 0, "MFT190O4L16CEG>C"}, {"3", 0, "MFT200O5L16G>C"},
      {"4", 1, "MFT240O5L32C>C"},    {"5", 0, "MFT200O4L16CGE"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.keys);
    StartAt(0, 7, 202601);  // stage 8: 112 health, no blow fells it
    player_class = 1;       // a WARDEN's strike (10 to 17) is never heavy
    hp = 1000;
    weapon = c.weapon;
    quit_requested = 0;
    Sent();
    Type(std::string(c.keys) + "q");
    combat();
    std::string sent = Sent();
    EXPECT_EQ(Count(sent, Tune(c.action)), 1);
    // Stage 8 counters hit 19 to 25 (a dodge 6 to 8): the hard tune unless dodging.
    bool dodge = c.keys[0] == '3';
    EXPECT_EQ(Count(sent, Tune("MFT210O5L32C<G")), dodge ? 0 : 1);
    EXPECT_EQ(Count(sent, Tune("MFT120O3L16C<G>C")), dodge ? 1 : 0);
  }
}

TEST_F(Combat, HeavyBlowFlashesThePanelThreeTimes) {
  sound_enabled = 1;
  StartAt(9, 7, 202610);
  hp = 1000;
  weapon = 2;  // 24 damage
  Type("4q");
  combat();
  std::string sent = Sent();
  // The action's tune, then the heavy blow's own strike tune.
  EXPECT_EQ(Count(sent, Tune("MFT160O4L16EG>C<G")), 1);
  EXPECT_EQ(Count(sent, Tune("MFT240O5L32C>C")), 1);
  // Three pumpkins between the blow and the counter, besides the two scenes.
  size_t blow = sent.find(Tune("MFT160O4L16EG>C<G"));
  size_t counter = sent.find(Tune("MFT210O5L32C<G"), blow);
  ASSERT_NE(counter, std::string::npos);
  std::string flash = sent.substr(blow, counter - blow);
  // The pumpkin's first row is drawn at row 4, column 47, once per picture.
  EXPECT_EQ(Count(flash, "\x1B[4;47H"), 3);
}

// With a four-digit score the status line reaches the art panel; each
// picture of the flash is followed by the status line, so none hides it.
TEST_F(Combat, TheStatusLineStaysWholeThroughTheFlash) {
  sound_enabled = 1;
  StartAt(2, 2, 202603);
  hp = 1000;
  score = 972;  // 1044 once the blow's 72 points are in
  coins = 46;
  keys = 2;
  weapon = 2;  // 24 damage
  Type("4q");
  combat();
  std::string sent = Sent();
  size_t blow = sent.find(Tune("MFT160O4L16EG>C<G"));
  ASSERT_NE(blow, std::string::npos);
  std::string flash = sent.substr(blow, sent.find("\x1B[2J", blow) - blow);
  const std::string picture = "\x1B[4;47H";
  const std::string status = "\x1B[22;3HSTAGE 3/8 SCORE 1044 TOKENS 46 KEYS 2 CLUES 0";
  std::vector<size_t> pictures;
  for (size_t at = flash.find(picture); at != std::string::npos; at = flash.find(picture, at + 1)) pictures.push_back(at);
  ASSERT_EQ(pictures.size(), 3u);
  pictures.push_back(flash.size());
  for (size_t i = 0; i < 3; i++) {
    std::string after = flash.substr(pictures[i], pictures[i + 1] - pictures[i]);
    EXPECT_NE(after.find(status), std::string::npos) << "picture " << i;
  }
}

TEST_F(Combat, RefusedActionsFightNoRoundAndTakeNoStep) {
  sound_enabled = 1;
  StartAt(9, 0, 202610);
  energy = 7;
  coins = 2;
  Type("124q");
  combat();
  std::string sent = Sent();
  EXPECT_NE(sent.find("TOO EXHAUSTED! REST WITH [5]."), std::string::npos);
  EXPECT_EQ(Count(sent, Tune("MFT220O5L32C<G")), 1);
  EXPECT_EQ(seasonal_rng_state, 202610u);
  EXPECT_EQ(energy, 7);
  EXPECT_EQ(coins, 2);
  EXPECT_EQ(hp, 100);
  EXPECT_EQ(score, 0);
  // Every refusal redraws the whole round, and the message is gone with it.
  EXPECT_EQ(Count(sent, "THE HARVEST IS HUNGRY!"), 4);
  EXPECT_FALSE(Shows(16, 3, "TOO EXHAUSTED!"));

  // Exactly 8 stamina is enough for a strike and leaves none.
  StartAt(9, 0, 202610);
  energy = 8;
  quit_requested = 0;
  Type("1q");
  combat();
  EXPECT_EQ(energy, 0);
  EXPECT_GT(score, 0);
}

TEST_F(Combat, TauntRestsUpTo100) {
  StartAt(9, 7, 202610);
  hp = 1000;
  energy = 115;  // a SCOUT's start
  Type("5q");
  combat();
  EXPECT_EQ(energy, 100);
}

TEST_F(Combat, FlareIsNeverAnsweredAndIsUsedUp) {
  StartAt(0, 7, 202601);  // January stage 8: pattern 0, no behaviour on the first round
  weapon = 3;
  lantern_upgrade = 2;
  Type("44q");
  combat();
  EXPECT_EQ(score, 3 * (7 + 4 * 2));
  EXPECT_EQ(hp, 100);
  EXPECT_EQ(weapon, 0);
  EXPECT_EQ(seasonal_rng_state, 202601u);
}

TEST_F(Combat, DodgeSoftensTheCounterButNotThePatternsAdditions) {
  // January stage 1, pattern 1, with armor 9: every counter is at most 2
  // before the dodge, so dodging takes it to 0; the third counter still gets
  // the pattern's +3, and the drain of round 3 misses a dodging survivor.
  StartAt(0, 0, 202601);
  armor_upgrade = 9;
  Type("333q");
  combat();
  EXPECT_EQ(hp, 97);
  EXPECT_EQ(energy, 100);
  // Three counters, three steps, whatever they drew.
  uint32_t state = 202601;
  for (int round = 0; round < 3; round++) state = state * 1664525u + 1013904223u;
  EXPECT_EQ(seasonal_rng_state, state);
}

TEST_F(Combat, RoundLimit) {
  // October stage 5 (pattern 4, 79 health) against a survivor who cannot
  // fall: 71 taunts end the fight with health 0 and the guardian standing.
  StartAt(9, 4, 202610);
  hp = 1000000;
  Type(std::string(71, '5') + "q");
  combat();
  EXPECT_EQ(hp, 0);
  EXPECT_EQ(keys, 0);
  EXPECT_EQ(score, 0);
  EXPECT_EQ(quit_requested, 0);
  EXPECT_EQ(od_get_key(false), 'q');

  // When the 71st round fells the guardian, the victory still pays.
  StartAt(9, 4, 202610);
  hp = 1000000;
  blade_upgrade = 100;
  Type(std::string(70, '5') + "1C");
  combat();
  EXPECT_EQ(hp, 0);
  EXPECT_EQ(keys, 1);
  // One strike of 114 to 121, and the stage-5 reward of 650.
  EXPECT_GE(score, 3 * 114 + 650);
  EXPECT_LE(score, 3 * 121 + 650);
  EXPECT_EQ(coins, 20 + 2 * 4 + 12);
}

TEST_F(Combat, QuitOrALostCallerEndsTheFightWithoutReward) {
  for (const char *key : {"q", "Q", "\x1B"}) {
    StartAt(9, 0, 202610);
    quit_requested = 0;
    Type(key);
    combat();
    EXPECT_EQ(quit_requested, 1);
    EXPECT_EQ(keys, 0);
    EXPECT_EQ(score, 0);
  }
  // Already quitting, or no health left: nothing is drawn.
  Sent();
  combat();
  quit_requested = 0;
  hp = 0;
  combat();
  EXPECT_EQ(Sent(), "");

  hp = 100;
  HangUpAfterTyping();
  combat();
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(quit_requested, 0);
}

TEST_F(Puzzle, OctoberRiddles) {
  const char *const solutions = "21231223";
  for (int stage = 0; stage < stage_count; stage++) {
    SCOPED_TRACE(stage);
    StartAt(9, stage, 1);
    Type(std::string(1, solutions[stage]) + "C");
    puzzle();
    EXPECT_TRUE(Shows(5, 3, "A RUSTED SEAL BARS YOUR PATH."));
    EXPECT_TRUE(Shows(8, 3, std::string(riddle[stage]).substr(0, 20)));
    EXPECT_TRUE(Shows(16, 3, "CHOOSE 1 / 2 / 3"));
    EXPECT_TRUE(Shows(17, 3, "SEAL BROKEN! +125 SCORE, +1 KEY."));
    EXPECT_EQ(score, 125);
    EXPECT_EQ(clues, 1);
    EXPECT_EQ(keys, 1);
    EXPECT_EQ(hp, 100);
    EXPECT_EQ(puzzle_solved[stage], 1);
  }
  // The choice line goes through the word wrap at 40, which joins its words
  // with single blanks.
  EXPECT_EQ(Row(12, 3, 42), Padded("[1] SUNLIGHT [2] MOONLIGHT [3]", 40));
  EXPECT_EQ(Row(13, 3, 42), Padded("GHOSTLIGHT", 40));
}

TEST_F(Puzzle, SealsOfTheOtherMonths) {
  struct Case {
    int month, stage;
    std::string prompt8, prompt9, choice_line;  // the prompt wraps at 40
    char answer;
  } cases[] = {
      {5, 0, "June: I carry a flame through the dark.", "", "[1] COIN [2] LANTERN [3] KEY", '2'},
      {0, 0, "January: I turn in a lock but have no", "engine.", "[1] KEY [2] BELL [3] MIRROR", '1'},
      {1, 3, "February: I carry stories between two", "covers.", "[1] LANTERN [2] COIN [3] BOOK", '3'},
      {11, 7, "December: I have a voice but no mouth.", "", "[1] MIRROR [2] BELL [3] LANTERN", '2'},
      {3, 2, "April: I carry a flame through the dark.", "", "[1] COIN [2] CLOCK [3] LANTERN", '3'},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.prompt8);
    StartAt(c.month, c.stage, 1);
    Type(std::string(1, c.answer) + "C");
    puzzle();
    EXPECT_EQ(std::string(choices), c.choice_line);
    EXPECT_EQ(puzzle_solved[c.stage], 1);
    EXPECT_EQ(score, 125);
    EXPECT_EQ(Row(8, 3, 42), Padded(c.prompt8, 40));
    EXPECT_EQ(Row(9, 3, 42), Padded(c.prompt9, 40));
    EXPECT_EQ(Attribute(8, 3), 0x0E);
    EXPECT_TRUE(Shows(12, 3, c.choice_line));
    EXPECT_EQ(Attribute(12, 3), 0x07);
  }
}

TEST_F(Puzzle, WrongAnswersBiteAndTheSealStaysShut) {
  sound_enabled = 1;
  for (const char *key : {"1", "3", "4", "x", "\r"}) {
    SCOPED_TRACE(key);
    StartAt(9, 0, 1);  // the answer is 2
    Sent();
    Type(std::string(key) + "C");
    puzzle();
    EXPECT_EQ(hp, 88);
    EXPECT_EQ(score, 0);
    EXPECT_EQ(puzzle_solved[0], 0);
    EXPECT_TRUE(Shows(17, 3, "WRONG! THE GATE BITES. -12 SANITY."));
    EXPECT_EQ(Attribute(17, 3), 0x0C);
    EXPECT_EQ(Count(Sent(), Tune("MFT85O2L8C.P8C")), 1);
  }
  // The same words in a month whose gauge reads HEALTH, and no lower bound.
  StartAt(4, 0, 1);
  hp = 5;
  Type("9C");
  puzzle();
  EXPECT_EQ(hp, -7);
  EXPECT_TRUE(Shows(17, 3, "WRONG! THE GATE BITES. -12 SANITY."));
}

TEST_F(Puzzle, RightAnswerTunes) {
  sound_enabled = 1;
  StartAt(9, 0, 1);
  Type("2C");
  puzzle();
  std::string sent = Sent();
  size_t first = sent.find(Tune("MFT155O4L16G>C<E"));
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(sent.find(Tune("MFT190O4L16CEG>C"), first), std::string::npos);
}

TEST_F(Puzzle, QuitLeavesWithoutVerdictOrPrompt) {
  for (const char *key : {"q", "Q", "\x1B"}) {
    StartAt(9, 0, 1);
    quit_requested = 0;
    Type(key);
    puzzle();
    EXPECT_EQ(quit_requested, 1);
    EXPECT_EQ(hp, 100);
    EXPECT_EQ(puzzle_solved[0], 0);
    EXPECT_FALSE(Shows(23, 4, "[C] CONTINUE"));
  }
  // A key read while a quit is pending gives no verdict either.
  StartAt(9, 0, 1);
  quit_requested = 1;
  Type("1");
  puzzle();
  EXPECT_EQ(hp, 100);
  EXPECT_FALSE(Shows(17, 3, "WRONG!"));
}

TEST_F(Puzzle, BrokenSealGivesNothingTwice) {
  StartAt(2, 3, 1);
  puzzle_solved[3] = 1;
  Type("C");
  puzzle();
  EXPECT_TRUE(Shows(5, 3, "THE SEAL HAS ALREADY BEEN BROKEN."));
  EXPECT_TRUE(Shows(12, 3, "No second reward from this lock."));
  EXPECT_EQ(Attribute(12, 3), 0x0B);
  EXPECT_EQ(score, 0);
  EXPECT_EQ(keys, 0);
  EXPECT_EQ(hp, 100);
}

}  // namespace
