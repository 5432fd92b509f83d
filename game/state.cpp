// The game's globals: the session facts that start-up sets, the survivor
// chosen on the profile screens and the state of the running adventure. The
// values here are what they hold before start-up first sets them.
#include "game/game.h"

// ---- Session ----
int season_index = october_index;
int season_year = 2026;
int season_day = 1;
int season_stamp = 0;
const char *places[stage_count] = {
    seasons[october_index].places[0], seasons[october_index].places[1], seasons[october_index].places[2],
    seasons[october_index].places[3], seasons[october_index].places[4], seasons[october_index].places[5],
    seasons[october_index].places[6], seasons[october_index].places[7]};
const char *bosses[stage_count] = {
    seasons[october_index].bosses[0], seasons[october_index].bosses[1], seasons[october_index].bosses[2],
    seasons[october_index].bosses[3], seasons[october_index].bosses[4], seasons[october_index].bosses[5],
    seasons[october_index].bosses[6], seasons[october_index].bosses[7]};
const char *stage_clues[stage_count] = {
    seasons[october_index].stage_clues[0], seasons[october_index].stage_clues[1],
    seasons[october_index].stage_clues[2], seasons[october_index].stage_clues[3],
    seasons[october_index].stage_clues[4], seasons[october_index].stage_clues[5],
    seasons[october_index].stage_clues[6], seasons[october_index].stage_clues[7]};
const char *stage_discoveries[stage_count] = {
    seasons[october_index].stage_discoveries[0], seasons[october_index].stage_discoveries[1],
    seasons[october_index].stage_discoveries[2], seasons[october_index].stage_discoveries[3],
    seasons[october_index].stage_discoveries[4], seasons[october_index].stage_discoveries[5],
    seasons[october_index].stage_discoveries[6], seasons[october_index].stage_discoveries[7]};
// load_config replaces this name only with a "bbs_name" string of 1 to 63 bytes; an empty or
// longer one leaves this default in place.
char bbs_name[64] = "ZULMAR ONLINE";
int interbbs_enabled = 0;
int storage_ok = 0;
// Set once init_storage has changed into the directory of the running program;
// interbbs_sync_background needs it as well as interbbs_enabled.
int game_dir_ok = 0;
// Filled by profile_path_set as "data/profile-" plus 16 hex digits plus ".tsv", 33 characters.
char profile_path[128] = "";
int sound_enabled = 0;
// Set by Q or Esc at the stage menu or an epilogue; leaving the trunk and adventure_leave clear
// it.
int quit_requested = 0;

// ---- Survivor ----
char player[32] = "TRAVELER";
char display_handle[128] = "TRAVELER";
int gender = 0;
// adventure_reset starts a value outside 0 to 4 from the CARVER numbers.
int player_class = 0;

// ---- Running adventure ----
int level = 0;
int hp = 0;
int energy = 0;
int score = 0;
int clues = 0;
int keys = 0;
int coins = 0;
int weapon = 0;
// Trunk purchases stop growing the blade at 12 (0, 4, 8, 12), the armor at 9 (0, 3, 6, 9) and the
// lantern at 3.
int blade_upgrade = 0;
int armor_upgrade = 0;
int lantern_upgrade = 0;
int shield = 0;
int puzzle_solved[stage_count] = {};
// Counts the searches of each stage; explore finds nothing more after 3.
int exploration_count[stage_count] = {};
int Halloween_mode = 0;
int in_adventure = 0;
