// Where the caller sees the shared lobby chat: the lobby's status line and
// the full-screen chat room with its input line. Both run on the door's main
// thread and are the only parts of the chat client that call the door
// runtime; they copy what they need from the session under chat.guard and
// draw after releasing it. The room also moves the caller in and out of the
// chat (in_chat), which switches the worker's rhythm.
#include <cstdio>
#include <cstring>

#include "chat/chat.h"
#include "chat/chat_session.h"
#include "door/od.h"

static void set_in_chat(int value);
static void counts_text(char *out, size_t size, const char *counts_format, const char *unavailable);
static void draw_field(int row, int column, int attribute, const char *text, int width);
static void draw_input(int row, const char *input, int length, int width);
static void queue_message(const char *text);

// ---- Texts ----
static const char room_title[] = "ZULMAR SHARED GAME LOBBY";
static const char room_help[] = "Enter sends | /who shows counts | /quit or Esc returns to game";
static const char room_counts_format[] = "%d players online | %d BBSes | %d in chat";
static const char room_unavailable[] = "Hub unavailable - reconnecting. Messages wait for delivery.";
static const char status_counts_format[] = "[C] SHARED CHAT | %d players / %d BBSes / %d in chat";
static const char status_unavailable[] = "[C] SHARED CHAT | Hub unavailable - reconnecting";
static const char queue_full_text[] = "Message queue full; wait for delivery and try again.";
static const char quit_command[] = "/quit";
static const char who_command[] = "/who";

// ---- Room layout: rows and columns from 1, colour attributes ----
constexpr int room_column = 1;  // every row of the room starts here
constexpr int title_row = 1;
constexpr int status_row = 2;
constexpr int help_row = 3;
constexpr int ring_row = 5;  // ring line i on row 5 + i, through row 20
constexpr int title_colour = 11;
constexpr int status_colour = 14;
constexpr int help_colour = 7;
constexpr int ring_colour = 7;
constexpr int input_colour = 11;
constexpr int status_line_colour = 11;

// ---- Screen rows: 0 counts as 24, others are held between 24 and 36 ----
constexpr int rows_default = 24;
constexpr int rows_most = 36;

// ---- Keys ----
constexpr int key_escape = 27;
constexpr int key_backspace = 8;
constexpr int key_delete = 127;

void zulmar_chat_status(int row, int column, int width) {
  if (!chat.active) return;
  char text[128];
  pthread_mutex_lock(&chat.guard);
  counts_text(text, sizeof text, status_counts_format, status_unavailable);
  pthread_mutex_unlock(&chat.guard);
  draw_field(row, column, status_line_colour, text, width);
}

void zulmar_chat_room(void) {
  if (!chat.active) return;
  const int width = chat_text_width(od_control.screen_width);
  int rows = od_control.screen_length;
  if (rows == 0 || rows < rows_default) rows = rows_default;
  if (rows > rows_most) rows = rows_most;
  const int input_row = rows - 2;
  set_in_chat(1);
  od_clr_scr();
  draw_field(title_row, room_column, title_colour, room_title, width);
  draw_field(help_row, room_column, help_colour, room_help, width);

  bool drawn = false;
  unsigned drawn_generation = 0;
  bool input_stale = true;
  char input[chat_text_limit + 1] = "";
  int length = 0;
  while (od_carrier()) {
    pthread_mutex_lock(&chat.guard);
    unsigned generation = chat.generation;
    if (!drawn || generation != drawn_generation) {
      char lines[chat_ring_lines][chat_line_size], status[128];
      int line_count = chat.line_count;
      memcpy(lines, chat.lines, sizeof lines);
      counts_text(status, sizeof status, room_counts_format, room_unavailable);
      pthread_mutex_unlock(&chat.guard);
      draw_field(status_row, room_column, status_colour, status, width);
      for (int i = 0; i < chat_ring_lines; i++)
        draw_field(ring_row + i, room_column, ring_colour, i < line_count ? lines[i] : "", width);
      drawn = true;
      drawn_generation = generation;
      input_stale = true;
    } else {
      pthread_mutex_unlock(&chat.guard);
    }
    if (input_stale) {
      draw_input(input_row, input, length, width);
      input_stale = false;
    }

    ODInputEvent event;
    if (!od_get_input(&event, 100, 0)) continue;
    int key = event.key_code;
    // Terminals that send DEL for backspace reach the room as the decoded
    // delete key; it erases like backspace.
    if (event.event_type == EVENT_EXTENDED_KEY) {
      if (key != OD_KEY_DELETE) continue;
      key = key_backspace;
    }

    if (key == key_escape) break;
    if (key == '\r' || key == '\n') {
      if (strcmp(input, quit_command) == 0) break;
      if (strcmp(input, who_command) == 0)
        drawn = false;
      else if (length > 0)
        queue_message(input);
      length = 0;
      input[0] = '\0';
      input_stale = true;
    } else if (key == key_backspace || key == key_delete) {
      if (length == 0) continue;
      if (length < width - 1)
        od_disp_str("\b \b");
      else
        input_stale = true;
      input[--length] = '\0';
    } else if (key >= 0x20 && key <= 0x7E && key != '`' && length < chat_text_limit) {
      input[length++] = (char)key;
      input[length] = '\0';
      if (length < width - 1) {
        const char echo[2] = {(char)key, '\0'};
        od_disp_str(echo);
      } else {
        input_stale = true;
      }
    }
  }
  set_in_chat(0);
}

static void set_in_chat(int value) {
  pthread_mutex_lock(&chat.guard);
  chat.in_chat = value;
  pthread_mutex_unlock(&chat.guard);
}

// The hub's counts in counts_format while the last exchange succeeded, else
// the unavailable text. The caller holds chat.guard.
static void counts_text(char *out, size_t size, const char *counts_format, const char *unavailable) {
  if (chat.online)
    snprintf(out, size, counts_format, chat.players, chat.bbses, chat.chatting);
  else
    snprintf(out, size, "%s", unavailable);
}

// One text field, padded or cut to exactly width columns.
static void draw_field(int row, int column, int attribute, const char *text, int width) {
  od_set_cursor(row, column);
  od_set_attrib(attribute);
  od_printf("%-*.*s", width, width, text);
}

// The input line: the whole input with the cursor after it while it fits,
// else its last width - 2 characters with the cursor in the column after.
static void draw_input(int row, const char *input, int length, int width) {
  int shown = width - 2;
  od_set_cursor(row, room_column);
  od_set_attrib(input_colour);
  if (length < width - 1) {
    od_printf("> %-*.*s", shown, shown, input);
    od_set_cursor(row, length + 3);
  } else {
    od_printf("> %-*.*s", shown, shown, input + length - shown);
    od_set_cursor(row, width + 1);
  }
}

// Puts a typed message at the end of the outgoing queue under a new event
// id; a full queue turns it into a notice in the ring instead.
static void queue_message(const char *text) {
  chat_entry entry;
  snprintf(entry.text, sizeof entry.text, "%s", text);
  if (!random_id(entry.event)) return;
  pthread_mutex_lock(&chat.guard);
  if (chat.queued == chat_queue_size)
    add_line(queue_full_text);
  else
    chat.queue[chat.queued++] = entry;
  pthread_mutex_unlock(&chat.guard);
}
