// Writes every picture of the art panel as a 30 x 19 ANSI file (CP437 half
// blocks, PC colours, blink for bright backgrounds) so that an artist can
// look at them with any ANSI viewer: pumpkin.ans with the pumpkin's stored
// colours, and 01-january.ans ... 12-december.ans.
#include "game/content.h"

#include <cctype>
#include <cstdio>
#include <string>

// PC colour number (0..7) to the ANSI colour digit.
static const int pc_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Appends one cell: a full colour reset and set, then the character.
static void ans_cell(std::string &out, int ch, int fg, int bg) {
  char seq[32];
  std::snprintf(seq, sizeof seq, "\x1b[0;%s%s3%d;4%dm", fg > 7 ? "1;" : "", bg > 7 ? "5;" : "",
                pc_to_ansi[fg & 7], pc_to_ansi[bg & 7]);
  out += seq;
  out += static_cast<char>(ch);
}

static bool write_file(const std::string &path, const std::string &text) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

static std::string render_pumpkin() {
  std::string out;
  for (int r = 0; r < art_height; r++) {
    for (int c = 0; c < art_width; c++) {
      const unsigned char *cell = gourlo_pixels + (r * art_width + c) * pumpkin_cell_bytes;
      ans_cell(out, cp437_upper_half, cell[pumpkin_cell_upper], cell[pumpkin_cell_lower]);
    }
    out += "\x1b[0m\r\n";
  }
  return out;
}

static std::string render_month(int month) {
  std::string out;
  for (int r = 0; r < art_height; r++) {
    for (int c = 0; c < art_width; c++) {
      const unsigned char *cell = seasonal_art[month] + (r * art_width + c) * month_cell_bytes;
      ans_cell(out, cell[month_cell_char], cell[month_cell_fg], cell[month_cell_bg]);
    }
    out += "\x1b[0m\r\n";
  }
  return out;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: render_art OUTPUT-DIRECTORY\n");
    return 2;
  }
  std::string dir = argv[1];
  if (!write_file(dir + "/pumpkin.ans", render_pumpkin())) {
    std::perror("pumpkin.ans");
    return 1;
  }
  for (int m = 0; m < month_count; m++) {
    std::string name = seasons[m].name;
    for (char &ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    char file[64];
    std::snprintf(file, sizeof file, "/%02d-%s.ans", m + 1, name.c_str());
    if (!write_file(dir + file, render_month(m))) {
      std::perror(file);
      return 1;
    }
  }
  return 0;
}
