// Block text calls, checked byte for byte at the caller's end of a real
// socket channel and in the screen model: the difference redraw of
// od_puttext, scrolling under AVATAR and ANSI, the 80-column save and restore
// and screen snapshots.
#include <string>
#include <vector>

#include "output_session.h"

namespace {

using BlockTest = OutputSession;

const std::string ESC = "\x1B";

// Cells of a text, all in one attribute.
std::vector<uint8_t> Cells(const std::string &text, uint8_t attribute = 0x07) {
  // Each cell is two bytes, character then attribute, the layout od_puttext and od_gettext use.
  // "hi" gives 'h', 7, 'i', 7.
  std::vector<uint8_t> cells;
  for (char character : text) {
    cells.push_back((uint8_t)character);
    cells.push_back(attribute);
  }
  return cells;
}

// An 80-column save: header, then rows of blanks in grey.
std::vector<uint8_t> Save(int column, int row, uint8_t attribute, int rows) {
  // The save is a 4-byte header of cursor column, cursor row, attribute and row count, followed by
  // 25 rows of 160 bytes, 80 cells each, for 4004 bytes in all.
  std::vector<uint8_t> save(4 + 160 * 25);
  save[0] = (uint8_t)column;
  save[1] = (uint8_t)row;
  save[2] = attribute;
  save[3] = (uint8_t)rows;
  for (size_t cell = 4; cell < save.size(); cell += 2) {
    save[cell] = ' ';
    save[cell + 1] = 0x07;
  }
  return save;
}

void SaveText(std::vector<uint8_t> &save, int row, const std::string &text) {
  // row is 1-based. Only characters are written, so the attributes stay grey.
  for (size_t i = 0; i < text.size(); i++) save[4 + (row - 1) * 160 + i * 2] = (uint8_t)text[i];
}

// Under AVATAR the limit is lower than under ANSI. Four unchanged cells between are sent again
// ("XefghY"), and five cost a move. Every case ends by moving the cursor back to where the model
// had it.
TEST_F(BlockTest, PutTextSendsOnlyChangedCellsWithTheGapRule) {
  const std::string before = "abcdefghijklmnopqrst";
  struct Case {
    bool avatar;
    std::vector<int> changed;
    std::string sent;
  } cases[] = {
      // Up to 7 unchanged cells in between are sent again under ANSI...
      {false, {3, 9}, ESC + "[2;4HXefghiY" + ESC + "[1;1H"},
      // ...8 cost a cursor move.
      {false, {3, 12}, ESC + "[2;4HX" + ESC + "[2;13HY" + ESC + "[1;1H"},
      {true, {3, 8}, "\x16\x08\x02\x04XefghY\x16\x08\x01\x01"},
      {true, {3, 9}, "\x16\x08\x02\x04X\x16\x08\x02\x0AY\x16\x08\x01\x01"},
      {false, {}, ESC + "[1;1H"},
  };
  for (const Case &c : cases) {
    od_control.avatar_mode = c.avatar;
    std::vector<uint8_t> old_cells = Cells(before);
    // This puts the old row into the model only. The expected bytes hold nothing but what
    // od_puttext sends.
    ASSERT_TRUE(ODSessionScreenPutText(1, 2, 20, 2, old_cells.data()));
    std::string after = before;
    if (!c.changed.empty()) after[c.changed[0]] = 'X';
    if (c.changed.size() > 1) after[c.changed[1]] = 'Y';
    std::vector<uint8_t> block = Cells(after);
    ASSERT_TRUE(od_puttext(1, 2, 20, 2, block.data()));
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(SessionRow(2, 20), after);
  }
}

// A space or a NUL is a blank. Two blanks whose attributes agree in the background count as
// unchanged, so 0x07 to 0x8F sends only the cursor return, while 0x07 to 0x17 sends a cell. A
// non-blank cell is sent whenever its attribute changes.
TEST_F(BlockTest, BlankCellsDifferingOnlyOutsideTheBackgroundAreNotSent) {
  struct Case {
    uint8_t old_character, old_attribute, new_character, new_attribute;
    std::string sent;
  } cases[] = {
      {' ', 0x07, ' ', 0x8F, ESC + "[1;1H"},
      {' ', 0x07, '\0', 0x0C, ESC + "[1;1H"},
      {'\0', 0x17, ' ', 0x1E, ESC + "[1;1H"},
      {'a', 0x07, 'a', 0x07, ESC + "[1;1H"},
      {' ', 0x07, ' ', 0x17, ESC + "[3;5H" + ESC + "[44m " + ESC + "[1;1H" + ESC + "[40m"},
      {'a', 0x07, 'a', 0x0F, ESC + "[3;5H" + ESC + "[1ma" + ESC + "[1;1H" + ESC + "[0;37;40m"},
  };
  for (const Case &c : cases) {
    const uint8_t old_cell[2] = {c.old_character, c.old_attribute};
    const uint8_t new_cell[2] = {c.new_character, c.new_attribute};
    ASSERT_TRUE(ODSessionScreenPutText(5, 3, 5, 3, old_cell));
    ASSERT_TRUE(od_puttext(5, 3, 5, 3, new_cell));
    EXPECT_EQ(Sent(), c.sent) << (int)c.old_attribute << " -> " << (int)c.new_attribute;
  }

  // With redraw_whole_block set, even an identical cell is sent.
  od_control.redraw_whole_block = 1;
  const uint8_t cell[2] = {'a', 0x07};
  ASSERT_TRUE(ODSessionScreenPutText(5, 3, 5, 3, cell));
  ASSERT_TRUE(od_puttext(5, 3, 5, 3, cell));
  EXPECT_EQ(Sent(), ESC + "[3;5Ha" + ESC + "[1;1H");
}

TEST_F(BlockTest, PutTextColoursCarryAcrossRowsAndTheColourIsPutBack) {
  std::vector<uint8_t> block = Cells("abc", 0x1E);
  std::vector<uint8_t> second = Cells("de", 0x1E);
  second.push_back('f');
  second.push_back(0x1F);
  block.insert(block.end(), second.begin(), second.end());
  ASSERT_TRUE(od_puttext(1, 1, 3, 2, block.data()));
  // Only the parts of the colour that change are sent. Row 2 starts without a colour code because
  // 0x1E carries over, and only the last cell needs one. Afterwards the colour returns to 0x07 in
  // both the model and od_control.
  EXPECT_EQ(Sent(), ESC + "[1;1H" + ESC + "[1;33;44mabc" + ESC + "[2;1Hde" + ESC + "[37mf" + ESC + "[1;1H" + ESC +
                        "[0;37;40m");
  EXPECT_EQ(SessionAttribute(2, 3), 0x1F);
  EXPECT_EQ(SessionScreen.btAttribute, 0x07);
  EXPECT_EQ(od_control.current_attrib, 0x07);
}

TEST_F(BlockTest, AvatarCoordinatesStopAt255) {
  MakeSessionScreen(80, 300);
  const uint8_t cell[2] = {'Z', 0x07};
  od_control.avatar_mode = 1;
  // A 300-row model has a row that no AVATAR move can reach. ANSI has no such limit and writes row
  // 300.
  EXPECT_FALSE(od_puttext(1, 300, 1, 300, cell));
  EXPECT_EQ(od_control.last_error, ERR_LIMIT);
  EXPECT_EQ(Sent(), "");
  od_control.avatar_mode = 0;
  EXPECT_TRUE(od_puttext(1, 300, 1, 300, cell));
  EXPECT_EQ(Sent(), ESC + "[300;1HZ" + ESC + "[1;1H");
}

TEST_F(BlockTest, WithoutAConnectionOnlyTheLocalScreenChanges) {
  // With baud 0 nothing is sent, yet the local screen shows "hi" at columns 3 and 4.
  od_control.baud = 0;
  MakeSessionScreen(80, 25);
  std::vector<uint8_t> block = Cells("hi");
  ASSERT_TRUE(od_puttext(3, 2, 4, 2, block.data()));
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(LocalRow(2, 5), "  hi ");
}

TEST_F(BlockTest, RefusedRectangles) {
  std::vector<uint8_t> block = Cells(std::string(100, 'q'));
  struct Case {
    int left, top, right, bottom;
    bool null_block, graphics;
    int error;
  } cases[] = {
      {0, 1, 1, 1, false, true, ERR_PARAMETER},  {1, 0, 1, 1, false, true, ERR_PARAMETER},
      {1, 1, 81, 1, false, true, ERR_PARAMETER}, {1, 1, 1, 26, false, true, ERR_PARAMETER},
      {2, 1, 1, 1, false, true, ERR_PARAMETER},  {1, 2, 1, 1, false, true, ERR_PARAMETER},
      {1, 1, 1, 1, true, true, ERR_PARAMETER},   {1, 1, 1, 1, false, false, ERR_NOGRAPHICS},
  };
  for (const Case &c : cases) {
    od_control.ansi_mode = c.graphics;
    const uint8_t *cells = c.null_block ? nullptr : block.data();
    od_control.last_error = 0;
    EXPECT_FALSE(od_puttext(c.left, c.top, c.right, c.bottom, cells));
    EXPECT_EQ(od_control.last_error, c.error);
    od_control.last_error = 0;
    uint8_t copy[200];
    EXPECT_FALSE(od_gettext(c.left, c.top, c.right, c.bottom, c.null_block ? nullptr : copy));
    EXPECT_EQ(od_control.last_error, c.error);
  }
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(SessionRow(1, 2), "  ");
}

TEST_F(BlockTest, GetTextCopiesFromTheModel) {
  od_set_attrib(0x1E);
  od_disp_str("hello");
  uint8_t copy[6];
  ASSERT_TRUE(od_gettext(2, 1, 4, 1, copy));
  // "hello" starts at column 1, so columns 2 to 4 hold "ell" in attribute 0x1E.
  EXPECT_EQ(std::vector<uint8_t>(copy, copy + 6), Cells("ell", 0x1E));
}

TEST_F(BlockTest, Scroll) {
  struct Case {
    bool avatar;
    int left, right, distance;
    uint16_t flags;
    std::string sent;
    std::string rows[3];
  } cases[] = {
      {false, 1, 80, 0, 0, "", {"A", "B", "C"}},
      // ANSI: the kept rows are redrawn one place up or down, the vacated
      // rows cleared to the end of the line or, in a narrower area, overwritten.
      {false, 1, 80, 1, 0, ESC + "[1;1HB" + ESC + "[2;1HC" + ESC + "[3;1H" + ESC + "[K" + ESC + "[20;10H", {"B", "C", ""}},
      {false, 1, 10, 1, 0, ESC + "[1;1HB" + ESC + "[2;1HC" + ESC + "[3;1H" + std::string(10, ' ') + ESC + "[20;10H",
       {"B", "C", ""}},
      {false, 1, 80, -1, 0, ESC + "[2;1HA" + ESC + "[3;1HB" + ESC + "[1;1H" + ESC + "[K" + ESC + "[20;10H", {"", "A", "B"}},
      {false, 1, 80, 5, 0,
       ESC + "[1;1H" + ESC + "[K" + ESC + "[2;1H" + ESC + "[K" + ESC + "[3;1H" + ESC + "[K" + ESC + "[20;10H",
       {"", "", ""}},
      {false, 1, 80, 1, SCROLL_NO_CLEAR, ESC + "[1;1HB" + ESC + "[2;1HC" + ESC + "[20;10H", {"B", "C", "C"}},
      // AVATAR: the terminal scrolls and blanks by itself.
      {true, 1, 80, 2, 0, std::string("\x16\x0A\x02\x01\x01\x03\x50", 7), {"C", "", ""}},
      {true, 1, 10, -1, 0, std::string("\x16\x0B\x01\x01\x01\x03\x0A", 7), {"", "A", "B"}},
      {true, 1, 80, 9, 0, std::string("\x16\x0A\x03\x01\x01\x03\x50", 7), {"", "", ""}},
  };
  // Rows 1 to 3 are seeded "A", "B" and "C", and the cursor is set to column 10, row 20. A
  // positive distance moves text up and a negative one moves it down, and a distance of 0 sends
  // nothing. A distance beyond the area blanks every row. Under SCROLL_NO_CLEAR the vacated row
  // keeps its old text. The model cursor stays at column 10, row 20 throughout.
  for (const Case &c : cases) {
    od_control.avatar_mode = c.avatar;
    for (int row = 1; row <= 3; row++) {
      std::vector<uint8_t> line = Cells(Padded(std::string(1, (char)('A' + row - 1))));
      ODSessionScreenPutText(1, row, 80, row, line.data());
    }
    ODSessionScreenSetCursorPos(10, 20);
    EXPECT_TRUE(od_scroll(c.left, 1, c.right, 3, c.distance, c.flags));
    EXPECT_EQ(Sent(), c.sent) << c.avatar << " " << c.right << " " << c.distance;
    for (int row = 1; row <= 3; row++) EXPECT_EQ(SessionRow(row), Padded(c.rows[row - 1])) << row;
    EXPECT_EQ(SessionScreen.nCursorColumn, 9);
    EXPECT_EQ(SessionScreen.nCursorRow, 19);
  }
}

TEST_F(BlockTest, AvatarScrollAtTheBottomRightMovesNothingElse) {
  od_control.avatar_mode = 1;
  // Rows 22 to 25 get W, X, Y and Z. Scrolling rows 23 to 25 sends only the AVATAR command, and
  // row 22 is left alone.
  od_set_cursor(22, 1);
  od_disp_str("W\r\nX\r\nY\r\nZ");
  Sent();
  ASSERT_TRUE(od_scroll(1, 23, 80, 25, 1, 0));
  EXPECT_EQ(Sent(), std::string("\x16\x0A\x01\x17\x01\x19\x50", 7));
  EXPECT_EQ(SessionRow(22, 2), "W ");
  EXPECT_EQ(SessionRow(23, 2), "Y ");
  EXPECT_EQ(SessionRow(24, 2), "Z ");
  EXPECT_EQ(SessionRow(25, 2), "  ");
}

TEST_F(BlockTest, ScrollRefusals) {
  // The checks run in this order: a column past 80 is a parameter error, an AVATAR row above 255
  // is ERR_LIMIT, and with neither ANSI nor AVATAR the error is ERR_NOGRAPHICS. None of them sends
  // a byte.
  EXPECT_FALSE(od_scroll(1, 1, 81, 3, 1, 0));
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
  MakeSessionScreen(80, 300);
  od_control.avatar_mode = 1;
  EXPECT_FALSE(od_scroll(1, 290, 80, 300, 1, 0));
  EXPECT_EQ(od_control.last_error, ERR_LIMIT);
  od_control.avatar_mode = 0;
  od_control.ansi_mode = 0;
  EXPECT_FALSE(od_scroll(1, 1, 80, 3, 1, 0));
  EXPECT_EQ(od_control.last_error, ERR_NOGRAPHICS);
  EXPECT_EQ(Sent(), "");
}

TEST_F(BlockTest, SaveScreenLayout) {
  od_disp_str("Hi");
  od_set_attrib(0x1E);
  od_set_cursor(2, 5);
  // The buffer is prefilled with 0xEE, so any byte the save skips would show. The header holds
  // column 5, row 2, attribute 0x1E and 25 rows. "Hi" was written in grey before the attribute
  // changed.
  std::vector<uint8_t> save(4004, 0xEE);
  ASSERT_TRUE(od_save_screen(save.data()));
  EXPECT_EQ(std::vector<uint8_t>(save.begin(), save.begin() + 8),
            (std::vector<uint8_t>{5, 2, 0x1E, 25, 'H', 0x07, 'i', 0x07}));
  EXPECT_EQ(save[4 + 160 * 24 + 158], ' ');
  EXPECT_EQ(save[4 + 160 * 24 + 159], 0x07);
}

TEST_F(BlockTest, SaveAndRestoreNeedAnEightyColumnLocalWindow) {
  std::vector<uint8_t> save = Save(1, 1, 0x07, 25);
  // Starting the boundary at column 2 leaves a 79-column window, so both save and restore are
  // refused.
  ODScrnSetBoundary(2, 1, 80, 25);
  EXPECT_FALSE(od_save_screen(save.data()));
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
  od_control.last_error = 0;
  EXPECT_FALSE(od_restore_screen(save.data()));
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
  ODScrnSetBoundary(1, 1, 80, 25);
  od_control.last_error = 0;
  EXPECT_FALSE(od_restore_screen(nullptr));
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
  EXPECT_EQ(Sent(), "");
}

TEST_F(BlockTest, RestoreScreen) {
  std::vector<uint8_t> save = Save(3, 1, 0x1E, 25);
  SaveText(save, 1, "Hi");
  struct Case {
    bool ansi, avatar;
    std::string sent;
  } cases[] = {
      {true, false,
       ESC + "[2J" + ESC + "[1;1H" + ESC + "[0;37;40m" + ESC + "[1;1HHi" + ESC + "[1;3H" + ESC + "[1;33;44m"},
      {false, true, "\x0C\x16\x01\x07\x16\x08\x01\x01Hi\x16\x08\x01\x03\x16\x01\x1E"},
  };
  // The restore clears the screen and resets the colour, then draws the non-blank cells. It moves
  // the cursor to the saved column 3, row 1 and sets the saved attribute. The junk on row 2 is
  // gone and bScrollAction is left at 1.
  for (const Case &c : cases) {
    od_control.ansi_mode = c.ansi;
    od_control.avatar_mode = c.avatar;
    od_set_attrib(0x07);
    od_set_cursor(2, 1);
    od_disp_str("junk");
    Sent();
    ASSERT_TRUE(od_restore_screen(save.data()));
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(SessionRow(1, 3), "Hi ");
    EXPECT_EQ(SessionRow(2, 4), "    ");
    EXPECT_EQ(od_control.current_attrib, 0x1E);
    EXPECT_EQ(bScrollAction, 1);
  }
}

TEST_F(BlockTest, RestoreIntoAShorterWindowSkipsTheFirstRows) {
  std::vector<uint8_t> save = Save(4, 5, 0x07, 25);
  SaveText(save, 2, "X");
  // In a 24-row window the first saved row is skipped. Save row 2 ("X") lands on row 1, and the
  // saved cursor row 5 becomes row 4.
  ODScrnSetBoundary(1, 1, 80, 24);
  ASSERT_TRUE(od_restore_screen(save.data()));
  EXPECT_EQ(Sent(), ESC + "[2J" + ESC + "[1;1H" + ESC + "[0;37;40m" + ESC + "[1;1HX" + ESC + "[4;4H");
  EXPECT_EQ(SessionRow(1, 2), "X ");
}

// A row count no save can hold would lead the restore past the buffer.
TEST_F(BlockTest, RestoreRefusesARowCountAboveTheScreen) {
  // The row count of 200 is refused before anything is sent, and the screen keeps its text.
  std::vector<uint8_t> save = Save(1, 1, 0x07, 200);
  od_disp_str("kept");
  Sent();
  EXPECT_FALSE(od_restore_screen(save.data()));
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(SessionRow(1, 4), "kept");
}

TEST_F(BlockTest, RestorePlainText) {
  od_control.ansi_mode = 0;
  // Without ANSI a form feed comes first, then rows joined by CR LF, with trailing blanks dropped.
  // The cursor row is sent only up to the cursor column, so "hello" with the cursor at column 3
  // sends "he".
  struct Case {
    int column, row;
    std::vector<std::string> rows;
    std::string sent;
  } cases[] = {
      // A full row wraps by itself; on an empty cursor row after it a space
      // and a backspace settle the cursor at the start of the row.
      {1, 3, {"ab", std::string(80, 'x')}, "\x0C" "ab\r\n" + std::string(80, 'x') + " \b"},
      {3, 1, {"hello"}, "\x0C" "he"},
      {9, 2, {"one", "two"}, "\x0C" "one\r\ntwo"},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> save = Save(c.column, c.row, 0x07, 25);
    for (size_t row = 0; row < c.rows.size(); row++) SaveText(save, (int)row + 1, c.rows[row]);
    ASSERT_TRUE(od_restore_screen(save.data()));
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(SessionScreen.nCursorRow, c.row - 1);
  }
}

TEST_F(BlockTest, SnapshotSizeAndSaveErrors) {
  // A snapshot takes 4048 bytes, and one byte fewer is refused.
  EXPECT_EQ(od_save_screen_size(), 4048u);
  std::vector<uint8_t> snapshot(4048);
  EXPECT_FALSE(od_save_screen_ex(snapshot.data(), 4047));
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
  EXPECT_TRUE(od_save_screen_ex(snapshot.data(), 4048));

  // A session screen that could not be made: no snapshot, and its error.
  for (int error : {kODSessionErrorMemory, kODSessionErrorSize}) {
    ODSessionScreenShutdown();
    nSessionScreenError = error;
    od_control.last_error = 0;
    EXPECT_EQ(od_save_screen_size(), 0u);
    EXPECT_EQ(od_control.last_error, error);
    od_control.last_error = 0;
    EXPECT_FALSE(od_save_screen_ex(snapshot.data(), 4048));
    EXPECT_EQ(od_control.last_error, error);
  }
}

// "junk" covers "Hell" of "Hello", so only those four cells are sent again, in their saved colour,
// and the cursor returns to column 10, row 3. The cells end up identical to the saved copy.
TEST_F(BlockTest, SnapshotRestoreRedrawsTheDifference) {
  od_set_attrib(0x1E);
  od_disp_str("Hello");
  od_set_attrib(0x07);
  od_set_cursor(3, 10);
  std::vector<uint8_t> snapshot(od_save_screen_size());
  ASSERT_TRUE(od_save_screen_ex(snapshot.data(), (uint32_t)snapshot.size()));
  std::vector<uint8_t> saved_cells(SessionScreen.pCells, SessionScreen.pCells + 4000);

  od_set_cursor(1, 1);
  od_disp_str("junk");
  Sent();
  ASSERT_TRUE(od_restore_screen_ex(snapshot.data(), (uint32_t)snapshot.size()));
  EXPECT_EQ(Sent(), ESC + "[1;1H" + ESC + "[1;33;44mHell" + ESC + "[1;5H" + ESC + "[0;37;40m" + ESC + "[3;10H");
  EXPECT_EQ(std::vector<uint8_t>(SessionScreen.pCells, SessionScreen.pCells + 4000), saved_cells);
  EXPECT_EQ(SessionScreen.nCursorRow, 2);
  EXPECT_EQ(SessionScreen.nCursorColumn, 9);
  EXPECT_EQ(LocalRow(1, 6), "Hello ");

  // Plain text: the rows up to the cursor are typed out again.
  od_control.ansi_mode = 0;
  Sent();
  ASSERT_TRUE(od_restore_screen_ex(snapshot.data(), (uint32_t)snapshot.size()));
  // Rows 1 to 3, up to the cursor row, are typed out again after a form feed.
  EXPECT_EQ(Sent(), "\x0C" "Hello\r\n \r\n ");
  EXPECT_EQ(std::vector<uint8_t>(SessionScreen.pCells, SessionScreen.pCells + 4000), saved_cells);
}

TEST_F(BlockTest, SnapshotRestoreRefusesABadSnapshot) {
  std::vector<uint8_t> snapshot(od_save_screen_size());
  ASSERT_TRUE(od_save_screen_ex(snapshot.data(), (uint32_t)snapshot.size()));
  od_disp_str("kept");
  Sent();
  // A length of 47 is refused. After a refusal nothing is sent and the screen keeps "kept".
  EXPECT_FALSE(od_restore_screen_ex(snapshot.data(), 47));
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
  snapshot[4] = 2;  // version
  EXPECT_FALSE(od_restore_screen_ex(snapshot.data(), (uint32_t)snapshot.size()));
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(SessionRow(1, 4), "kept");
}

}  // namespace
