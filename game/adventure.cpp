// The common start of every adventure, story mode and daily challenge alike:
// the game generator's state, the Halloween flag, the cleared supplies,
// upgrades, flags and counters, and the starting numbers of the survivor's
// class. Each mode seeds the generator and then overrides what it needs.
#include <cstring>

#include "game/game.h"

uint32_t seasonal_rng_state = 1;

// ---- Starting numbers by survivor class ----
// Only these differ between the classes; a CARVER's strike bonus belongs to
// the fight. Any other class value starts like a CARVER.
struct class_start {
  int hp, energy, coins, clues;
};
constexpr int class_count = 5;
static const class_start class_starts[class_count] = {
    {100, 100, 20, 0},  // CARVER
    {120, 100, 20, 0},  // WARDEN: more health
    {100, 100, 32, 0},  // ALCHEMIST: more coins
    {100, 115, 20, 0},  // SCOUT: more stamina
    {100, 100, 20, 1},  // MEDIUM: a clue
};

void adventure_reset(void) {
  Halloween_mode = season_index == october_index && season_day == 31;
  memset(exploration_count, 0, sizeof exploration_count);
  memset(puzzle_solved, 0, sizeof puzzle_solved);
  blade_upgrade = lantern_upgrade = armor_upgrade = 0;
  weapon = 0;
  shield = 0;
  const class_start &start = class_starts[player_class >= 0 && player_class < class_count ? player_class : 0];
  level = 0;
  hp = start.hp;
  energy = start.energy;
  score = 0;
  clues = start.clues;
  keys = 0;
  coins = start.coins;
}
