// Where the game meets the lobby chat client (chat/chat.h), and the only
// place it does: the session's chat start and stop, the lobby's status line
// and C key, and the chat options of the command line.
#include "chat/chat.h"
#include "game/game.h"

// ---- The game as the chat client knows it ----
static const char chat_game_id[] = "gourlo";
constexpr int chat_status_column = 3;
constexpr int chat_status_width = 74;

void chat_start(const char *caller_identity) { zulmar_chat_start(player, caller_identity, chat_game_id); }

int chat_enabled(void) { return zulmar_chat_enabled(); }

void chat_stop(void) { zulmar_chat_stop(); }

void chat_status_line(void) { zulmar_chat_status(chat_status_row, chat_status_column, chat_status_width); }

void chat_room(void) { zulmar_chat_room(); }

int chat_config(int mode) { return zulmar_chat_config(bbs_name, chat_game_id, mode); }
