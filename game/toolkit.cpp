// The screen toolkit every game screen is drawn with: the layout clip of
// `put`, the title header, the stage scene and its gauges, word-wrapped prose,
// the continue prompt, handles with pipe colour codes, and ANSI music. The
// game draws on 80 x 24 cells; the art panel (columns 47 to 76, rows 4 to 22)
// belongs to game/art.cpp and the text keeps clear of it.
#include <cassert>
#include <cstdio>
#include <cstring>

#include "door/od.h"
#include "game/game.h"

static void put_within(int column, int row, int colour, const char *text, int limit);
static const char *cut(char *out, const char *text, size_t limit);
static void put_cell(int column, int row, int colour, char character);
static int pipe_code(const char *text);
static void prose_wrapped(int row, int colour, const char *text, int width);
static void stage_art(int mode);
static void stage_status(void);

// ---- Layout ----
constexpr int screen_columns = 80;
constexpr int screen_rows = 24;
// Rows 4 to 17 beside the art panel: texts end at column 43 at the latest.
constexpr int panel_band_top = 4;
constexpr int panel_band_bottom = 17;
constexpr int panel_band_limit = 44;
// Elsewhere texts end at column 78 at the latest.
constexpr int screen_limit = 79;
// prose stops before a line that would fall below this row.
constexpr int prose_last_row = 20;

// ---- Header ----
// Light, medium and dark shade, four full blocks, and the shades back.
static const char header_band[] = "\xB0\xB1\xB2\xDB\xDB\xDB\xDB\xB2\xB1\xB0";
constexpr int header_band_length = 10;
constexpr int header_name_column = 15;
constexpr int header_name_limit = 20;
constexpr int header_title_limit = 37;

// ---- Gauges ----
constexpr int bar_cells = 14;
constexpr char bar_filled = '\xDB';
constexpr char bar_empty = '\xB0';

// ---- Handles ----
constexpr int player_name_limit = 24;
constexpr int handle_last_column = 75;

// ---- Music ----
constexpr size_t tune_limit = 220;

void put(int column, int row, int colour, const char *text) {
  bool beside_panel = column <= 46 && row >= panel_band_top && row <= panel_band_bottom;
  put_within(column, row, colour, text, beside_panel ? panel_band_limit : screen_limit);
}

void put_wide(int column, int row, int colour, const char *text) {
  put_within(column, row, colour, text, screen_limit);
}

// One text, cut so that it ends before column `limit`.
static void put_within(int column, int row, int colour, const char *text, int limit) {
  if (!text || column < 1 || column > 78 || row < 1 || row > screen_rows) return;
  int width = limit - column;
  if (width <= 0) return;
  char shown[screen_columns];
  od_set_color(colour, 0);
  od_set_cursor(row, column);
  od_disp_str(cut(shown, text, (size_t)width));
}

// The first `limit` characters of text, in out (limit + 1 bytes).
static const char *cut(char *out, const char *text, size_t limit) {
  size_t length = strnlen(text, limit);
  memcpy(out, text, length);
  out[length] = '\0';
  return out;
}

// One character cell with its own colour and cursor calls.
static void put_cell(int column, int row, int colour, char character) {
  const char cell[2] = {character, '\0'};
  od_set_color(colour, 0);
  od_set_cursor(row, column);
  od_disp_str(cell);
}

void header(const char *title) {
  od_clr_scr();
  put(2, 1, 11, season_index == october_index ? "HUSKWRATH" : "GOURLO - WICKERWANE");
  if (title) {
    char shown_title[header_title_limit + 1];
    put(42, 1, 14, cut(shown_title, title, header_title_limit));
  }
  char name[header_name_limit + 1];
  cut(name, bbs_name, header_name_limit);
  put(2, 2, 8, header_band);
  put(header_name_column, 2, 8, name);
  put(header_name_column + 2 + (int)strlen(name), 2, 8, header_band);
  static_assert(sizeof header_band - 1 == header_band_length, "the band is ten cells");
}

void scene(const char *message) {
  assert(level >= 0 && level < stage_count);
  bool october = season_index == october_index;
  header(places[level]);
  stage_art(level > 4 ? 2 : 0);
  if (message) put(3, 5, 7, message);
  bar(18, october ? "SANITY" : "HEALTH", hp, 10);
  bar(20, "STAMINA", energy, 11);
  stage_status();
}

void stage_picture(int mode) {
  stage_art(mode);
  stage_status();
}

// The stage's picture in the art panel: the pumpkin in October, else the
// month's picture.
static void stage_art(int mode) {
  if (season_index == october_index)
    gourlo_art(art_panel_column, art_panel_row, mode);
  else
    seasonal_draw(art_panel_column, art_panel_row, mode);
}

// The status line on row 22. Row 22 is below the clip band, so with a long
// score it runs on into the art panel: it is drawn after every picture, so
// that no picture hides its figures.
static void stage_status(void) {
  char status[80];
  snprintf(status, sizeof status, "STAGE %d/8 SCORE %d %s %d KEYS %d CLUES %d", level + 1, score,
           season_index == october_index ? "CANDY" : "TOKENS", coins, keys, clues);
  put(3, 22, 14, status);
}

