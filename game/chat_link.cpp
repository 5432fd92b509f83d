// Where the game meets the lobby chat client (chat/chat.h), and the only
// place it does: the session's chat start and stop, the lobby's status line
// and C key, and the chat options of the command line. Each routine stands
// for one call of the client:
//   chat_start        zulmar_chat_start(player, caller identity, "gourlo")
//   chat_enabled      zulmar_chat_enabled()
//   chat_stop         zulmar_chat_stop()
//   chat_status_line  zulmar_chat_status(21, 3, 74)
//   chat_room         zulmar_chat_room()
//   chat_config       zulmar_chat_config(bbs_name, "gourlo", mode)
// The client is not linked into the door program yet, so each session runs
// as one whose chat could not start: no status line, C does nothing, the idle
// figure walks; and the chat options refuse with a message.
#include <cstdio>

#include "game/game.h"

void chat_start(const char *caller_identity) { (void)caller_identity; }

int chat_enabled(void) { return 0; }

void chat_stop(void) {}

void chat_status_line(void) {}

void chat_room(void) {}

int chat_config(int mode) {
  (void)mode;
  fprintf(stderr, "GOURLO: the shared chat settings dialogue is not available in this build.\n");
  return 1;
}
