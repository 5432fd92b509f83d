// The game's shared globals and routines: the session facts that start-up
// sets, the survivor, the running adventure, and the screen toolkit, art and
// session routines every game screen uses. Content tables are in
// game/content.h; the door runtime's calls in door/od.h.
#pragma once

#include <cstdint>

#include "game/content.h"

// ---- Session (game/state.cpp; set by game/session.cpp, game/calendar.cpp) ----
extern int season_index;  // current UTC month 0..11, 9 October
extern int season_year;
extern int season_day;    // 1..31
extern int season_stamp;  // year * 1000 + day of the year from 0
extern const char *places[stage_count];
extern const char *bosses[stage_count];
extern const char *stage_clues[stage_count];
extern const char *stage_discoveries[stage_count];
extern char bbs_name[64];
extern int interbbs_enabled;
extern int storage_ok;
extern int game_dir_ok;  // the working directory is the game directory
extern char profile_path[128];
extern int sound_enabled;
extern int quit_requested;

// ---- Survivor (game/state.cpp; set by game/profile.cpp) ----
extern char player[32];          // plain name: no pipe codes, at most 24 characters
extern char display_handle[128]; // handle with its pipe colour codes
extern int gender;               // 0 M, 1 F
extern int player_class;         // 0 CARVER, 1 WARDEN, 2 ALCHEMIST, 3 SCOUT, 4 MEDIUM

// ---- Running adventure (game/state.cpp) ----
extern int level;  // current stage 0..7
extern int hp;
extern int energy;
extern int score;
extern int clues;
extern int keys;
extern int coins;
extern int weapon;
extern int blade_upgrade;
extern int armor_upgrade;
extern int lantern_upgrade;
extern int shield;
extern int puzzle_solved[stage_count];
extern int exploration_count[stage_count];
extern int Halloween_mode;
extern int in_adventure;

// ---- Session routines (game/session.cpp, game/calendar.cpp) ----
// Changes to the directory of the executable and makes "data"; sets storage_ok.
void init_storage(void);
// Binds the UTC date and the current month's lists.
void season_bind(void);
// Reads interbbs_enabled and bbs_name from gourlo.json by text search.
void load_config(void);
// Starts "./GOURLO-CONFIG --sync" detached when sharing is on and
// "hub/sync.json" is readable; waits only for the short-lived middle child.
void interbbs_sync_background(void);
// Reads a number field of the game's text files (profile, score rows, the
// daily lock file, the hall-of-fame exports and leaderboard caches) as
// "%d" would read it: white space, a sign and decimal digits from *text on,
// and moves *text past them. A value beyond the range of int, however far,
// gives the nearest limit. False, with *text unmoved, when no digit follows.
bool scan_int(const char **text, int *value);
// The 64-bit FNV-1a hash of a caller identity.
uint64_t profile_key(const char *identity);
// Sets profile_path from a caller identity.
void profile_path_set(const char *identity);

// ---- Screen toolkit and ANSI music (game/toolkit.cpp) ----
// Art panel: columns 47 to 76, rows 4 to 22.
constexpr int art_panel_column = 47;
constexpr int art_panel_row = 4;

void put(int column, int row, int colour, const char *text);
// A text on a screen without a picture: cut only at column 78.
void put_wide(int column, int row, int colour, const char *text);
void header(const char *title);
void scene(const char *message);
// The stage's picture drawn again in a mode (a flash), with the stage status
// line drawn over it again.
void stage_picture(int mode);
void bar(int row, const char *label, int value, int colour);
// Word-wrapped text from column 3, 39 and 40 characters wide.
void prose(int row, int colour, const char *text);
void prose40(int row, int colour, const char *text);
void waitc(void);
constexpr int key_escape = 27;
constexpr int key_delete = 127;
// The caller's next key (waiting for it or not; 0 for none): a character, or
// key_delete for the Delete key; other cursor, editing and function keys are
// passed over, so a key sequence never reads as Esc.
int read_key(bool wait);
// read_key with "a" to "z" made upper case.
int upper_key(bool wait);
void make_plain_handle(const char *handle);
void render_handle(int column, int row, const char *handle);
void play_music(const char *tune);
void play_song(int id);

// ---- Art and animations (game/art.cpp) ----
void gourlo_art(int column, int row, int mode);
void seasonal_draw(int column, int row, int mode);
int harvest_color(int colour, int row, int column, int mode);
// Final animation of an adventure: 0 victory, 1 defeat.
void explosion(int outcome);

// ---- Survivor profiles (game/profile.cpp) ----
void profile_setup(void);
// Reads the survivor of profile_path into display_handle, gender,
// player_class and player; false when the file is missing or damaged.
bool profile_load(void);

// ---- Lobby chat (game/chat_link.cpp) ----
// The lobby's row 21: the chat status line, or the idle figure while the chat is off.
constexpr int chat_status_row = 21;
// The game's calls into the lobby chat client.
void chat_start(const char *caller_identity);
int chat_enabled(void);
void chat_stop(void);
void chat_status_line(void);  // the lobby's row 21
void chat_room(void);
int chat_config(int mode);    // the chat options: < 0 ask, > 0 on, 0 off

