// Inside the lobby chat client: the session state that the door's main
// thread and the chat worker share, and the routines that the session
// (chat.cpp), the room and status line (chat_room.cpp) and the settings
// dialogue (chat_dialogue.cpp) have in common.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "chat/chat_json.h"

// ---- Sizes ----
constexpr int chat_bbs_size = 65;        // at most 64 characters
constexpr int chat_secret_size = 257;    // 32 to 256 characters
constexpr int chat_secret_minimum = 32;
constexpr int chat_url_size = 512;       // at most 511 characters
constexpr int chat_id_size = 33;         // 32 hexadecimal characters
constexpr int chat_handle_size = 33;     // at most 32 characters
constexpr int chat_hash_size = 65;       // 64 hexadecimal characters
constexpr int chat_game_size = 49;       // at most 48 characters
constexpr int chat_ring_lines = 16;
constexpr int chat_line_size = 384;      // a ring line holds at most 383 characters
constexpr int chat_queue_size = 8;
constexpr int chat_text_limit = 160;     // characters of one message
constexpr int chat_settings_limit = 16384;
constexpr int chat_reply_limit = 32768;

// The built-in default chat base URL; "/v1/chat" follows it.
inline constexpr char default_chat_url[] = "https://chat.zulmar.net";
constexpr char chat_settings_path[] = "chat.json";

// One outgoing message of the queue.
struct chat_entry {
  char text[chat_text_limit + 1];
  char event[chat_id_size];
};

// The one chat session of the door process.
struct chat_session {
  // Fixed before the worker starts, read-only afterwards.
  char bbs[chat_bbs_size];
  char secret[chat_secret_size];
  char url[chat_url_size];
  char session[chat_id_size];
  char handle[chat_handle_size];
  char caller_hash[chat_hash_size];
  char game_id[chat_game_size];
  int display_width = 79;

  // Owned by the main thread.
  int running;
  int active;
  pthread_t thread;

  // The worker's alone; cursor is written under the mutex.
  int64_t sequence;
  int64_t cursor;

  // Guarded by guard.
  pthread_mutex_t guard = PTHREAD_MUTEX_INITIALIZER;
  int online;
  int players;
  int bbses;
  int chatting;
  unsigned generation;
  int line_count;
  char lines[chat_ring_lines][chat_line_size];
  chat_entry queue[chat_queue_size];  // the head is entry 0
  int queued;
  int in_chat;
  int stopping;
};

extern chat_session chat;

// ---- Shared routines (chat.cpp) ----
// Columns of text for a screen width: received lines wrap there, and the room
// draws its fields that wide. 79 for widths 0 to 40, 100 above 101, else the
// width less one, so that nothing is ever written into the last column.
int chat_text_width(int screen_width);
// Copies source into dest (at most size - 1 characters and a NUL), dropping
// pipe colour codes ("|" and two digits) and every byte outside 0x20..0x7E,
// the backquote included.
void plain(const char *source, char *dest, size_t size);
// Reads a whole file into buffer and ends it with a NUL. False when it cannot
// be opened or read, is not a regular file (a FIFO would block), or does not
// fit in size - 1 bytes.
bool read_file(const char *path, char *buffer, size_t size);
// 32 random lowercase hexadecimal characters and a NUL from /dev/urandom.
bool random_id(char out[chat_id_size]);
// Writes text into out as the inside of a JSON string: a double quote or a
// backslash gets a backslash before it. False when text holds a byte outside
// 0x20..0x7E or a backquote, or when the result does not fit in size bytes.
bool escape_text(const char *text, char *out, size_t size);
// Appends a received text to the line ring, cut at the display width. The
// caller holds chat.guard.
void add_line(const char *text);
// One signed chat exchange: "poll", "message" (with entry) or "leave".
bool exchange(const char *op, int room, const chat_entry *entry);
// Takes the counts, the cursor and the received lines of a parsed exchange
// reply. The caller holds chat.guard.
void take_reply(const cj_json *reply);
// One hub request through curl: POSTs body to url with the signature header
// (empty when signature is null) and reads the reply from curl's standard
// output into reply. A reply that fills size - 1 bytes, whether or not it
// announced its length, ends curl at once and fails the request.
bool request(const char *url, const char *body, const char *signature, char *reply, size_t size);
// The worker thread's body.
void *worker(void *unused);
