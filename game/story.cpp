// Story mode and `run`, the entry point of both adventures: the common start,
// the month's opening, the eight stages with exploring, the seal, the trunk
// and the guardian, the end of the campaign, and October 31's epilogue, which
// the daily challenge shares. The fight and the seal are game/combat.cpp's;
// the daily challenge is game/daily.cpp's and the recording of a finished
// adventure game/scores.cpp's.
#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "door/od.h"
#include "game/game.h"

static void story(void);
static void story_opening(void);
static void october_opening(void);
static void night_figure_show(bool shown);
static void stage_screen(bool narrow);
static void stage_menu(void);
static void guardian(void);
static void explore(void);
static void trunk(void);
static void trunk_buy(int supply);
static void campaign_end(void);
static void adventure_leave(void);
static int epilogue_key(void);
static void epilogue_draw(int index);
static const char *stage_line(char *out, size_t size);
static const char *discovery_line(char *out, size_t size);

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

// ---- Limits ----
constexpr int health_cap = 100;
constexpr int guardian_heal = 8;
constexpr int searches_per_stage = 3;
constexpr int blade_step = 4, blade_refused_above = 11;
constexpr int armor_step = 3, armor_refused_above = 8;
constexpr int lantern_refused_above = 2;
constexpr int tonic_health = 25;

// ---- October opening: seven frames of the figure in the back seat ----
constexpr int night_frames = 7;
constexpr int night_picture_column = 46;
constexpr uint32_t night_pause_ms = 170, night_pause_step_ms = 40;

// ---- Tunes (numbers in the song table) ----
constexpr int tune_night = 3;
constexpr int tune_search = 11;
constexpr int tune_gate_bites = 14;
constexpr int tune_tonic = 15;
constexpr int tune_purchase = 16;
constexpr int tune_stage = 17;
constexpr int tune_found = 18;
constexpr int tune_thirteenth_bell = 19;
constexpr int tune_dawn = 21;  // also the protected candle
constexpr int tune_hurt = 22;
constexpr int tune_last_flame = 24;

// ---- Stage menu: [0] when the stage opens, [1] after an action ----
static const char *const menu_rows[2][2] = {
    {"[1] EXPLORE    [2] PUZZLE", "[3] TRUNK      [4] BOSS   [Q] QUIT"},
    {"[1] EXPLORE  [2] PUZZLE", "[3] TRUNK    [4] BOSS  [Q] QUIT"},
};

void run(int mode) {
  assert(mode == 0 || mode == 1);
  if (mode == 1)
    daily_challenge();
  else
    story();
}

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

// The monthly campaign: every caller of one month starts from the same seed.
static void story(void) {
  season_bind();
  in_adventure = 1;
  quit_requested = 0;
  uint32_t seed = (uint32_t)(season_year * 100 + season_index + 1);
  seasonal_rng_state = seed != 0 ? seed : 1;
  adventure_reset();
  story_opening();
  for (int stage = 0; stage < stage_count; stage++) {
    // A defeat, a quit or a lost caller ends the stages; the end decides which.
    if (hp <= 0 || quit_requested || !od_carrier()) break;
    level = stage;
    play_song(tune_stage);
    stage_screen(false);
    stage_menu();
  }
  campaign_end();
}

// The month's intro beside its picture, or in October the night it began.
static void story_opening(void) {
  if (season_index == october_index) {
    october_opening();
    return;
  }
  const season_record &month = seasons[season_index];
  header(month.title);
  prose(5, 14, month.intro);
  seasonal_draw(art_panel_column, art_panel_row, 0);
  prose(14, 11, month.goal);
  waitc();
}

// October's opening scene: the drive home, and a figure that flickers in the
// back seat while the pumpkin glows.
static void october_opening(void) {
  header("THE NIGHT IT BEGAN");
  for (const story_line &line : night_lines) put(line.column, line.row, line.colour, line.text);
  play_song(tune_night);
  for (int frame = 0; frame < night_frames && od_carrier(); frame++) {
    if (frame % 3 == 0) gourlo_art(night_picture_column, art_panel_row, frame / 3);
    night_figure_show(frame % 3 == 2);
    od_sleep(night_pause_ms + night_pause_step_ms * (uint32_t)frame);
  }
  night_figure_show(false);
  for (const story_line &line : night_endings) put(line.column, line.row, line.colour, line.text);
  waitc();
}