void bar(int row, const char *label, int value, int colour) {
  char padded[16];
  snprintf(padded, sizeof padded, "%-9s", label);
  put(3, row, 7, padded);
  put(13, row, 8, "[");
  int filled = bar_cells * value / 100;
  if (filled < 0) filled = 0;
  if (filled > bar_cells) filled = bar_cells;
  for (int i = 0; i < bar_cells; i++) {
    if (i < filled)
      put_cell(14 + i, row, colour, bar_filled);
    else
      put_cell(14 + i, row, 8, bar_empty);
  }
  put(14 + bar_cells, row, 8, "]");
}

void prose(int row, int colour, const char *text) { prose_wrapped(row, colour, text, 39); }
void prose40(int row, int colour, const char *text) { prose_wrapped(row, colour, text, 40); }

// Words joined by single blanks into lines of at most `width` characters,
// drawn at column 3 from `row` down to row 20. A line feed ends the line (an
// empty one leaves a blank row); a word longer than a line is cut into
// line-long pieces, and its last piece begins the next line.
static void prose_wrapped(int row, int colour, const char *text, int width) {
  if (!text) return;
  char line[64];
  assert(width < (int)sizeof line);
  int length = 0;
  const char *at = text;
  for (;;) {
    while (*at == ' ') at++;
    if (*at == '\0') break;
    if (*at == '\n') {
      at++;
      if (length > 0) {
        if (row > prose_last_row) return;
        line[length] = '\0';
        put(3, row, colour, line);
        length = 0;
      }
      row++;
      continue;
    }
    const char *word = at;
    while (*at && *at != ' ' && *at != '\n') at++;
    int word_length = (int)(at - word);
    if (length > 0 && length + 1 + word_length <= width) {
      line[length++] = ' ';
      memcpy(line + length, word, (size_t)word_length);
      length += word_length;
      continue;
    }
    if (length > 0) {
      if (row > prose_last_row) return;
      line[length] = '\0';
      put(3, row++, colour, line);
      length = 0;
    }
    while (word_length > width) {
      if (row > prose_last_row) return;
      memcpy(line, word, (size_t)width);
      line[width] = '\0';
      put(3, row++, colour, line);
      word += width;
      word_length -= width;
    }
    memcpy(line, word, (size_t)word_length);
    length = word_length;
  }
  if (length > 0 && row <= prose_last_row) {
    line[length] = '\0';
    put(3, row, colour, line);
  }
}

void waitc(void) {
  put(4, 23, 7, in_adventure ? "[C] CONTINUE     [Q] BACK TO LOBBY" : "[C] CONTINUE     [Q] RETURN TO BBS");
  for (;;) {
    if (!od_carrier()) return;
    int key = upper_key(true);
    if (key == 'Q' || key == key_escape) {
      quit_requested = 1;
      return;
    }
    if (key == 'C' || quit_requested) return;
  }
}

// Every game screen takes its keys here, through the runtime's key-sequence
// decoding: a cursor, editing or function key, or any other control sequence
// a terminal sends, is one key, which no screen has a use for, so it is
// passed over, and only a lone Esc is Esc. Delete
// (DEL, which many terminals send for backspace, or ESC [ 3 ~) comes as 127.
// Line feeds are skipped, as od_get_key skips them.
int read_key(bool wait) {
  ODInputEvent event;
  while (od_get_input(&event, wait ? OD_NO_TIMEOUT : 0, GETIN_NO_CONTROL_KEYS)) {
    if (event.event_type == EVENT_CHARACTER && event.key_code != '\n') return event.key_code;
    if (event.event_type == EVENT_EXTENDED_KEY && event.key_code == OD_KEY_DELETE) return key_delete;
  }
  return 0;
}

int upper_key(bool wait) {
  int key = read_key(wait);
  return key >= 'a' && key <= 'z' ? key - ('a' - 'A') : key;
}

// The colour of a pipe colour code ("|01" to "|15") at the start of text, or 0.
static int pipe_code(const char *text) {
  if (text[0] != '|' || text[1] < '0' || text[1] > '9' || text[2] < '0' || text[2] > '9') return 0;
  int colour = (text[1] - '0') * 10 + (text[2] - '0');
  return colour >= 1 && colour <= 15 ? colour : 0;
}

void make_plain_handle(const char *handle) {
  int length = 0;
  for (const char *at = handle; *at && length < player_name_limit; at++) {
    if (pipe_code(at)) {
      at += 2;
      continue;
    }
    unsigned char byte = (unsigned char)*at;
    // A name neither starts nor ends with a blank: a score row's name is
    // read back without the blanks before it, and those after it show as
    // nothing.
    if (byte == ' ' && length == 0) continue;
    if (byte >= 0x20 && byte <= 0x7E && byte != '|' && byte != '\\') player[length++] = (char)byte;
  }
  while (length > 0 && player[length - 1] == ' ') length--;
  player[length] = '\0';
  if (length == 0) snprintf(player, sizeof player, "TRAVELER");
  static_assert(player_name_limit < sizeof player, "the player name fits its buffer");
}

void render_handle(int column, int row, const char *handle) {
  int colour = 15;
  for (const char *at = handle; *at && column < handle_last_column; at++) {
    int code = pipe_code(at);
    if (code) {
      colour = code;
      at += 2;
      continue;
    }
    if (column < 44 || column > 46) put_cell(column, row, colour, *at);
    column++;
  }
}

void play_music(const char *tune) {
  if (!sound_enabled || !tune || strlen(tune) > tune_limit) return;
  char sequence[256];
  snprintf(sequence, sizeof sequence, "\x1B[|%s\x0E\x0F", tune);
  od_disp_str(sequence);
}

void play_song(int id) {
  assert(id >= 0 && id < song_count);
  play_music(song[id]);
}
