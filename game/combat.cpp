// The guardian fight and the seal puzzle, the two screens of a stage besides
// exploring and the trunk, and the game generator whose steps they take.
// They change only the adventure state; story mode and the daily challenge
// decide what follows from what they leave behind. Their fixed tables are in
// game/combat_data.cpp.
#include <cassert>
#include <cstdio>

#include "door/od.h"
#include "game/game.h"

static void fight_draw(int health, int max_health, int round);
static void fight_gauge(int health, int max_health);
static bool fight_action(int key, int *damage, int *gain, bool *answered);
static int fight_behaviour(int pattern, int round, int health, int max_health, int *damage, int *gain);
static int fight_counter(int pattern, int round_number, int health, int max_health);
static void fight_flash(void);
static void fight_victory(void);
static void puzzle_verdict(bool right);

uint32_t seasonal_rng_state = 1;
char choices[100];

// ---- Generator ----
constexpr uint32_t rng_multiplier = 1664525u;
constexpr uint32_t rng_increment = 1013904223u;

// ---- Fight ----
constexpr int strike_cost = 8;
constexpr int throw_cost = 3;
constexpr int carver_bonus = 4;
constexpr int stamina_cap = 100;
constexpr int taunt_stamina = 14;
constexpr int heavy_blow = 18;
constexpr int round_limit = 70;
constexpr int flash_pause_ms = 135;
constexpr int gauge_cells = 14;
constexpr int pattern_count = 8;

// Damage and score of the special supplies 1 (burst) and 2 (shot); the flare
// (3) stuns for 7 + 4 per ward lantern and is never answered.
struct supply_blow {
  int damage, gain;
};
static const supply_blow supply_blows[2] = {{18, 54}, {24, 72}};
constexpr int flare_supply = 3;
constexpr int flare_damage = 7;
constexpr int flare_per_lantern = 4;

// ---- Tunes: numbers in the song table, and the one tune outside it ----
constexpr int tune_rising = 1;  // the throw; the seal's second tune
constexpr int tune_hard_counter = 2;
constexpr int tune_opening = 3;
constexpr int tune_strike = 4;  // also the heavy blow
constexpr int tune_victory = 6;
constexpr int tune_halloween_opening = 9;
constexpr int tune_special = 12;
constexpr int tune_seal_broken = 13;
constexpr int tune_gate_bites = 14;
constexpr int tune_dodge = 20;
constexpr int tune_light_counter = 22;
constexpr int tune_taunt = 23;
static const char tune_exhausted[] = "MFT220O5L32C<G";

// ---- Texts that differ in October: [0] other months, [1] October ----
static const char *const fight_titles[2] = {"THE GUARDIAN BLOCKS YOUR PATH!", "THE HARVEST IS HUNGRY!"};
static const char *const fight_actions[2] = {"[1] STRIKE [2] THROW TOKEN [3] DODGE",
                                             "[1] CARVE (12) [2] THROW CANDY (18) [3] DODGE"};
static const char *const victory_lines[2] = {"GUARDIAN DEFEATED! YOU RECOVER TOKENS AND A SEAL KEY.",
                                             "BOSS DEFEATED! YOU RECOVER CANDY AND A STRANGE KEY."};

// ---- Seals outside October: where the right item stands among the three ----
// Row c lists the offsets from hint b of the items offered as 1, 2 and 3;
// offset 0, the right item, stands at place c + 1.
static const int seal_offsets[3][3] = {{0, 2, 3}, {1, 0, 3}, {1, 2, 0}};

uint32_t seasonal_rng_next(void) {
  seasonal_rng_state = seasonal_rng_state * rng_multiplier + rng_increment;
  return seasonal_rng_state >> 1;
}

void combat(void) {
  const bool october = season_index == october_index;
  const int max_health = 11 * level + 35;
  const int pattern = (level + (october ? 0 : season_index + 1)) % pattern_count;
  int health = max_health;
  for (int round = 0;; round++) {
    int damage = 0, gain = 0;
    bool answered = true;
    // Draw the round until a key takes an action that fights it.
    for (;;) {
      if (hp <= 0 || quit_requested || !od_carrier()) return;
      fight_draw(health, max_health, round);
      int key = upper_key(true);
      if (key == 'Q' || key == key_escape) {
        quit_requested = 1;
        continue;
      }
      if (fight_action(key, &damage, &gain, &answered)) break;
    }
    if (energy < 0) energy = 0;
    health += fight_behaviour(pattern, round, health, max_health, &damage, &gain);
    health -= damage;
    score += gain;
    if (damage >= heavy_blow) {
      play_song(tune_strike);
      fight_flash();
    }
    const int round_number = round + 1;
    if (health > 0 && answered) {
      int counter = fight_counter(pattern, round_number, health, max_health);
      hp -= counter;
      play_song(counter > 9 ? tune_hard_counter : tune_light_counter);
    }
    shield = 0;
    if (round_number > round_limit) hp = 0;
    if (health <= 0) {
      fight_victory();
      return;
    }
  }
}

