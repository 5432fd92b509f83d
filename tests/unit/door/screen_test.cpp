// Screen models: the character rules, windows, clearing and block copies of
// the local and the session screen (run through one table against both),
// then what each model does on its own: framed windows and message boxes on
// the local screen; sizes, presentation and emulation of the session screen.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "door/ODScrn.h"
#include "screen_fixture.h"

using namespace std::string_literals;

namespace {

// Both models seen through one set of operations (positions 1-based).
struct Model {
  // Used as the test-name suffix by the instantiation below, so the runs show up as "local" and
  // "session".
  const char *name;
  void (*clear)();
  void (*set_boundary)(int left, int top, int right, int bottom);
  void (*set_cursor)(int column, int row);
  void (*set_scrolling)(bool on);
  void (*show)(const std::string &bytes);
  void (*clear_to_end_of_line)();
  // Returns false when the copy is refused, and the screen is then left as it was.
  bool (*copy)(int left, int top, int right, int bottom, int destination_left, int destination_top);
  void (*cursor)(int *column, int *row);  // relative to the window
  uint8_t (*character)(int column, int row);  // absolute
};

// The local buffer is always 80 columns wide with two bytes per cell, character then attribute,
// and this ignores the window. For example, (3, 2) reads byte ((2 - 1) * 80 + 3 - 1) * 2 = 164.
uint8_t LocalCharacter(int column, int row) { return pScrnBuffer[((row - 1) * 80 + column - 1) * 2]; }

// Uses the session screen's own width, so wider screens index correctly. For example, (131, 49) on
// a 132-column screen reads byte (48 * 132 + 130) * 2 = 12932.
uint8_t SessionCharacter(int column, int row) {
  return SessionScreen.pCells[((row - 1) * SessionScreen.nWidth + column - 1) * 2];
}

// The show lambda passes an explicit byte count, so a string that holds a 0 byte is shown in full
// rather than cut at it.
const Model kLocal = {
    "local",
    ODScrnClear,
    ODScrnSetBoundary,
    ODScrnSetCursorPos,
    [](bool on) { ODScrnEnableScrolling(on); },
    [](const std::string &bytes) { ODScrnDisplayBuffer(bytes.data(), (int)bytes.size()); },
    ODScrnClearToEndOfLine,
    ODScrnCopyText,
    [](int *column, int *row) {
      // The local info reports the cursor relative to the current window, matching what the
      // session side reports.
      ODScrnTextInfo info;
      ODScrnGetTextInfo(&info);
      *column = info.btCursorColumn;
      *row = info.btCursorRow;
    },
    LocalCharacter,
};

// The session scrolling switch takes an int, so the lambda turns the bool into 1 or 0.
const Model kSession = {
    "session",
    ODSessionScreenClear,
    ODSessionScreenSetBoundary,
    ODSessionScreenSetCursorPos,
    [](bool on) { ODSessionScreenEnableScrolling(on ? 1 : 0); },
    [](const std::string &bytes) { ODSessionScreenDisplayBuffer(bytes.data(), (int)bytes.size()); },
    ODSessionScreenClearToEndOfLine,
    ODSessionScreenCopyText,
    [](int *column, int *row) {
      // Zeroed first, so fields the call leaves alone read as 0 rather than garbage.
      ODSessionScreenInfo info = {};
      ODSessionScreenGetInfo(&info);
      *column = info.nCursorColumn;
      *row = info.nCursorRow;
    },
    SessionCharacter,
};

class ScreenTest : public ScreenModelTest {
 protected:
  // Reads characters only, no attributes, from absolute columns first to last inclusive on one
  // row; the default is the whole 80-column row.
  static std::string LocalRow(int row, int first = 1, int last = 80) {
    std::string text;
    for (int column = first; column <= last; column++) text += (char)LocalCharacter(column, row);
    return text;
  }
};

// Every TEST_P below runs once against the local screen and once against the session screen.
class BothModels : public ScreenTest, public testing::WithParamInterface<const Model *> {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    // Only the session run gets a session screen (80 x 25, matching the local one); the local run
    // keeps the fixture's state with none.
    if (GetParam() == &kSession) MakeSession(80, 25);
  }
  const Model &model() const { return *GetParam(); }
  // Each row r (1 to 25) filled with the letter 'a' + r - 1.
  void FillRows() const {
    model().clear();
    for (int row = 1; row <= 25; row++) {
      model().set_cursor(1, row);
      model().set_scrolling(row < 25);
      model().show(std::string(80, (char)('a' + row - 1)));
    }
    model().set_scrolling(true);
  }
  // Reads absolute cells through the model, so it sees the whole screen whatever window is set.
  std::string Row(int row) const {
    std::string text;
    for (int column = 1; column <= 80; column++) text += (char)model().character(column, row);
    return text;
  }
};