// ---- Start-up screens and lobby (game/lobby.cpp) ----
void sound_screen(void);
// The October offer of the opening slide show.
void opening_offer(void);
// Runs the lobby until the caller leaves or is gone.
void lobby(void);

// ---- Combat and seal puzzle (game/combat.cpp, game/combat_data.cpp) ----
// The game generator: one step makes the state state * 1664525 + 1013904223
// modulo 2^32. Story mode and the daily challenge each seed it at the start
// of an adventure; the daily challenge is the same on every BBS only because
// the fight, the seal and the search take their steps in one fixed order.
extern uint32_t seasonal_rng_state;
// One step of the generator; the draw is the new state shifted right by one bit.
uint32_t seasonal_rng_next(void);
// Fights the guardian of stage `level`. A victory leaves hp > 0 and
// quit_requested clear; a defeat, a quit or a lost caller does not.
void combat(void);
// The seal of stage `level`: one answer and its continue prompt, or Q / Esc.
void puzzle(void);

extern const char *const boss_themes[stage_count];  // every month
extern const char *const boss_taunts[stage_count];  // October
extern const char *const riddle[stage_count];       // October seals
extern const char *const options[stage_count];      // their choice lines
extern const char answers[stage_count + 1];         // their right digits, "21231223"
constexpr int item_count = 8;
extern const char *const hints[item_count];  // the other months' seals
extern const char *const items[item_count];  // item i answers hint i
extern char choices[100];                     // the choice line of the last seal outside October

// ---- Story campaign (game/story.cpp, game/campaign_data.cpp) ----
// An adventure from the lobby: 0 story mode, 1 the daily challenge.
void run(int mode);
// The common start after the generator is seeded: the Halloween flag, the
// cleared supplies, upgrades, flags and counters, and the starting numbers
// of the survivor's class.
void adventure_reset(void);
// The three scenes after the last guardian on October 31; each way out ends
// in the recording of the mode (0 story, 1 daily).
void halloween_epilogue(int mode);

// The story campaign's fixed texts (game/campaign_data.cpp).
struct story_line {
  int column, row, colour;
  const char *text;
};
constexpr int trunk_supply_count = 7;
struct trunk_supply {
  const char *text[2];  // [0] other months, [1] October
};
extern const int trunk_prices[trunk_supply_count];
extern const trunk_supply trunk_supplies[trunk_supply_count];
constexpr int night_line_count = 4;
constexpr int night_ending_count = 3;
extern const story_line night_lines[night_line_count];      // October's opening scene
extern const story_line night_endings[night_ending_count];  // its last lines
extern const story_line night_figure[3];
extern const char night_figure_blank[];
constexpr int epilogue_scene_count = 3;
struct epilogue_scene {
  const char *title;
  int prose_row, prose_colour;
  const char *prose;
  story_line ways[2];  // the two choices; none in the last scene
};
extern const epilogue_scene epilogue_scenes[epilogue_scene_count];

// ---- Score recording and hall of fame (game/scores.cpp) ----
// A score row of "data/story.tsv" or "data/daily.tsv".
struct score_row {
  char date[32];    // "%04d%02d%02d", UTC
  char player[64];
  int score;
  int stage;        // 1..8
  int mode;         // 0 story, 1 daily
};
constexpr int score_rows_max = 512;

// The write lock directory "data/.gourlo-write.lock" around every update of
// the shared files: 1 when this process made it. Nothing that can end the
// process may run while it is held.
int write_lock_take(void);
void write_lock_release(void);
// Appends one line (ended by its line feed) to a shared file whole or not at
// all: a last line left without its line end gets one first, and a write cut
// short is cut off again. 1 when the line is in place; only under the lock.
int append_line(const char *path, const char *line);
// The best rows of a mode's score file (at most score_rows_max), highest
// score first, as the exchange sort of every row orders them; 0 when the
// file cannot be opened.
int read_scores(score_row rows[score_rows_max], int mode);
// Rewrites the four hall-of-fame exports from the whole score files; 1 when
// all four were written.
int export_scores(void);
// Records a finished adventure of the mode (0 story, 1 daily): the score
// row, the score event, the exports and, for the daily challenge, the daily
// lock file. Returns 0 nothing saved, 1 all saved, 2 the row saved but not
// everything else.
int save_score(int mode);
// The last step of a finished adventure: save_score, the result screen,
// and back to the lobby.
void record_adventure(int mode);
// Shows a leaderboard cache's rows from a row on, at most max_rows of them.
void interbbs_rows(const char *path, int start_row, int max_rows);
// The hall of fame, from the lobby's H until the caller goes back.
void hall(void);

// ---- Daily challenge (game/daily.cpp) ----
extern char daily_reservation[160];  // the reservation directory this process holds
extern int daily_reserved;
// The daily challenge: run with mode 1.
void daily_challenge(void);
// The dated starting numbers, applied after the class table.
void daily_numbers(void);
// Notes today's recorded challenge in "data/daily-lock.tsv" and gives up the
// reservation; 0 when the file could not be written.
int daily_lock_step(void);