// The fight screen of a round: the scene, the guardian's name and gauge, the
// actions and the taunt (October) or the month's goal.
static void fight_draw(int health, int max_health, int round) {
  const bool october = season_index == october_index;
  scene(fight_titles[october]);
  if (round == 0) {
    play_song(Halloween_mode ? tune_halloween_opening : tune_opening);
    play_music(boss_themes[level]);
  }
  char name[80];
  snprintf(name, sizeof name, "BOSS: %s", bosses[level]);
  put(3, 6, 12, name);
  fight_gauge(health, max_health);
  prose40(10, 15, fight_actions[october]);
  put(3, 12, 15, "[4] SPECIAL (supply)  [5] TAUNT (+stamina)");
  prose40(14, 14, october ? boss_taunts[level] : seasons[season_index].goal);
}

// The guardian's gauge on row 8: its health against its starting health, 14
// cells drawn one by one. Healing above the start shows a full gauge.
static void fight_gauge(int health, int max_health) {
  put(3, 8, 7, "BOSS HP  ");
  put(13, 8, 8, "[");
  int filled = health * gauge_cells / max_health;
  if (filled < 0) filled = 0;
  if (filled > gauge_cells) filled = gauge_cells;
  for (int cell = 0; cell < gauge_cells; cell++)
    put(14 + cell, 8, cell < filled ? 12 : 8, cell < filled ? "\xDB" : "\xB0");
  put(14 + gauge_cells, 8, 8, "]");
}

// Takes the action of a key: pays its cost, takes its generator step, plays
// its tune and gives its blow. False for a refused action or a key that is
// no action; those fight no round and take no step.
static bool fight_action(int key, int *damage, int *gain, bool *answered) {
  *answered = true;
  switch (key) {
    case '1':
      if (energy < strike_cost) {
        put(3, 16, 12, "TOO EXHAUSTED! REST WITH [5].");
        play_music(tune_exhausted);
        return false;
      }
      energy -= strike_cost;
      *damage = (int)(seasonal_rng_next() & 7) + 10 + (player_class == 0 ? carver_bonus : 0) + blade_upgrade;
      *gain = 3 * *damage;
      play_song(tune_strike);
      return true;
    case '2':
      if (coins < throw_cost) return false;
      coins -= throw_cost;
      *damage = (int)(seasonal_rng_next() & 7) + 17;
      *gain = 3 * *damage;
      play_song(tune_rising);
      return true;
    case '3':
      shield = 1;
      *damage = *gain = 0;
      play_song(tune_dodge);
      return true;
    case '4': {
      if (weapon < 1 || weapon > flare_supply) return false;
      const int supply = weapon;
      weapon = 0;
      if (supply == flare_supply) {
        *damage = flare_damage + flare_per_lantern * lantern_upgrade;
        *gain = 3 * *damage;
        *answered = false;
      } else {
        *damage = supply_blows[supply - 1].damage;
        *gain = supply_blows[supply - 1].gain;
      }
      play_song(tune_special);
      return true;
    }
    case '5':
      energy = energy + taunt_stamina < stamina_cap ? energy + taunt_stamina : stamina_cap;
      *damage = *gain = 0;
      play_song(tune_taunt);
      return true;
    default:
      return false;
  }
}