// The name generator returns the model's name, giving test names that end in "local" or "session".
INSTANTIATE_TEST_SUITE_P(Models, BothModels, testing::Values(&kLocal, &kSession),
                         [](const testing::TestParamInfo<const Model *> &info) { return info.param->name; });

TEST_P(BothModels, CharacterRules) {
  // Tab stops fall every 8 columns (9, 17, ..., 73). From column 73 the next stop would be 81, so
  // the cursor wraps to column 1 of the next row. On the last row that wrap scrolls the screen, or
  // with scrolling off the cursor stays on row 25.
  struct Case {
    const char *what;
    int column, row;
    bool scrolling;
    std::string bytes;
    int end_column, end_row;
    bool scrolled;
    int cell_column, cell_row;  // 0: no cell to check
    char cell;
  } cases[] = {
      {"tab from column 1", 1, 3, true, "\t", 9, 3, false, 0, 0, 0},
      {"tab from column 72", 72, 3, true, "\t", 73, 3, false, 0, 0, 0},
      {"tab from column 73 wraps", 73, 3, true, "\t", 1, 4, false, 0, 0, 0},
      {"tab on the last row scrolls", 75, 25, true, "\t", 1, 25, true, 0, 0, 0},
      {"tab on the last row without scrolling", 75, 25, false, "\t", 1, 25, false, 0, 0, 0},
      {"backspace at column 1", 1, 3, true, "\b", 1, 3, false, 0, 0, 0},
      {"backspace does not erase", 5, 3, true, "ab\b", 6, 3, false, 6, 3, 'b'},
      {"line feed keeps the column", 7, 3, true, "\n", 7, 4, false, 0, 0, 0},
      {"line feed on the last row scrolls", 7, 25, true, "\n", 7, 25, true, 0, 0, 0},
      {"line feed on the last row without scrolling", 7, 25, false, "\n", 7, 25, false, 0, 0, 0},
      {"carriage return keeps the row", 40, 3, true, "\r", 1, 3, false, 0, 0, 0},
      {"wrap after the last column", 80, 3, true, "x", 1, 4, false, 80, 3, 'x'},
      {"80 characters on the last row scroll once", 1, 25, true, std::string(79, 'y') + "z", 1, 25, true, 80, 24, 'z'},
      {"80 characters on the last row without scrolling", 1, 25, false, std::string(79, 'y') + "z", 1, 25, false, 80,
       25, 'z'},
      {"byte 0 is a character", 3, 3, true, "\0"s, 4, 3, false, 3, 3, '\0'},
      {"bell writes nothing", 5, 3, true, "\a", 5, 3, false, 5, 3, ' '},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a cleared screen with scrolling on, so one case's leftover text or
    // switch setting cannot leak into the next.
    model().clear();
    model().set_scrolling(true);
    model().set_cursor(1, 2);
    model().show("M");  // moves to row 1 when the window scrolls
    // Scrolling is set only after the marker is written, so the marker is always placed on row 2.
    model().set_scrolling(c.scrolling);
    model().set_cursor(c.column, c.row);
    model().show(c.bytes);
    int column, row;
    model().cursor(&column, &row);
    EXPECT_EQ(column, c.end_column);
    EXPECT_EQ(row, c.end_row);
    // One scroll moves row 2 to row 1, so finding the marker at (1, 1) shows that exactly one
    // scroll happened. For example, in the 80-character case the 'z' lands at (80, 25), the wrap
    // scrolls, and the 'z' ends up at (80, 24).
    EXPECT_EQ(model().character(1, 1) == 'M', c.scrolled);
    if (c.cell_column != 0) {
      EXPECT_EQ(model().character(c.cell_column, c.cell_row), (uint8_t)c.cell);
    }
  }
}