static void night_figure_show(bool shown) {
  for (const story_line &line : night_figure) {
    if (shown)
      put(line.column, line.row, line.colour, line.text);
    else
      put(night_figure[0].column, line.row, 8, night_figure_blank);
  }
}

// The stage screen: the stage line and the menu, wide when the stage opens
// and narrower after an action.
static void stage_screen(bool narrow) {
  char line[200];
  scene(stage_line(line, sizeof line));
  put(3, 9, 15, menu_rows[narrow][0]);
  put(3, 10, 15, menu_rows[narrow][1]);
}

// The stage's menu until its guardian has been faced, the survivor falls or
// the caller quits. A lost caller faces the guardian at once, which ends the
// fight before it starts.
static void stage_menu(void) {
  while (hp > 0 && !quit_requested) {
    if (!od_carrier()) {
      guardian();
      return;
    }
    int key = upper_key(true);
    switch (key) {
      case 'Q':
      case key_escape:
        quit_requested = 1;
        return;
      case '1':
        explore();
        break;
      case '2':
        puzzle();
        break;
      case '3':
        trunk();
        break;
      case '4':
        guardian();
        return;
      default:
        continue;
    }
    stage_screen(true);
  }
}

// The guardian of the stage; a survivor who wins catches their breath.
static void guardian(void) {
  if (hp <= 0 || quit_requested) return;
  combat();
  if (hp > 0 && !quit_requested) hp = hp + guardian_heal < health_cap ? hp + guardian_heal : health_cap;
}

// A search of the stage, three per stage: something found, or something that
// bites. The gauges and the status line tell which; no text does.
static void explore(void) {
  if (exploration_count[level] >= searches_per_stage) {
    scene("THE AREA HAS BEEN SEARCHED THOROUGHLY.");
    put(3, 12, 14, "Nothing else remains here.");
    waitc();
  } else {
    exploration_count[level]++;
    play_song(tune_search);
    if (seasonal_rng_next() % 3 != 0) {
      score += 30;
      coins += 5;
      play_song(tune_found);
    } else {
      hp -= 8;
      play_song(tune_hurt);
    }
  }
  char line[200];
  scene("YOU SEARCH THE DARKNESS. SOMETHING MOVES.");
  prose40(12, 14, discovery_line(line, sizeof line));
  put(3, 15, 11, "[C] CONTINUE");
  waitc();
}

// The trunk's supplies until the caller leaves it. Q here only leaves the
// trunk, not the adventure.
static void trunk(void) {
  const bool october = season_index == october_index;
  while (!quit_requested && od_carrier()) {
    scene("TRUNK SUPPLIES - PREPARE YOUR NEXT MOVE");
    for (int supply = 0; supply < trunk_supply_count; supply++)
      put(3, 7 + supply, supply < 4 ? 15 : 10, trunk_supplies[supply].text[october]);
    char purse[40];
    snprintf(purse, sizeof purse, "%s: %d", october ? "CANDY" : "TOKENS", coins);
    put(3, 14, 14, purse);
    put(3, 16, 11, "[C] LEAVE TRUNK");
    int key = upper_key(true);
    if (key == 'C' || key == 'Q' || key == 27) {
      quit_requested = 0;
      return;
    }
    if (key >= '1' && key < '1' + trunk_supply_count) trunk_buy(key - '1');
  }
}

// Buys supply 0..6 when the purse holds its price. The special supplies
// replace the one held; an upgrade already at its top gives the price back.
static void trunk_buy(int supply) {
  const int price = trunk_prices[supply];
  if (price > coins) return;
  coins -= price;
  bool refused = false;
  switch (supply) {
    case 0:
    case 1:
    case 2:
      weapon = supply + 1;
      break;
    case 3:
      hp = hp + tonic_health < health_cap ? hp + tonic_health : health_cap;
      break;
    case 4:
      refused = blade_upgrade > blade_refused_above;
      if (!refused) blade_upgrade += blade_step;
      break;
    case 5:
      refused = armor_upgrade > armor_refused_above;
      if (!refused) armor_upgrade += armor_step;
      break;
    default:
      refused = lantern_upgrade > lantern_refused_above;
      if (!refused) lantern_upgrade += 1;
      break;
  }
  if (refused) coins += price;
  play_song(supply == 3 ? tune_tonic : tune_purchase);
}

