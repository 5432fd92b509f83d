// Drawing the art panel's pictures: the October pumpkin through its colour
// rule, the other months' block pictures, the five modes that make them glow,
// flash, sparkle or dissolve, and the final animation of an adventure. The
// pictures themselves are data in game/art_data.cpp.
#include <cstring>

#include "door/od.h"
#include "game/game.h"

// A cell as it goes to the screen.
struct art_cell {
  char character;
  int foreground;
  int background;
};

static void draw_cells(int column, int row, const art_cell cells[art_height][art_width]);

// ---- Colour rule of the pumpkin ----
constexpr int pumpkin_body = 6;
constexpr int pumpkin_face = 14;
constexpr int pumpkin_stem = 2;
constexpr int pumpkin_centre = 15;

// ---- Final animation ----
constexpr int explosion_frames = 12;
constexpr int explosion_row = 3;

int harvest_color(int colour, int row, int column, int mode) {
  int result = colour;
  if (colour == pumpkin_body) {
    int distance = column > pumpkin_centre ? column - pumpkin_centre : pumpkin_centre - column;
    if (distance > 9)
      result = (column + row) % 4 == 0 ? 4 : 6;
    else if (distance >= 5)
      result = 6;
    else
      result = (column + row) % 9 == 0 ? 14 : 6;
    // The carved ribs: dark grooves down the lower half.
    if (row >= 11 && row <= 15 && column % 7 == 0) result = 0;
    if (mode == 2 && (column + row) % 13 == 0) result = 12;
    if (mode == 3 && (column + row) % 5 == 0) result = 15;
  } else if (colour == pumpkin_face) {
    result = mode == 1 && row >= 7 && row <= 12 ? 15 : 14;
  } else if (colour == pumpkin_stem) {
    result = (column + row) % 7 == 0 ? 10 : 2;
  }
  if (mode == 4 && (3 * row + column) % 5 == 0) result = 0;
  return result;
}

void gourlo_art(int column, int row, int mode) {
  art_cell cells[art_height][art_width];
  for (int r = 0; r < art_height; r++)
    for (int x = 0; x < art_width; x++) {
      const unsigned char *pixel = gourlo_pixels + (r * art_width + x) * pumpkin_cell_bytes;
      art_cell &cell = cells[r][x];
      cell.character = (char)cp437_upper_half;
      cell.foreground = harvest_color(pixel[pumpkin_cell_upper], r, x, mode);
      cell.background = harvest_color(pixel[pumpkin_cell_lower], r, x, mode);
      if (mode == 3 && (r + x) % 11 == 0) {
        cell.foreground = 14;
        cell.background = 12;
      }
    }
  draw_cells(column, row, cells);
}

void seasonal_draw(int column, int row, int mode) {
  art_cell cells[art_height][art_width];
  for (int r = 0; r < art_height; r++)
    for (int x = 0; x < art_width; x++) {
      const unsigned char *stored = seasonal_art[season_index] + (r * art_width + x) * month_cell_bytes;
      art_cell &cell = cells[r][x];
      cell.character = (char)stored[month_cell_char];
      cell.foreground = stored[month_cell_fg];
      cell.background = stored[month_cell_bg];
      if (mode == 3 && cell.foreground != 0 && (r + x) % 9 == 0) cell.foreground = 15;
      if (mode == 4 && (r + x) % 3 == 0) cell = {' ', 0, 0};
    }
  draw_cells(column, row, cells);
}

// Sends a picture row by row, one colour, cursor and text call per run of
// neighbouring cells that share their colours, and leaves grey on black.
static void draw_cells(int column, int row, const art_cell cells[art_height][art_width]) {
  for (int r = 0; r < art_height; r++) {
    int x = 0;
    while (x < art_width) {
      const art_cell &first = cells[r][x];
      char run[art_width + 1];
      int length = 0;
      int start = x;
      while (x < art_width && cells[r][x].foreground == first.foreground &&
             cells[r][x].background == first.background)
        run[length++] = cells[r][x++].character;
      run[length] = '\0';
      od_set_color(first.foreground, first.background);
      od_set_cursor(row + r, column + start);
      od_disp_str(run);
    }
  }
  od_set_color(7, 0);
}

void explosion(int outcome) {
  bool october = season_index == october_index;
  play_song(outcome == 0 ? 8 : 7);
  const char *title = outcome == 0 ? "THE FINAL SEAL BREAKS!" : "THE ADVENTURE ENDS";
  const char *message = outcome == 0 ? "SOMEONE GET THE MARSHMALLOWS!"
                        : october    ? "THE PUMPKINS HAVE YOUR KEYS NOW."
                                     : "THE GUARDIAN CLAIMS YOUR SEALS.";
  for (int t = 0; t < explosion_frames; t++) {
    if (!od_carrier()) return;
    header(title);
    int column = t % 3 == 0 ? 28 : 27;
    int mode = t < 3 ? 2 : t < 8 ? 3 : 4;
    if (october)
      gourlo_art(column, explosion_row, mode);
    else
      seasonal_draw(column, explosion_row, mode);
    put(5, 22, t % 2 == 0 ? 12 : 14, message);
    od_sleep((uint32_t)(115 + 15 * t));
  }
}