// Only the window's cells move. Outside it, rows keep their letters even where they share a row
// with the window.
TEST_P(BothModels, ScrollingMovesOnlyTheWindow) {
  FillRows();
  // The window spans columns 11 to 20 and rows 5 to 8, four rows in all, so the window-relative
  // cursor (1, 4) sits at absolute (11, 8), its last row.
  model().set_boundary(11, 5, 20, 8);
  model().set_cursor(1, 4);
  model().show("\n");
  // The line feed on the window's last row shifts its columns 11 to 20 up one row ('f' into row 5,
  // 'h' into row 7) and blanks them on row 8. Row 4 and columns outside 11 to 20 keep their
  // letters.
  EXPECT_EQ(Row(4), std::string(80, 'd'));
  EXPECT_EQ(Row(5), std::string(10, 'e') + std::string(10, 'f') + std::string(60, 'e'));
  EXPECT_EQ(Row(7), std::string(10, 'g') + std::string(10, 'h') + std::string(60, 'g'));
  EXPECT_EQ(Row(8), std::string(10, 'h') + std::string(10, ' ') + std::string(60, 'h'));

  // A window of one row is only blanked.
  model().set_boundary(1, 3, 80, 3);
  // Row 1 of this one-row window is absolute row 3, and a line feed there has no row to shift up,
  // so the row is just cleared.
  model().set_cursor(1, 1);
  model().show("\n");
  EXPECT_EQ(Row(2), std::string(80, 'b'));
  EXPECT_EQ(Row(3), std::string(80, ' '));
  EXPECT_EQ(Row(4), std::string(80, 'd'));
}

