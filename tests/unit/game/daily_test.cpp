// The daily challenge in a real game directory: the dated starting numbers
// for dates and classes, the once-per-day rule through the daily lock file
// and the reservation directories (also against another process that
// recorded today's challenge), leaving and playing again, the reservation
// tied to its name, and the write lock left behind by a crashed process.
// The challenge binds today's UTC date itself, so the cases here hold on
// any date; dated screens are checked where the date is fixed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "game_session.h"

extern char **environ;

namespace {

class Daily : public GameSession {
 public:
  void SetUp() override {
    GameSession::SetUp();
    profile_path_set("7:Dark Rider");
    snprintf(player, sizeof player, "Dark Rider");
    daily_reservation[0] = '\0';
    daily_reserved = 0;
    player_class = 0;
    season_bind();
  }

  static void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
  }
  static bool Exists(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
  }
  // The reservation directory of this caller for a date stamp.
  static std::string Reservation(int stamp) {
    std::string path = profile_path;
    return path.substr(0, path.rfind('.')) + "-" + std::to_string(stamp) + ".running";
  }
  // This session holds a reservation, as one kept from an earlier attempt.
  static void Hold(const std::string &name) {
    ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
    snprintf(daily_reservation, sizeof daily_reservation, "%s", name.c_str());
    daily_reserved = 1;
  }
  static std::string Title() { return Row(1, 42, 80).substr(0, Row(1, 42, 80).find_last_not_of(' ') + 1); }
  static bool Unavailable() {
    return Title() == "DAILY UNAVAILABLE" && Row(7) == Padded("   Already played or running. Return tomorrow!", 80) &&
           Attribute(7, 4) == 0x0E && Row(10) == Padded("   Story mode is always available.", 80) &&
           Attribute(10, 4) == 0x0B && Shows(23, 4, "[C] CONTINUE     [Q] RETURN TO BBS");
  }
  // Plays with the caller's keys; the keys must end the challenge before
  // the seal or the guardian. A refusal takes one key.
  void Play(const std::string &keys) {
    Type(keys);
    daily_challenge();
  }
};

TEST_F(Daily, DatedStartingNumbers) {
  enum { CARVER, WARDEN, ALCHEMIST, SCOUT, MEDIUM };
  struct Case {
    int year, month, day, player_class;
    int level, hp, energy, coins, blade, armor, clues;
  } cases[] = {
      // December 2026, a CARVER: days 12, 26 and 28.
      {2026, 11, 12, CARVER, 1, 86, 85, 27, 3, 2, 0},
      {2026, 11, 26, CARVER, 7, 82, 65, 27, 0, 0, 0},
      {2026, 11, 28, CARVER, 1, 78, 85, 12, 3, 0, 0},
      // Stamina: a SCOUT keeps 115 on odd days, has 100 on even days and 65
      // on day 26 like everyone.
      {2026, 11, 1, SCOUT, 6, 82, 115, 15, 0, 0, 0},
      {2026, 11, 2, SCOUT, 7, 86, 100, 18, 0, 0, 0},
      {2026, 11, 26, SCOUT, 7, 82, 65, 27, 0, 0, 0},
      // The WARDEN's health and the ALCHEMIST's coins do not count; the
      // MEDIUM's clue does.
      {2026, 11, 1, WARDEN, 6, 82, 100, 15, 0, 0, 0},
      {2026, 11, 1, ALCHEMIST, 6, 82, 100, 15, 0, 0, 0},
      {2026, 11, 5, MEDIUM, 2, 78, 100, 27, 0, 0, 2},
      {2026, 11, 1, MEDIUM, 6, 82, 100, 15, 0, 0, 1},
      // Days 17 (blade + 2), 22 (coins of the 11th), 30 (armor and a clue).
      {2027, 0, 17, CARVER, 4, 86, 100, 21, 2, 0, 0},
      {2026, 5, 22, CARVER, 5, 86, 85, 25, 0, 0, 0},
      {2026, 5, 30, CARVER, 5, 78, 85, 18, 0, 2, 1},
      // October 30 and 31: the Halloween night overrides.
      {2026, 9, 30, CARVER, 1, 78, 85, 18, 0, 2, 1},
      {2026, 9, 31, CARVER, 7, 65, 100, 9, 0, 0, 0},
      {2026, 9, 31, ALCHEMIST, 7, 65, 100, 9, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month + 1) + "-" + std::to_string(c.day) + " class " +
                 std::to_string(c.player_class));
    season_year = c.year;
    season_index = c.month;
    season_day = c.day;
    player_class = c.player_class;
    adventure_reset();
    daily_numbers();
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(hp, c.hp);
    EXPECT_EQ(energy, c.energy);
    EXPECT_EQ(coins, c.coins);
    EXPECT_EQ(blade_upgrade, c.blade);
    EXPECT_EQ(armor_upgrade, c.armor);
    EXPECT_EQ(clues, c.clues);
    EXPECT_EQ(Halloween_mode, c.month == 9 && c.day == 31);
    EXPECT_EQ(score, 0);
    EXPECT_EQ(keys, 0);
  }

  // The Halloween numbers come with their tune.
  sound_enabled = 1;
  season_index = 9;
  season_day = 30;
  Sent();
  daily_numbers();
  EXPECT_EQ(Sent(), "");
  season_day = 31;
  daily_numbers();
  EXPECT_EQ(Sent(), "\x1B[|MFT100O3L8C.P8C.P8<G\x0E\x0F");
}