// After the eighth stage, or when the stages ended early: leave, fall,
// face October 31's epilogue, or win.
static void campaign_end(void) {
  if (quit_requested) {
    adventure_leave();
    return;
  }
  if (hp <= 0) {
    explosion(1);
    record_adventure(0);
    return;
  }
  if (Halloween_mode) {
    halloween_epilogue(0);
    return;
  }
  explosion(0);
  if (season_index != october_index) {
    header("CAMPAIGN COMPLETE");
    seasonal_draw(art_panel_column, art_panel_row, 0);
    prose(7, 14, seasons[season_index].ending);
    waitc();
  }
  record_adventure(0);
}

// Back to the lobby with nothing recorded.
static void adventure_leave(void) {
  in_adventure = 0;
  quit_requested = 0;
}

void halloween_epilogue(int mode) {
  // The thirteenth bell: climb after the shadow, or light the ward lantern,
  // which only a lantern upgrade or more than one clue can do.
  epilogue_draw(0);
  int key = epilogue_key();
  if (quit_requested) {
    record_adventure(mode);
    return;
  }
  if (key == '1') {
    play_song(tune_hurt);
    hp -= 12;
    score += 350;
  } else if (key == '2' && (lantern_upgrade > 0 || clues > 1)) {
    play_song(tune_found);
    score += 500;
    hp = hp + 15 < health_cap ? hp + 15 : health_cap;
  } else {
    play_song(tune_gate_bites);
    hp -= 20;
  }
  if (hp <= 0) {
    record_adventure(mode);
    return;
  }

  // The last flame: protect the town's last candle, or throw it away.
  epilogue_draw(1);
  key = epilogue_key();
  if (quit_requested) {
    record_adventure(mode);
    return;
  }
  if (key == '1') {
    play_song(tune_dawn);
    score += 800;
    coins += 10;
  } else {
    play_song(tune_hurt);
    hp -= 15;
    score += 200;
  }
  if (hp <= 0) {
    record_adventure(mode);
    return;
  }

  // Dawn breaks.
  epilogue_draw(2);
  score += 1000;
  waitc();
  if (!quit_requested && hp > 0) explosion(0);
  record_adventure(mode);
}

// One key of an epilogue scene, upper case; Q or Esc asks to leave, which
// here records the adventure.
static int epilogue_key(void) {
  int key = upper_key(true);
  if (key == 'Q' || key == 27) quit_requested = 1;
  return key;
}

// An epilogue scene: its title, its tune, the pumpkin at the first bell, its
// paragraph and its choices.
static void epilogue_draw(int index) {
  static const int tunes[epilogue_scene_count] = {tune_thirteenth_bell, tune_last_flame, tune_dawn};
  const epilogue_scene &scene_text = epilogue_scenes[index];
  header(scene_text.title);
  play_song(tunes[index]);
  if (index == 0) gourlo_art(art_panel_column, art_panel_row, 2);
  prose(scene_text.prose_row, scene_text.prose_colour, scene_text.prose);
  for (const story_line &choice : scene_text.ways)
    if (choice.text) put(choice.column, choice.row, choice.colour, choice.text);
}

// The stage line of stage `level`: the month's own, or the guardian's name in
// title case, " guards the next seal. " and the month's goal.
static const char *stage_line(char *out, size_t size) {
  if (stage_clues[level]) return stage_clues[level];
  char name[64];
  snprintf(name, sizeof name, "%s", bosses[level]);
  bool word_start = true;
  for (char *at = name; *at; at++) {
    *at = (char)(word_start ? toupper((unsigned char)*at) : tolower((unsigned char)*at));
    word_start = *at == ' ';
  }
  snprintf(out, size, "%s guards the next seal. %s", name, seasons[season_index].goal);
  return out;
}

// The discovery line of stage `level`: the month's own, or the broken seal
// that points from this place to the next (the last place points to itself).
static const char *discovery_line(char *out, size_t size) {
  if (stage_discoveries[level]) return stage_discoveries[level];
  char here[64], next[64];
  snprintf(here, sizeof here, "%s", places[level]);
  snprintf(next, sizeof next, "%s", places[level + 1 < stage_count ? level + 1 : level]);
  for (char *at = here; *at; at++) *at = (char)tolower((unsigned char)*at);
  for (char *at = next; *at; at++) *at = (char)tolower((unsigned char)*at);
  snprintf(out, size, "At %s, you find a broken seal. Its mark points toward %s.", here, next);
  return out;
}