// An invalid window is ignored and the previous one stays. The test marks which window is active
// by writing 'Q' at the window-relative (1, 1).
TEST_P(BothModels, SettingTheWindow) {
  struct Case {
    const char *what;
    int left, top, right, bottom;
    bool taken;
  } cases[] = {
      {"left 0", 0, 1, 80, 25, false},
      {"right beyond the screen", 1, 1, 81, 25, false},
      {"bottom beyond the screen", 1, 1, 80, 26, false},
      {"inverted", 40, 1, 39, 25, false},
      {"inside the screen", 5, 6, 40, 20, true},
      {"the whole screen", 1, 1, 80, 25, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Resets to the whole screen first, so a refused case leaves the full-screen window and its
    // 'Q' lands at absolute (1, 1).
    model().set_boundary(1, 1, 80, 25);
    model().set_boundary(c.left, c.top, c.right, c.bottom);
    model().set_cursor(1, 1);
    model().show("Q");
    EXPECT_EQ(model().character(c.taken ? c.left : 1, c.taken ? c.top : 1), 'Q');
  }

  // A window narrower than the cursor pulls the cursor to its last column and row.
  model().set_boundary(1, 1, 80, 25);
  // (60, 20) does not fit in the 30 x 10 window set next, so each coordinate is clamped to the
  // window's last column and row.
  model().set_cursor(60, 20);
  model().set_boundary(1, 1, 30, 10);
  int column, row;
  model().cursor(&column, &row);
  EXPECT_EQ(column, 30);
  EXPECT_EQ(row, 10);
  // One inside the new window stays where it is, relative to the window.
  model().set_boundary(1, 1, 80, 25);
  // The new window (3, 3)-(40, 20) is 38 x 18, so (5, 6) still fits. It is kept as window-relative
  // (5, 6), which is now absolute (7, 8).
  model().set_cursor(5, 6);
  model().set_boundary(3, 3, 40, 20);
  model().cursor(&column, &row);
  EXPECT_EQ(column, 5);
  EXPECT_EQ(row, 6);
}

// Source and destination overlap in both copies. Copying in the wrong direction would smear one
// row's letter over the rest.
TEST_P(BothModels, CopyWithOverlap) {
  FillRows();
  // Down by one row over the whole screen: copied from the bottom up.
  ASSERT_TRUE(model().copy(1, 1, 80, 24, 1, 2));
  EXPECT_EQ(Row(1), std::string(80, 'a'));
  for (int row = 2; row <= 25; row++) EXPECT_EQ(Row(row), std::string(80, (char)('a' + row - 2))) << row;

  // Up by one row and right by two columns.
  FillRows();
  // Source columns 1 to 78 of rows 2 to 11 land on columns 3 to 80 of rows 1 to 10. Columns 1 and
  // 2 keep their old letters, and row 11, the source's last row, is left as it was.
  ASSERT_TRUE(model().copy(1, 2, 78, 11, 3, 1));
  EXPECT_EQ(Row(1), "aa" + std::string(78, 'b'));
  EXPECT_EQ(Row(10), "jj" + std::string(78, 'k'));
  EXPECT_EQ(Row(11), std::string(80, 'k'));

  // These are refused: zero coordinates, a right edge past 80, a bottom past 25, inverted
  // rectangles, and destinations that would run off the screen (rows 3 to 26, or columns 2 to 81).
  struct Refused {
    int left, top, right, bottom, destination_left, destination_top;
  } refused[] = {
      {1, 1, 80, 24, 1, 3},  // destination runs past the last row
      {1, 1, 80, 1, 2, 1},   // destination runs past the last column
      {0, 1, 10, 1, 1, 2},   {1, 1, 81, 1, 1, 2}, {5, 1, 4, 1, 1, 2},
      {1, 0, 10, 1, 1, 2},   {1, 5, 10, 4, 1, 2}, {1, 1, 10, 26, 1, 2},
      {1, 1, 10, 1, 0, 2},   {1, 1, 10, 1, 1, 0},
  };
  FillRows();
  for (const Refused &r : refused) {
    EXPECT_FALSE(model().copy(r.left, r.top, r.right, r.bottom, r.destination_left, r.destination_top))
        << r.left << "," << r.top << "-" << r.right << "," << r.bottom << " to " << r.destination_left << ","
        << r.destination_top;
  }
  // Every refused copy left the filled screen untouched.
  for (int row = 1; row <= 25; row++) EXPECT_EQ(Row(row), std::string(80, (char)('a' + row - 1))) << row;
}

// The two clear-to-end-of-line rules: the local screen stops short of the
// window's last column, the session screen clears through it.
TEST_P(BothModels, ClearToEndOfLine) {
  // With the cursor at column 70 of row 3, the local screen blanks columns 70 to 79 and the
  // session screen blanks 70 to 80. The cursor does not move.
  bool through_last = GetParam() == &kSession;
  FillRows();
  model().set_cursor(70, 3);
  model().clear_to_end_of_line();
  EXPECT_EQ(Row(3), std::string(69, 'c') + std::string(10, ' ') + (through_last ? " " : "c"));
  int column, row;
  model().cursor(&column, &row);
  EXPECT_EQ(column, 70);
  EXPECT_EQ(row, 3);

  // At the window's last column, the local screen blanks nothing and the session screen blanks
  // that one cell.
  model().set_cursor(80, 4);
  model().clear_to_end_of_line();
  EXPECT_EQ(Row(4), std::string(79, 'd') + (through_last ? " " : "d"));
}

// ---- Local screen ----

TEST_F(ScreenTest, LocalStartsBlankWithTheWholeScreenAsWindow) {
  // A freshly initialized local screen uses the full 80 x 25 window, attribute 0x07, the cursor at
  // (1, 1) and scrolling on.
  ODScrnTextInfo info;
  ODScrnGetTextInfo(&info);
  EXPECT_EQ(info.btLeft, 1);
  EXPECT_EQ(info.btTop, 1);
  EXPECT_EQ(info.btRight, 80);
  EXPECT_EQ(info.btBottom, 25);
  EXPECT_EQ(info.btAttribute, 0x07);
  EXPECT_EQ(info.btCursorColumn, 1);
  EXPECT_EQ(info.btCursorRow, 1);
  EXPECT_TRUE(bScrollEnabled);
  // 2000 cells make 80 x 25, each a blank with attribute 0x07.
  for (int i = 0; i < 2000; i++) {
    ASSERT_EQ(pScrnBuffer[2 * i], ' ');
    ASSERT_EQ(pScrnBuffer[2 * i + 1], 0x07);
  }
}

TEST_F(ScreenTest, LocalCursorPositionsAreBytesClampedToTheWindow) {
  struct Case {
    int column, row, end_column, end_row;
  } cases[] = {
      {90, 5, 80, 5},
      {5, 30, 5, 25},
      {0, 0, 80, 25},    // 0 counts as 256
      {257, 2, 1, 2},    // taken as a byte
      {1, 1, 1, 1},
  };
  for (const Case &c : cases) {
    // Column and row are taken as bytes, then clamped to the window's last column and row. 0
    // becomes 256 and clamps to 80 or 25, and 257 becomes 1.
    ODScrnSetCursorPos(c.column, c.row);
    ODScrnTextInfo info;
    ODScrnGetTextInfo(&info);
    EXPECT_EQ(info.btCursorColumn, c.end_column) << c.column;
    EXPECT_EQ(info.btCursorRow, c.end_row) << c.row;
  }
}

TEST_F(ScreenTest, LocalWritesTheCurrentAttribute) {
  // Characters are written with the attribute set last, and ODScrnClear fills the blanks with that
  // attribute too.
  ODScrnSetAttribute(0x1E);
  ODScrnDisplayString("A");
  EXPECT_EQ(pScrnBuffer[0], 'A');
  EXPECT_EQ(pScrnBuffer[1], 0x1E);
  ODScrnClear();
  EXPECT_EQ(pScrnBuffer[1], 0x1E);  // blanks take it too
}

TEST_F(ScreenTest, LocalGetAndPutRefuseRectanglesOutsideTheWindow) {
  uint8_t block[2 * 80 * 25];
  memset(block, 'Z', sizeof block);
  // The window (11, 6)-(30, 15) is 20 x 10. Rectangles are window-relative, so a right edge of 21,
  // a bottom of 11, zero coordinates or an inverted rectangle are refused both ways.
  ODScrnSetBoundary(11, 6, 30, 15);
  struct Case {
    int left, top, right, bottom;
  } cases[] = {{0, 1, 5, 1}, {1, 0, 5, 1}, {1, 1, 21, 1}, {1, 1, 5, 11}, {6, 1, 5, 1}, {1, 2, 5, 1}};
  for (const Case &c : cases) {
    EXPECT_FALSE(ODScrnPutText(c.left, c.top, c.right, c.bottom, block));
    EXPECT_FALSE(ODScrnGetText(c.left, c.top, c.right, c.bottom, block));
  }
  EXPECT_FALSE(ODScrnPutText(1, 1, 1, 1, nullptr));
  for (int i = 0; i < 2000; i++) ASSERT_EQ(pScrnBuffer[2 * i], ' ');

  // Inside the window, positions count from its top-left cell.
  const uint8_t cells[] = {'p', 0x1F, 'q', 0x2F, 'r', 0x3F, 's', 0x4F};
  // Cells are character and attribute pairs in row order. Window-relative (19, 9)-(20, 10) is
  // absolute columns 29 and 30 of rows 14 and 15.
  ASSERT_TRUE(ODScrnPutText(19, 9, 20, 10, cells));
  EXPECT_EQ(LocalRow(14, 29, 30), "pq");
  EXPECT_EQ(LocalRow(15, 29, 30), "rs");
  uint8_t back[8];
  ASSERT_TRUE(ODScrnGetText(19, 9, 20, 10, back));
  EXPECT_EQ(memcmp(back, cells, sizeof cells), 0);
}

TEST_F(ScreenTest, LocalPrintfShowsShortAndLongTexts) {
  // Returns the number of characters written. A 100-character text is shown in full, wrapping from
  // row 3 onto 20 cells of row 4, with column 21 still blank.
  EXPECT_EQ(ODScrnPrintf("%s=%d", "n", 42), 4);
  EXPECT_EQ(LocalRow(1, 1, 4), "n=42");
  std::string long_text(100, 'w');
  ODScrnSetCursorPos(1, 3);
  EXPECT_EQ(ODScrnPrintf("%s", long_text.c_str()), 100);
  EXPECT_EQ(LocalRow(3), std::string(80, 'w'));
  EXPECT_EQ(LocalRow(4, 1, 21), std::string(20, 'w') + " ");
}

TEST_F(ScreenTest, FramedWindowGeometryAndRestore) {
  // Fills the screen with '.' so the frame's edges can be told apart from untouched cells. Row 25
  // is written with scrolling off so nothing moves.
  for (int row = 1; row <= 25; row++) {
    ODScrnSetCursorPos(1, row);
    ODScrnEnableScrolling(row < 25);
    ODScrnDisplayString(std::string(80, '.').c_str());
  }
  uint8_t before[4000];
  memcpy(before, pScrnBuffer, sizeof before);

  // The frame covers columns 10 to 30 and rows 5 to 9, drawn in attribute 0x1F, with the title and
  // its surrounding blanks in 0x4E.
  ODScrnWindow *window = ODScrnCreateWindow(10, 5, 30, 9, 0x1F, "Hi", 0x4E);
  ASSERT_NE(window, nullptr);
  // Inner width 19; the title takes 4 with its blanks: 7 lines before, 8 after.
  std::string top = std::string("\xD6").append(7, '\xC4') + " Hi " + std::string(8, '\xC4') + "\xB7";
  EXPECT_EQ(LocalRow(5, 10, 30), top);
  // Index 9 is column 10, the top-left corner on row 5. Index 17 is column 18, the blank before
  // "Hi", and index 20 is column 21, the blank after it. Index 21 is column 22, where the frame
  // attribute resumes.
  EXPECT_EQ(pScrnBuffer[(4 * 80 + 9) * 2 + 1], 0x1F);
  EXPECT_EQ(pScrnBuffer[(4 * 80 + 17) * 2 + 1], 0x4E);   // the blank before the title
  EXPECT_EQ(pScrnBuffer[(4 * 80 + 20) * 2 + 1], 0x4E);   // the blank after it
  EXPECT_EQ(pScrnBuffer[(4 * 80 + 21) * 2 + 1], 0x1F);
  // Only the edge columns 10 and 30 carry side bytes. The inside is blanked, and columns 9 and 31
  // keep their '.'.
  for (int row = 6; row <= 8; row++) EXPECT_EQ(LocalRow(row, 9, 31), std::string(".\xBA").append(19, ' ') + "\xBA.");
  EXPECT_EQ(LocalRow(9, 10, 30), std::string("\xD3").append(19, '\xC4') + "\xBD");
  EXPECT_EQ(LocalRow(4), std::string(80, '.'));
  EXPECT_EQ(LocalRow(10), std::string(80, '.'));

  // Destroying the window puts back every byte it covered, so the buffer equals the copy taken
  // before.
  ODScrnDestroyWindow(window);
  EXPECT_EQ(memcmp(before, pScrnBuffer, sizeof before), 0);

  // Without a title the line runs the whole inner width; a title too wide for
  // the frame is cut so that the frame stays whole.
  window = ODScrnCreateWindow(1, 1, 6, 3, 0x07, "", 0x07);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(LocalRow(1, 1, 7), "\xD6\xC4\xC4\xC4\xC4\xB7.");
  ODScrnDestroyWindow(window);
  window = ODScrnCreateWindow(1, 1, 8, 3, 0x07, "TOOLONG", 0x07);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(LocalRow(1, 1, 9), "\xD6 TOOL \xB7.");
  ODScrnDestroyWindow(window);
  EXPECT_EQ(memcmp(before, pScrnBuffer, sizeof before), 0);

  // Rectangles that leave the window or leave no room for the frame draw nothing.
  ODScrnSetBoundary(1, 1, 40, 20);
  EXPECT_EQ(ODScrnCreateWindow(30, 5, 41, 9, 0x07, "", 0x07), nullptr);
  EXPECT_EQ(ODScrnCreateWindow(30, 15, 35, 21, 0x07, "", 0x07), nullptr);
  EXPECT_EQ(ODScrnCreateWindow(30, 5, 30, 9, 0x07, "", 0x07), nullptr);
  EXPECT_EQ(ODScrnCreateWindow(0, 5, 30, 9, 0x07, "", 0x07), nullptr);
  EXPECT_EQ(memcmp(before, pScrnBuffer, sizeof before), 0);
}

TEST_F(ScreenTest, MessageBoxGeometry) {
  // The message text is drawn in od_control.message_colour, while the caller's attribute 0x02 is
  // checked afterwards as restored.
  od_control.message_colour = 0x19;
  struct Case {
    std::string text;
    int left, right;
    std::string shown;
  } cases[] = {
      {"", 38, 41, ""},
      {"Closing the door now.", 28, 52, "Closing the door now."},
      {std::string(100, 'm'), 2, 78, std::string(73, 'm')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text.size());
    ODScrnClear();
    ODScrnSetAttribute(0x02);
    ODScrnSetCursorPos(7, 3);
    ODScrnWindow *box = ODScrnShowMessage(c.text.c_str(), 0);
    ASSERT_NE(box, nullptr);

    // Box widths from the table: 4 for empty text, text length plus 4 for 21 characters (25 wide),
    // and 77 at most, where the 100 characters are cut to 73. The box sits on rows 10 to 14, with
    // blank columns left of and right of its top edge.
    int width = c.right - c.left + 1;
    EXPECT_EQ(LocalRow(10, c.left - 1, c.right + 1), std::string(" \xD6").append(width - 2, '\xC4') + "\xB7 ");
    EXPECT_EQ(LocalRow(11, c.left, c.right), std::string("\xBA").append(width - 2, ' ') + "\xBA");
    EXPECT_EQ(LocalRow(12, c.left, c.right), "\xBA " + c.shown + " \xBA");
    EXPECT_EQ(LocalRow(14, c.left, c.right), std::string("\xD3").append(width - 2, '\xC4') + "\xBD");
    EXPECT_EQ(LocalRow(15), std::string(80, ' '));
    EXPECT_EQ(LocalRow(9), std::string(80, ' '));
    // Row 12, index left + 1, is column left + 2, where the first text character lands; it carries
    // the message colour.
    EXPECT_EQ(pScrnBuffer[(11 * 80 + c.left + 1) * 2 + 1], 0x19);

    // The caller's window, attribute and cursor are as they were.
    ODScrnTextInfo info;
    ODScrnGetTextInfo(&info);
    EXPECT_EQ(info.btAttribute, 0x02);
    EXPECT_EQ(info.btCursorColumn, 7);
    EXPECT_EQ(info.btCursorRow, 3);
    EXPECT_EQ(info.btRight, 80);

    // Removing the box leaves rows 10 to 14 blank again, as they were before it was shown.
    ODScrnRemoveMessage(box);
    for (int row = 10; row <= 14; row++) EXPECT_EQ(LocalRow(row), std::string(80, ' '));
  }
}

TEST_F(ScreenTest, SilentModeShowsNoMessageBox) {
  // In silent mode no box is made, null is returned, and removing a null box is accepted without
  // touching the screen.
  od_control.silent_mode = 1;
  EXPECT_EQ(ODScrnShowMessage("bye", 0), nullptr);
  ODScrnRemoveMessage(nullptr);
  for (int i = 0; i < 2000; i++) ASSERT_EQ(pScrnBuffer[2 * i], ' ');
}

// ---- Session screen ----

TEST_F(ScreenTest, SessionScreenSize) {
  // A non-zero baud gives a session screen sized from od_control, or 80 x 25 when the requested
  // size is smaller or 0. Baud 0 gives none, reporting a size of 0 x 0 with no error.
  struct Case {
    uint32_t baud;
    int width, length;
    bool available;
    int expected_width, expected_height;
  } cases[] = {
      {2400, 132, 50, true, 132, 50},
      {2400, 40, 10, true, 80, 25},
      {2400, 0, 0, true, 80, 25},
      {1, 80, 23, true, 80, 25},
      {0, 132, 50, false, 0, 0},
  };
  for (const Case &c : cases) {
    od_control.baud = c.baud;
    od_control.screen_width = (uint8_t)c.width;
    od_control.screen_length = (uint16_t)c.length;
    ODSessionScreenInitialize(80, 25);
    EXPECT_EQ(ODSessionScreenAvailable(), c.available) << c.width << "x" << c.length;
    EXPECT_EQ(ODSessionScreenError(), kODSessionErrorNone);
    EXPECT_EQ(ODSessionScreenWidth(), c.expected_width);
    EXPECT_EQ(ODSessionScreenHeight(), c.expected_height);
    // Shut down between cases so each initialization starts with no session screen.
    ODSessionScreenShutdown();
  }

  // A size of 0 is an error, cleared when creation is tried again.
  od_control.baud = 1;
  od_control.screen_width = 0;
  ODSessionScreenInitialize(0, 25);
  EXPECT_FALSE(ODSessionScreenAvailable());
  EXPECT_EQ(ODSessionScreenError(), kODSessionErrorSize);
  ODSessionScreenInitialize(80, 25);
  EXPECT_TRUE(ODSessionScreenAvailable());
  EXPECT_EQ(ODSessionScreenError(), kODSessionErrorNone);
}

TEST_F(ScreenTest, AbsentSessionScreenDoesNothing) {
  // With baud 0 there is no session screen, so every call below is a no-op or returns false.
  // Writing and presenting leave the local screen blank.
  od_control.baud = 0;
  ODSessionScreenInitialize(80, 25);
  uint8_t cells[4] = {'a', 7, 'b', 7};
  ODSessionScreenDisplayString("text");
  ODSessionScreenPresent();
  EXPECT_FALSE(ODSessionScreenPutText(1, 1, 2, 1, cells));
  EXPECT_FALSE(ODSessionScreenGetText(1, 1, 2, 1, cells));
  EXPECT_FALSE(ODSessionScreenCopyText(1, 1, 2, 1, 1, 2));
  // The -9 sentinel shows that GetInfo returns the caller's pointer without filling the struct.
  ODSessionScreenInfo info = {};
  info.nLeft = -9;
  EXPECT_EQ(ODSessionScreenGetInfo(&info), &info);
  EXPECT_EQ(info.nLeft, -9);
  ODSessionScreenBeginEmulation();
  EXPECT_FALSE(ODSessionScreenIsEmulating());
  EXPECT_EQ(LocalRow(1, 1, 4), "    ");
}

TEST_F(ScreenTest, SessionCursorAndBlocksStayInsideTheWindow) {
  // On a 132 x 50 screen, cursor coordinates clamp to 1 to 132 and 1 to 50, and negatives go to 1.
  MakeSession(132, 50);
  struct Position {
    int column, row, end_column, end_row;
  } positions[] = {{0, 0, 1, 1}, {200, 70, 132, 50}, {-5, 30, 1, 30}};
  for (const Position &p : positions) {
    ODSessionScreenSetCursorPos(p.column, p.row);
    ODSessionScreenInfo info;
    ODSessionScreenGetInfo(&info);
    EXPECT_EQ(info.nCursorColumn, p.end_column);
    EXPECT_EQ(info.nCursorRow, p.end_row);
  }

  // The window (101, 41)-(132, 50) is 32 x 10, so a right edge of 33 or a bottom of 11 is out.
  // Refused calls must not set bChanged.
  ODSessionScreenSetBoundary(101, 41, 132, 50);
  uint8_t block[2 * 40 * 20];
  memset(block, 'Z', sizeof block);
  struct Case {
    int left, top, right, bottom;
  } refused[] = {{0, 1, 5, 1}, {1, 0, 5, 1}, {1, 1, 33, 1}, {1, 1, 5, 11}, {6, 1, 5, 1}, {1, 3, 5, 2}};
  for (const Case &c : refused) {
    EXPECT_FALSE(ODSessionScreenPutText(c.left, c.top, c.right, c.bottom, block));
    EXPECT_FALSE(ODSessionScreenGetText(c.left, c.top, c.right, c.bottom, block));
  }
  EXPECT_FALSE(ODSessionScreenPutText(1, 1, 1, 1, nullptr));
  EXPECT_FALSE(SessionScreen.bChanged);

  // Window-relative (31, 9)-(32, 10) is absolute columns 131 and 132 of rows 49 and 50. The
  // changed rectangle reads 130 and 49 for these, one less than the 1-based cells.
  ASSERT_TRUE(ODSessionScreenPutText(31, 9, 32, 10, block));
  EXPECT_EQ(SessionCharacter(131, 49), 'Z');
  EXPECT_EQ(SessionCharacter(132, 50), 'Z');
  EXPECT_EQ(SessionCharacter(130, 49), ' ');
  EXPECT_EQ(SessionScreen.nChangedLeft, 130);
  EXPECT_EQ(SessionScreen.nChangedBottom, 49);
}

TEST_F(ScreenTest, PresentCopiesWhatTheLocalScreenCanShow) {
  // Only columns 1 to 80 of rows 1 to 25 reach the local screen. "abcd" shows as "ab" at columns
  // 79 and 80, and row 30 is not shown.
  MakeSession(132, 50);
  ODSessionScreenSetAttribute(0x1E);
  ODSessionScreenSetCursorPos(79, 2);
  ODSessionScreenDisplayString("abcd");  // columns 79 to 82
  ODSessionScreenSetCursorPos(1, 30);
  ODSessionScreenDisplayString("below");  // row 30: outside the local screen
  ODSessionScreenSetCursorPos(5, 7);
  // Present also passes the session attribute and cursor (5, 7) to the local screen, and clears
  // bChanged.
  ODSessionScreenPresent();

  EXPECT_EQ(LocalRow(2, 78, 80), " ab");
  EXPECT_EQ(pScrnBuffer[(1 * 80 + 78) * 2 + 1], 0x1E);
  EXPECT_FALSE(SessionScreen.bChanged);
  ODScrnTextInfo info;
  ODScrnGetTextInfo(&info);
  EXPECT_EQ(info.btAttribute, 0x1E);
  EXPECT_EQ(info.btCursorColumn, 5);
  EXPECT_EQ(info.btCursorRow, 7);

  // Text beyond column 80 changes the model only; the changed flag clears all
  // the same, and a cursor out of view leaves the local cursor where it was.
  uint8_t local_before[4000];
  memcpy(local_before, pScrnBuffer, sizeof local_before);
  ODSessionScreenSetCursorPos(90, 3);
  ODSessionScreenDisplayString("far");
  EXPECT_TRUE(SessionScreen.bChanged);
  ODSessionScreenPresent();
  EXPECT_FALSE(SessionScreen.bChanged);
  EXPECT_EQ(SessionCharacter(90, 3), 'f');
  EXPECT_EQ(memcmp(local_before, pScrnBuffer, sizeof local_before), 0);
  ODScrnGetTextInfo(&info);
  EXPECT_EQ(info.btCursorColumn, 5);
  EXPECT_EQ(info.btCursorRow, 7);
}

TEST_F(ScreenTest, EmulationRedirectsTheLocalOperations) {
  // While emulating, the ODScrn calls act on the session model. The window reports 132 x 50,
  // column 100 is accepted, and "hi" leaves the cursor at 102.
  MakeSession(132, 50);
  ODSessionScreenBeginEmulation();
  ODScrnSetCursorPos(100, 40);
  ODScrnSetAttribute(0x4F);
  ODScrnDisplayString("hi");
  ODScrnTextInfo info;
  ODScrnGetTextInfo(&info);
  EXPECT_EQ(info.btRight, 132);
  EXPECT_EQ(info.btBottom, 50);
  EXPECT_EQ(info.btCursorColumn, 102);
  EXPECT_EQ(info.btAttribute, 0x4F);
  EXPECT_EQ(SessionCharacter(100, 40), 'h');
  ODScrnSetCursorPos(1, 1);
  ODScrnDisplayString("top");
  // The local buffer stays blank until EndEmulation, which shows the session contents and brings
  // back the 80-column local window.
  ODSessionScreenPresent();  // does nothing while emulating
  EXPECT_EQ(LocalRow(1, 1, 3), "   ");

  ODSessionScreenEndEmulation();
  EXPECT_EQ(LocalRow(1, 1, 3), "top");
  ODScrnGetTextInfo(&info);
  EXPECT_EQ(info.btRight, 80);
}

}  // namespace
