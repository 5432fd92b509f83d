// Public calls of the lobby chat client: the shared live chat lobby that
// callers of every enrolled BBS meet in. The game starts it after the
// survivor profile, shows its status line in the lobby, opens its room on the
// lobby's C key and stops it at the end of the session.
#pragma once

// Starts the chat worker for this caller (caller_identity may be null), or
// leaves the chat off without a message.
void zulmar_chat_start(const char *player, const char *caller_identity, const char *game);
// 1 while the chat is on for this session.
int zulmar_chat_enabled(void);
// Asks the worker to leave and detaches it without waiting.
void zulmar_chat_stop(void);
// Draws the lobby status line at exactly width columns; nothing while the chat is off.
void zulmar_chat_status(int row, int column, int width);
// Runs the full-screen chat room until the caller leaves; nothing while the chat is off.
void zulmar_chat_room(void);
// The chat settings dialogue on the console: mode < 0 asks, > 0 switches on,
// 0 switches off. 0 on success, 1 on any refusal or failure.
int zulmar_chat_config(const char *bbs_name, const char *game, int mode);
