// The art panel's pictures as the caller's screen shows them: the pumpkin's
// colour rule, the month pictures' modes, the runs that keep the output
// small, and the final animation's frames.
#include <functional>
#include <string>
#include <vector>

#include "game_session.h"

namespace {

using Art = GameSession;

const std::string ESC = "\x1B";

TEST(HarvestColour, Rule) {
  struct Case {
    int colour, row, column, mode, result;
  } cases[] = {
      // The body: dark ribs far from the centre, highlights near it.
      {6, 0, 0, 0, 4},   // 15 away, (0 + 0) mod 4 = 0
      {6, 0, 1, 0, 6},   // 14 away
      {6, 3, 1, 0, 4},   // (1 + 3) mod 4 = 0
      {6, 0, 8, 0, 6},   // 7 away: plain body, whatever the sum
      {6, 0, 24, 0, 6},  // 9 away, (24 + 0) mod 4 = 0, still plain
      {6, 0, 25, 0, 6},  // 10 away, 25 mod 4 = 1
      {6, 3, 25, 0, 4},  // 10 away, 28 mod 4 = 0
      {6, 3, 15, 0, 14},  // centre, 18 mod 9 = 0
      {6, 4, 15, 0, 6},
      {6, 0, 18, 0, 14},  // 3 away, 18 mod 9 = 0
      {6, 2, 16, 0, 14},  // 1 away, 18 mod 9 = 0
      {6, 1, 16, 0, 6},
      // The grooves in rows 11 to 15 at multiples of 7.
      {6, 11, 14, 0, 0},
      {6, 15, 21, 0, 0},
      {6, 16, 21, 0, 6},
      {6, 10, 14, 0, 6},
      // Mode 2: light red where (x + r) mod 13 = 0, over the grooves too.
      {6, 0, 13, 2, 12},
      {6, 12, 14, 2, 12},
      {6, 11, 14, 2, 0},
      {6, 12, 1, 2, 12},
      {6, 0, 13, 0, 6},
      // Mode 3: white where (x + r) mod 5 = 0.
      {6, 0, 10, 3, 15},
      {6, 0, 10, 2, 6},
      // The face lights up in mode 1 on rows 7 to 12 only.
      {14, 7, 3, 1, 15},
      {14, 12, 3, 1, 15},
      {14, 13, 3, 1, 14},
      {14, 7, 3, 0, 14},
      // The stem.
      {2, 0, 7, 0, 10},
      {2, 0, 8, 0, 2},
      // Other colours pass.
      {7, 0, 0, 0, 7},
      {15, 5, 5, 3, 15},
      // Mode 4 dissolves every colour where (3r + x) mod 5 = 0.
      {7, 0, 0, 4, 0},
      {14, 1, 2, 4, 0},
      {6, 1, 2, 4, 0},
      {7, 0, 1, 4, 7},
  };
  for (const Case &c : cases)
    EXPECT_EQ(harvest_color(c.colour, c.row, c.column, c.mode), c.result)
        << c.colour << " at " << c.row << "," << c.column << " mode " << c.mode;
}

// The cell a picture should show at picture row r, column x, worked out from
// the stored bytes and the modes' table.
struct Cell {
  char character;
  int foreground, background;
};
Cell PumpkinCell(int r, int x, int mode) {
  const unsigned char *stored = gourlo_pixels + (r * art_width + x) * pumpkin_cell_bytes;
  if (mode == 3 && (r + x) % 11 == 0) return {'\xDF', 14, 12};
  return {'\xDF', harvest_color(stored[0], r, x, mode), harvest_color(stored[1], r, x, mode)};
}
Cell MonthCell(int month, int r, int x, int mode) {
  const unsigned char *stored = seasonal_art[month] + (r * art_width + x) * month_cell_bytes;
  Cell cell = {(char)stored[0], stored[1], stored[2]};
  if (mode == 3 && cell.foreground != 0 && (r + x) % 9 == 0) cell.foreground = 15;
  if (mode == 4 && (r + x) % 3 == 0) cell = {' ', 0, 0};
  return cell;
}

void ExpectPicture(int column, int row, const std::function<Cell(int, int)> &expected, const std::string &name) {
  for (int r = 0; r < art_height; r++)
    for (int x = 0; x < art_width; x++) {
      Cell cell = expected(r, x);
      ASSERT_EQ(GameSession::Row(row + r, column + x, column + x)[0], cell.character) << name << " " << r << "," << x;
      ASSERT_EQ(GameSession::Attribute(row + r, column + x), cell.foreground | cell.background << 4)
          << name << " " << r << "," << x;
    }
}

// The number of cursor moves (ESC [ row ; column H) in a byte stream.
size_t CursorMoves(const std::string &bytes) {
  size_t moves = 0;
  for (size_t at = bytes.find(ESC + "["); at != std::string::npos; at = bytes.find(ESC + "[", at + 1)) {
    size_t end = bytes.find_first_not_of("0123456789;", at + 2);
    if (end != std::string::npos && bytes[end] == 'H' && bytes.find(';', at) < end) moves++;
  }
  return moves;
}

TEST_F(Art, PicturesInEveryMode) {
  for (int mode = 0; mode <= 4; mode++) {
    header(nullptr);
    gourlo_art(47, 4, mode);
    ExpectPicture(47, 4, [&](int r, int x) { return PumpkinCell(r, x, mode); }, "pumpkin mode " + std::to_string(mode));
    for (int month : {0, 5, 11}) {
      season_index = month;
      header(nullptr);
      seasonal_draw(27, 3, mode);
      ExpectPicture(27, 3, [&](int r, int x) { return MonthCell(month, r, x, mode); },
                    std::to_string(month) + " mode " + std::to_string(mode));
    }
    season_index = october_index;
  }
}

TEST_F(Art, MonthModeRules) {
  season_index = 0;
  // Mode 3 leaves a cell with foreground 0 alone even where it would sparkle.
  bool found = false;
  for (int r = 0; r < art_height && !found; r++)
    for (int x = 0; x < art_width && !found; x++) {
      const unsigned char *stored = seasonal_art[0] + (r * art_width + x) * month_cell_bytes;
      if ((r + x) % 9 == 0 && stored[month_cell_fg] == 0) {
        found = true;
        EXPECT_EQ(MonthCell(0, r, x, 3).foreground, 0);
      }
    }
  // Mode 4: blanks in black at row 0, columns 0, 3, 6 ...
  header(nullptr);
  seasonal_draw(47, 4, 4);
  for (int x = 0; x < art_width; x += 3) {
    EXPECT_EQ(Row(4, 47 + x, 47 + x), " ");
    EXPECT_EQ(Attribute(4, 47 + x), 0);
  }
}

// Runs of cells that share their colours go out as one text after one colour
// and one cursor call; drawing is deterministic and ends in grey on black.
TEST_F(Art, RunsAndDeterminism) {
  od_set_color(7, 0);
  Sent();
  gourlo_art(47, 4, 0);
  std::string first = Sent();
  gourlo_art(47, 4, 0);
  EXPECT_EQ(Sent(), first);

  size_t runs = 0;
  for (int r = 0; r < art_height; r++)
    for (int x = 0; x < art_width; x++) {
      Cell cell = PumpkinCell(r, x, 0);
      Cell before = x > 0 ? PumpkinCell(r, x - 1, 0) : Cell{0, -1, -1};
      if (cell.foreground != before.foreground || cell.background != before.background) runs++;
    }
  EXPECT_EQ(CursorMoves(first), runs);
  EXPECT_LT(runs, (size_t)(art_width * art_height) / 2);
  EXPECT_EQ(od_control.current_attrib, 0x07);
}

TEST_F(Art, DefeatInOctober) {
  sound_enabled = 1;
  explosion(1);
  std::string sent = Sent();
  ASSERT_EQ(sent.rfind(ESC + "[|MFT85O3L4C.P8<G.C\x0E\x0F", 0), 0u) << "the tune comes first";
  std::vector<std::string> frames;
  for (size_t at = sent.find(ESC + "[2J"); at != std::string::npos;) {
    size_t next = sent.find(ESC + "[2J", at + 1);
    frames.push_back(sent.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  ASSERT_EQ(frames.size(), 12u);
  for (size_t t = 0; t < frames.size(); t++) {
    const std::string &frame = frames[t];
    EXPECT_NE(frame.find(ESC + "[1;42HTHE ADVENTURE ENDS"), std::string::npos) << t;
    EXPECT_NE(frame.find(ESC + (t % 2 == 0 ? "[1;31m" : "[1;33m") + ESC + "[22;5HTHE PUMPKINS HAVE YOUR KEYS NOW."),
              std::string::npos)
        << t;
    // The picture's first run starts at its left edge on row 3.
    size_t picture = frame.find(ESC + "[3;");
    ASSERT_NE(picture, std::string::npos) << t;
    EXPECT_EQ(frame.substr(picture + 4, 3), t % 3 == 0 ? "28H" : "27H") << t;
  }
  // The last frame: the pumpkin dissolving at row 3, column 27, in mode 4.
  ExpectPicture(27, 3, [](int r, int x) { return PumpkinCell(r, x, 4); }, "last frame");
  EXPECT_EQ(Attribute(22, 5), 0x0E);
}

TEST_F(Art, VictoryInAnotherMonth) {
  season_index = 6;
  explosion(0);
  std::string sent = Sent();
  EXPECT_EQ(sent.find(ESC + "[|"), std::string::npos) << "no tune with the sound off";
  EXPECT_NE(sent.find("THE FINAL SEAL BREAKS!"), std::string::npos);
  EXPECT_NE(sent.find("SOMEONE GET THE MARSHMALLOWS!"), std::string::npos);
  ExpectPicture(27, 3, [](int r, int x) { return MonthCell(6, r, x, 4); }, "last frame");

  season_index = 2;
  explosion(1);
  EXPECT_NE(Sent().find("THE GUARDIAN CLAIMS YOUR SEALS."), std::string::npos);
}

TEST_F(Art, AnimationStopsWhenTheCallerIsGone) {
  sound_enabled = 1;
  HangUpAfterTyping();
  explosion(0);
  EXPECT_EQ(Sent(), ESC + "[|MFT145O4L8CDEFGAB>C\x0E\x0F");
}

}  // namespace
