// Entry point of the door program gourlo: with one chat option alone it runs
// the chat settings dialogue on the console; otherwise it runs one caller's
// door session, from the door runtime's start-up through the sound and
// survivor screens to the lobby, and ends it with a last background sync.
#include <cstdio>
#include <cstring>

#include "door/od.h"
#include "game/game.h"

static bool chat_option(int argc, char *argv[], int *mode);
static void identity_required(void);

// The chat options and the dialogue mode each one asks for.
struct chat_option_row {
  const char *option;
  int mode;
};
static const chat_option_row chat_options[] = {
    {"--chat-config", -1},
    {"--chat-enable", 1},
    {"--chat-disable", 0},
};

int main(int argc, char *argv[]) {
  int mode = 0;
  if (chat_option(argc, argv, &mode)) {
    init_storage();
    load_config();
    return chat_config(mode);
  }

  snprintf(od_control.program_name, sizeof od_control.program_name, "GOURLO - Wickerwane");
  snprintf(od_control.program_version, sizeof od_control.program_version, "2.0.0");
  od_control.clear_screen_allowed = 1;
  od_parse_cmd_line(argc, argv);
  od_init();

  init_storage();
  FILE *maintenance = fopen(".gourlo-maintenance", "r");
  if (maintenance) {
    fclose(maintenance);
    od_disp_str("GOURLO is being updated. Please return shortly.\r\n");
    od_exit(0, false);
  }
  load_config();
  season_bind();
  interbbs_sync_background();

  const char *identity = od_get_user_id();
  if (!identity || !identity[0]) identity_required();
  profile_path_set(identity);
  sound_screen();
  profile_setup();
  if (season_index == october_index) opening_offer();
  chat_start(od_get_user_id());
  lobby();

  chat_stop();
  interbbs_sync_background();
  od_exit(0, false);
  return 0;
}

// True when the command line is exactly one chat option; its dialogue mode goes to *mode.
static bool chat_option(int argc, char *argv[], int *mode) {
  if (argc != 2) return false;
  for (const chat_option_row &row : chat_options)
    if (strcmp(argv[1], row.option) == 0) {
      *mode = row.mode;
      return true;
    }
  return false;
}

// A drop file that names no caller: nothing can be kept for them.
static void identity_required(void) {
  header("BBS CALLER ID REQUIRED");
  put(3, 7, 12, "No caller identity in BBS drop file.");
  put(3, 9, 14, "Check drop file and door runtime setup.");
  waitc();
  od_exit(1, false);
}