// The guardian's behaviour before the blow, by its pattern and the round i
// (from 0): drains the survivor or blunts the blow in place, and returns what
// the guardian heals. Healing has no upper bound.
static int fight_behaviour(int pattern, int round, int health, int max_health, int *damage, int *gain) {
  const bool dodging = shield != 0;
  switch (pattern) {
    case 0:
      return round % 4 == 3 ? 3 : 0;
    case 1:
      if (round % 3 == 2 && !dodging) energy = energy > 5 ? energy - 5 : 0;
      return 0;
    case 2:
      return round % 4 == 1 ? 2 : 0;
    case 3:
      if (round % 3 == 1 && *damage > 0) {
        *damage = 3 * *damage / 4;
        *gain = 3 * *damage;
      }
      return 0;
    case 4:
      if (round % 4 == 2 && hp > 5) hp -= 3;
      return 0;
    case 5:
      if (round % 4 == 0 && !dodging) energy = energy > 4 ? energy - 4 : 0;
      return 0;
    case 6:
      return round % 3 == 0 ? 5 : 0;
    default:
      return health < max_health / 2 && round % 2 == 0 ? 4 : 0;
  }
}

// The guardian's answer to a blow it survived, in round n (from 1): one
// generator step, the stage's weight, the armor, Halloween's extra bite, the
// dodge, then the pattern's additions, which the dodge does not soften.
static int fight_counter(int pattern, int round_number, int health, int max_health) {
  int counter = (int)(seasonal_rng_next() % 7) + 5 + 2 * level - armor_upgrade;
  if (Halloween_mode) counter += 5;
  if (counter <= 0) counter = 1;
  if (shield) counter /= 3;
  if (pattern == 1 && round_number % 3 == 0) counter += 3;
  if (pattern == 2 && round_number % 4 == 0) counter += 4;
  if (pattern == 5 && round_number % 5 == 0) counter += 5;
  if (pattern == 7 && health < max_health / 2) counter += 4;
  return counter;
}

// A heavy blow flashes the art panel: modes 2, 3 and 2, while the caller
// stays. The status line stays readable over each picture.
static void fight_flash(void) {
  static const int modes[3] = {2, 3, 2};
  for (int mode : modes) {
    if (!od_carrier()) return;
    stage_picture(mode);
    od_sleep(flash_pause_ms);
  }
}

// The guardian falls: the rewards, once per victory, and the continue prompt.
static void fight_victory(void) {
  play_song(tune_victory);
  play_music(boss_themes[level]);
  score += 100 * level + (Halloween_mode ? 600 : 250);
  coins += 2 * level + 12;
  scene("THE MONSTER FALLS!");
  prose40(11, 10, victory_lines[season_index == october_index]);
  keys += 1;
  waitc();
}

void puzzle(void) {
  assert(level >= 0 && level < stage_count);
  if (puzzle_solved[level]) {
    scene("THE SEAL HAS ALREADY BEEN BROKEN.");
    put(3, 12, 11, "No second reward from this lock.");
    waitc();
    return;
  }
  scene("A RUSTED SEAL BARS YOUR PATH.");
  char prompt[100];
  const char *choice_line;
  char answer;
  if (season_index == october_index) {
    snprintf(prompt, sizeof prompt, "%s", riddle[level]);
    choice_line = options[level];
    answer = answers[level];
  } else {
    const int month = season_index;
    const int hint = (level + month) % item_count;
    const int place = (month + hint) % 3;
    snprintf(prompt, sizeof prompt, "%s: %s", seasons[month].name, hints[hint]);
    const int *offsets = seal_offsets[place];
    snprintf(choices, sizeof choices, "[1] %s [2] %s [3] %s", items[(hint + offsets[0]) % item_count],
             items[(hint + offsets[1]) % item_count], items[(hint + offsets[2]) % item_count]);
    choice_line = choices;
    answer = (char)('1' + place);
  }
  prose40(8, 14, prompt);
  prose40(12, 7, choice_line);
  put(3, 16, 11, "CHOOSE 1 / 2 / 3");
  int key = upper_key(true);
  if (key == 'Q' || key == 27) {
    quit_requested = 1;
    return;
  }
  if (quit_requested) return;
  puzzle_verdict(key == answer);
}

// A right answer breaks the seal for good; a wrong one bites and leaves it
// to be tried again.
static void puzzle_verdict(bool right) {
  if (right) {
    play_song(tune_seal_broken);
    put(3, 17, 10, "SEAL BROKEN! +125 SCORE, +1 KEY.");
    score += 125;
    clues += 1;
    puzzle_solved[level] = 1;
    keys += 1;
    play_song(tune_rising);
  } else {
    put(3, 17, 12, "WRONG! THE GATE BITES. -12 SANITY.");
    hp -= 12;
    play_song(tune_gate_bites);
  }
  waitc();
}