TEST_F(Daily, RefusalsShowOneScreen) {
  const int today = season_stamp;
  const std::string mine = profile_path;
  struct Case {
    const char *what;
    std::function<void()> arrange;
  } cases[] = {
      {"no survivor profile", [] { profile_path[0] = '\0'; }},
      {"no data directory", [] { storage_ok = 0; }},
      {"recorded today", [&] { WriteFile("data/daily-lock.tsv", mine + "\t" + std::to_string(today) + "\n"); }},
      // A damaged line is passed over; the entry after it still counts.
      {"recorded today after damaged lines",
       [&] {
         WriteFile("data/daily-lock.tsv", "data/profile-0000000000000000.tsv\t" + std::to_string(today) + "\n" + mine +
                                              "\t" + std::to_string(today - 1) + "\n" + "damaged line\n" + mine +
                                              "\tnot a stamp\n\n" + mine + "\t" + std::to_string(today) + "\n");
       }},
      // Stamps beyond int read as its limits, and the entry after them counts.
      {"recorded today after stamps beyond int",
       [&] {
         std::string lines;
         for (const char *stamp : {"9223372036854775808", "-9223372036854775809", "99999999999999999999",
                                   "2147483648", "-2147483649", "4294967296", "", "-"})
           lines += mine + "\t" + stamp + "\n";
         WriteFile("data/daily-lock.tsv", lines + mine + "\t" + std::to_string(today) + "\n");
       }},
      {"running in another session", [&] { mkdir(Reservation(today).c_str(), 0755); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("data");
    std::filesystem::create_directory("data");
    storage_ok = 1;
    profile_path_set("7:Dark Rider");
    c.arrange();
    Play("q");
    EXPECT_TRUE(Unavailable()) << Row(1) << "\n" << Row(7);
    EXPECT_EQ(in_adventure, 0);
    EXPECT_EQ(daily_reserved, 0);
    EXPECT_FALSE(Exists("data/.gourlo-write.lock"));
  }
  // The other session's reservation is left alone.
  EXPECT_TRUE(Exists(Reservation(today)));
}

TEST_F(Daily, OtherDatesAndCallersDoNotCount) {
  const int today = season_stamp;
  // Today's stamp plus or minus 2^32 is another number, not today wrapped
  // round.
  const long long wrap = 1LL << 32;
  WriteFile("data/daily-lock.tsv", "data/profile-0000000000000000.tsv\t" + std::to_string(today) + "\n" +
                                       profile_path + "\t" + std::to_string(today - 1) + "\n" + "damaged line\n" +
                                       profile_path + "\t" + std::to_string(today + wrap) + "\n" + profile_path +
                                       "\t" + std::to_string(today - wrap) + "\n");
  mkdir(Reservation(today - 1).c_str(), 0755);
  Play("q");
  EXPECT_EQ(Title(), places[level]);
  EXPECT_TRUE(Shows(5, 3, "DAILY NIGHTMARE: ONE BOSS. ONE SHOT."));
}

TEST_F(Daily, LeavingAndPlayingAgain) {
  // Q at the first screen, at the event, and at the continue prompt after
  // the safe route: each time nothing is recorded and the reservation goes,
  // so the challenge starts again at once.
  const int today = season_stamp;
  const bool october = season_index == 9;
  const int d = season_day;
  char day_line[80];
  snprintf(day_line, sizeof day_line, "DAY %02d: %s", d,
           october ? daily_chapters[d - 1] : seasons[season_index].places[(d - 1) % 8]);

  Play("q");
  EXPECT_TRUE(Shows(10, 3, day_line)) << Row(10);
  EXPECT_EQ(Attribute(10, 3), 0x0E);
  EXPECT_TRUE(Shows(12, 3, "A new dated mission every day: a"));
  EXPECT_TRUE(Shows(23, 4, "[C] CONTINUE     [Q] BACK TO LOBBY"));

  struct Case {
    std::string keys;
    std::string last_title;  // the message line of the last stage screen
  } cases[] = {
      {"q", "DAILY NIGHTMARE: ONE BOSS. ONE SHOT."},
      {"c\x1B", october ? daily_chapters[d - 1] : ""},
      {"cx3Q", october ? daily_chapters[d - 1] : ""},
      {"c2q", october ? "YOU TAKE THE LONG WAY" : "THE PATIENT PATH"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.keys);
    Play(c.keys);
    if (!c.last_title.empty()) {
      EXPECT_TRUE(Shows(5, 3, c.last_title)) << Row(5);
    }
    EXPECT_EQ(in_adventure, 0);
    EXPECT_EQ(quit_requested, 0);
    EXPECT_EQ(daily_reserved, 0);
    EXPECT_STREQ(daily_reservation, "");
    EXPECT_FALSE(Exists(Reservation(today)));
    EXPECT_FALSE(Exists("data/daily.tsv"));
    EXPECT_FALSE(Exists("data/daily-lock.tsv"));
    EXPECT_FALSE(Exists("data/.gourlo-write.lock"));
  }

  // The event screen outside October: the mission, the omen with the
  // month's goal, and the two routes.
  if (!october) {
    Play("cq");
    char mission[80];
    snprintf(mission, sizeof mission, "MISSION %02d: %s", d, seasons[season_index].places[(d - 1) % 8]);
    EXPECT_TRUE(Shows(5, 3, mission)) << Row(5);
    std::string omen = omens[(season_index + (d - 1) / 4) % 8];
    EXPECT_TRUE(Shows(7, 3, omen.substr(0, 20))) << Row(7);
    EXPECT_TRUE(Shows(12, 3, "[1] FOLLOW THE DANGEROUS SHORTCUT"));
    EXPECT_TRUE(Shows(15, 3, "[2] TAKE THE SAFER ROUTE"));
    EXPECT_EQ(Attribute(12, 3), 0x0B);
  }
}

TEST_F(Daily, RouteOutcomes) {
  // The safe route: +25 score, health and stamina up to 100. The risky
  // route: one of five outcomes set by the date.
  adventure_reset();
  daily_numbers();
  const int start_hp = hp, start_energy = energy, start_coins = coins, start_keys = keys, start_blade = blade_upgrade,
            start_clues = clues;
  Play("c2q");
  EXPECT_EQ(score, 25);
  EXPECT_EQ(hp, std::min(start_hp + 6, 100));
  EXPECT_EQ(energy, std::min(start_energy + 8, 100));

  Play("c1q");
  const int d = season_day, m = season_index;
  const int k = m == 9 ? ((d - 1) % 31 * 13 + 7) % 5 : (d + m + season_year) % 5;
  const int scores[5] = {100, 160, 140, 120, 110};
  EXPECT_EQ(score, scores[k]);
  EXPECT_EQ(coins, start_coins + (k == 0 ? 12 : 0));
  EXPECT_EQ(hp, start_hp - (k == 1 ? 10 : 0));
  EXPECT_EQ(energy, start_energy - (k == 2 ? 14 : 0));
  EXPECT_EQ(keys, start_keys + (k == 2 ? 1 : 0));
  EXPECT_EQ(blade_upgrade, start_blade + (k == 3 ? 2 : 0));
  EXPECT_EQ(clues, start_clues + (k == 4 ? 1 : 0));
  EXPECT_TRUE(Shows(5, 3, m == 9 ? "THE HARVEST ANSWERS YOUR CHOICE" : "THE SHORTCUT HAS A PRICE")) << Row(5);
}

TEST_F(Daily, ReservationBelongsToItsName) {
  const int today = season_stamp;
  struct Case {
    const char *what;
    bool hold_yesterday, hold_today, other_today;
    bool plays;
  } cases[] = {
      // Kept after a failed recording today: this session plays again.
      {"own reservation of today", false, true, false, true},
      // Kept from yesterday: given up, today's made.
      {"own reservation of yesterday", true, false, false, true},
      // Another session runs today's: refused, and its reservation stays.
      {"another session's of today", false, false, true, false},
      {"own of yesterday, another session's of today", true, false, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("data");
    std::filesystem::create_directory("data");
    daily_reservation[0] = '\0';
    daily_reserved = 0;
    if (c.hold_yesterday) Hold(Reservation(today - 1));
    if (c.hold_today) Hold(Reservation(today));
    if (c.other_today) {
      ASSERT_EQ(mkdir(Reservation(today).c_str(), 0755), 0);
    }
    Play("q");
    EXPECT_EQ(Unavailable(), !c.plays);
    EXPECT_FALSE(Exists(Reservation(today - 1)));
    EXPECT_EQ(Exists(Reservation(today)), c.other_today);
    EXPECT_EQ(daily_reserved, 0);
  }
}

TEST_F(Daily, RecordingGivesUpTheReservation) {
  const int today = season_stamp;
  const std::string entry = std::string(profile_path) + "\t" + std::to_string(today) + "\n";
  score = 300;
  level = 2;

  // The lock file cannot be written: status 2 and the reservation stays, so
  // no other session starts today's challenge, while this one may.
  Hold(Reservation(today));
  ASSERT_EQ(mkdir("data/daily-lock.tsv", 0755), 0);
  EXPECT_EQ(save_score(1), 2);
  EXPECT_TRUE(Exists(Reservation(today)));
  EXPECT_EQ(daily_reserved, 1);
  rmdir("data/daily-lock.tsv");

  // Recorded: the entry is written and the reservation given up.
  EXPECT_EQ(save_score(1), 1);
  EXPECT_EQ(ReadFile("data/daily-lock.tsv"), entry);
  EXPECT_FALSE(Exists(Reservation(today)));
  EXPECT_EQ(daily_reserved, 0);

  // An entry already there is not written twice.
  Hold(Reservation(today));
  EXPECT_EQ(save_score(1), 1);
  EXPECT_EQ(ReadFile("data/daily-lock.tsv"), entry);
  EXPECT_FALSE(Exists(Reservation(today)));

  // The score row failed: no entry, the reservation stays.
  std::filesystem::remove("data/daily-lock.tsv");
  Hold(Reservation(today));
  storage_ok = 0;
  EXPECT_EQ(save_score(1), 0);
  EXPECT_FALSE(Exists("data/daily-lock.tsv"));
  EXPECT_TRUE(Exists(Reservation(today)));
  EXPECT_EQ(daily_reserved, 1);
}

TEST_F(Daily, PlayedToTheEndIsRecordedOncePerDay) {
  // The safe route, the seal or the shadows' offer, and the guardian, whom
  // the caller leaves by hanging up: the challenge is recorded, the
  // reservation is given up and today's challenge is refused from then on.
  // The tail of ignored keys keeps the line up until the fight has begun.
  const int today = season_stamp;
  Type("c2c2c" + std::string(600, 'Z'));
  HangUpAfterTyping();
  daily_challenge();
  std::vector<std::string> rows;
  std::istringstream file(ReadFile("data/daily.tsv"));
  for (std::string line; std::getline(file, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 1u);
  char date[16];
  snprintf(date, sizeof date, "%04d%02d%02d", season_year % 10000, (season_index + 1) % 100, season_day % 100);
  EXPECT_EQ(rows[0].rfind(std::string(date) + "\tDark Rider\t" + std::to_string(score) + "\t" +
                              std::to_string(level + 1) + "\t1",
                          0),
            0u)
      << rows[0];
  EXPECT_GE(score, 25);
  EXPECT_EQ(ReadFile("data/daily-lock.tsv"), std::string(profile_path) + "\t" + std::to_string(today) + "\n");
  EXPECT_FALSE(Exists(Reservation(today)));
  EXPECT_EQ(daily_reserved, 0);
  EXPECT_EQ(in_adventure, 0);

  daily_challenge();
  EXPECT_TRUE(Unavailable());
  EXPECT_EQ(ReadFile("data/daily.tsv").size(), rows[0].size() + 1);
}

TEST_F(Daily, RecordedOnAnotherNodeIsTurnedAway) {
  // Another door process records today's challenge for the same caller.
  const std::string tool = std::string(GOURLO_GAME_TOOLS) + "/record_scores";
  char *argv[] = {(char *)tool.c_str(), (char *)"7:Dark Rider", (char *)"1", (char *)"daily", (char *)"450", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, tool.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  Play("q");
  EXPECT_TRUE(Unavailable());
  // Another caller on this node still plays.
  profile_path_set("8:Nova");
  Play("q");
  EXPECT_FALSE(Unavailable());
  EXPECT_FALSE(Exists(Reservation(season_stamp)));
}

TEST_F(Daily, ALeftOverWriteLockTurnsEveryoneAway) {
  ASSERT_EQ(mkdir("data/.gourlo-write.lock", 0755), 0);
  Play("q");
  EXPECT_TRUE(Unavailable());
  EXPECT_FALSE(Exists(Reservation(season_stamp)));
  EXPECT_TRUE(Exists("data/.gourlo-write.lock"));
}

}  // namespace
