// The screen toolkit at the caller's end of a real connection: the layout
// clip of put, the header band, the stage scene, gauges, prose wrapping, the
// continue prompt, handles with pipe colour codes and the ANSI music bytes.
#include <string>

#include "game_session.h"

namespace {

using Toolkit = GameSession;

// The escape byte that opens every control sequence in the expected bytes below.
const std::string ESC = "\x1B";
// The ten cells header draws at both ends of row 2, compared byte for byte as they stand.
const std::string band = "\xB0\xB1\xB2\xDB\xDB\xDB\xDB\xB2\xB1\xB0";

// The art panel's cells on the session screen: character and attribute.
std::string Panel() {
  std::string cells;
  // Rows 4 to 22 by columns 47 to 76 make 19 rows of 30 cells, so the string holds 570 character
  // and attribute pairs.
  for (int row = 4; row <= 22; row++)
    for (int column = 47; column <= 76; column++) {
      cells += GameSession::Row(row, column, column);
      cells += (char)GameSession::Attribute(row, column);
    }
  return cells;
}

// The cases bear out this clip: columns 1 to 78 on every row, and on rows 4 to 17 text starting
// before column 44 is cut after column 43. Text starting at 44 to 46 is dropped, and text starting
// at 47 runs on to 78. For example, 45 characters from column 3 on row 17 show 41, and 40 from
// column 44 on row 18 show 35.
TEST_F(Toolkit, PutKeepsClearOfTheArtPanel) {
  const std::string text45(45, 'x');
  struct Case {
    int column, row;
    std::string text;
    size_t shown;  // characters drawn from the column on
  } cases[] = {
      {44, 10, "beside the panel", 0},
      {46, 4, "x", 0},
      {43, 17, "ab", 1},
      {44, 18, std::string(40, 'y'), 35},
      {3, 17, text45, 41},
      {3, 18, text45, 45},
      {3, 4, text45, 41},
      {3, 3, text45, 45},
      {47, 10, std::string(40, 'z'), 32},
      {1, 24, std::string(80, 'w'), 78},
      {78, 1, "ab", 1},
  };
  for (const Case &c : cases) {
    od_clr_scr();
    // Reading Sent here drops the clear's bytes, so the next read holds only what put sent.
    Sent();
    put(c.column, c.row, 14, c.text.c_str());
    std::string sent = Sent();
    if (c.shown == 0) {
      EXPECT_EQ(sent, "") << c.column << "," << c.row;
      continue;
    }
    // One colour, one cursor move and one text.
    EXPECT_EQ(sent, ESC + "[1;33m" + ESC + "[" + std::to_string(c.row) + ";" + std::to_string(c.column) + "H" +
                        c.text.substr(0, c.shown))
        << c.column << "," << c.row;
    // The screen row holds the shown text from its column and blanks everywhere else.
    EXPECT_EQ(Row(c.row), Padded(std::string(c.column - 1, ' ') + c.text.substr(0, c.shown), 80));
    // Colour goes back to 7 on 0, so each case again expects the full colour sequence for 14.
    od_set_color(7, 0);
  }
}

// Column 0 or 79, row 0 or 25, and a null text each send nothing at all.
TEST_F(Toolkit, PutRefusesPlacesOffTheScreen) {
  struct Case {
    int column, row;
    const char *text;
  } cases[] = {{0, 5, "x"}, {79, 5, "x"}, {3, 0, "x"}, {3, 25, "x"}, {3, 5, nullptr}};
  for (const Case &c : cases) {
    put(c.column, c.row, 14, c.text);
    EXPECT_EQ(Sent(), "") << c.column << "," << c.row;
  }
}

TEST_F(Toolkit, HeaderTitleAndBand) {
  snprintf(bbs_name, sizeof bbs_name, "%s", "THE BASEMENT OF ETERNAL LIGHTS");  // 30 characters
  header("THE NIGHT IT BEGAN");
  // One blank, nine title letters and 31 blanks fill columns 1 to 41, so the title starts at
  // column 42.
  EXPECT_EQ(Row(1), Padded(" HUSKWRATH" + std::string(31, ' ') + "THE NIGHT IT BEGAN", 80));
  EXPECT_EQ(Attribute(1, 2), 0x0B);
  EXPECT_EQ(Attribute(1, 42), 0x0E);
  // The band, three blanks, the name cut to 20, two blanks, the band again at 37.
  EXPECT_EQ(Row(2), Padded(" " + band + "   THE BASEMENT OF ETER  " + band, 80));
  EXPECT_EQ(Attribute(2, 2), 0x08);
  EXPECT_EQ(Attribute(2, 15), 0x08);
  EXPECT_EQ(Attribute(2, 37), 0x08);

  // With season_index 0 the game title is " GOURLO - WICKERWANE". The long title is cut to its
  // first 37 characters, ending at column 78, and columns 79 and 80 stay blank.
  season_index = 0;
  snprintf(bbs_name, sizeof bbs_name, "%s", "ZULMAR ONLINE");
  header("A TITLE THAT IS MUCH TOO LONG FOR ITS PLACE ON ROW ONE");
  EXPECT_EQ(Row(1), " GOURLO - WICKERWANE" + std::string(21, ' ') + "A TITLE THAT IS MUCH TOO LONG FOR ITS" + "  ");
  // A 13-character name takes columns 15 to 27, and the second band follows two blanks later at
  // column 30, not at 37.
  EXPECT_EQ(Row(2), Padded(" " + band + "   ZULMAR ONLINE  " + band, 80));
  header(nullptr);
  EXPECT_EQ(Row(1), Padded(" GOURLO - WICKERWANE", 80));
}

TEST_F(Toolkit, HeaderBytes) {
  od_set_color(7, 0);
  Sent();
  header("WELCOME BACK");
  // Each piece is one colour change, one cursor move and its text, in the order game title, title,
  // band, name, band.
  EXPECT_EQ(Sent(), ESC + "[2J" + ESC + "[1;1H" + ESC + "[0;37;40m" +  // clear, colour sent again
                        ESC + "[1;36m" + ESC + "[1;2H" + "HUSKWRATH" +   // game title
                        ESC + "[33m" + ESC + "[1;42H" + "WELCOME BACK" + // title
                        ESC + "[30m" + ESC + "[2;2H" + band +            // band, name, band
                        ESC + "[2;15H" + "ZULMAR ONLINE" + ESC + "[2;30H" + band);
}

TEST_F(Toolkit, BarFillsFourteenCells) {
  struct Case {
    int value, filled;
  } cases[] = {{0, 0}, {7, 0}, {8, 1}, {50, 7}, {99, 13}, {100, 14}, {101, 14}, {500, 14}, {-5, 0}};
  for (const Case &c : cases) {
    header(nullptr);
    // The last argument is the fill colour: 10 leaves attribute 0x0A on each filled cell.
    bar(18, "SANITY", c.value, 10);
    // The label starts at column 3, the bracket at 13, the cells at 14 to 27 and the closing
    // bracket at 28.
    EXPECT_EQ(Row(18, 1, 28), "  SANITY    [" + std::string(c.filled, '\xDB') + std::string(14 - c.filled, '\xB0') + "]")
        << c.value;
    for (int cell = 0; cell < 14; cell++)
      EXPECT_EQ(Attribute(18, 14 + cell), cell < c.filled ? 0x0A : 0x08) << c.value << " cell " << cell;
    EXPECT_EQ(Attribute(18, 3), 0x07);
    EXPECT_EQ(Attribute(18, 13), 0x08);
    EXPECT_EQ(Attribute(18, 28), 0x08);
  }
}

TEST_F(Toolkit, BarDrawsEveryCellWithItsOwnCursorMove) {
  // The label is drawn in the colour already set, so no colour sequence comes before it.
  od_set_color(7, 0);
  Sent();
  bar(20, "STAMINA", 15, 11);
  // 15 fills two cells.
  std::string expected = ESC + "[20;3H" + "STAMINA  " + ESC + "[1;30m" + ESC + "[20;13H[" + ESC + "[36m" + ESC +
                         "[20;14H\xDB" + ESC + "[20;15H\xDB" + ESC + "[30m";
  // The twelve empty cells, columns 16 to 27, each get their own cursor move.
  for (int column = 16; column <= 27; column++) expected += ESC + "[20;" + std::to_string(column) + "H\xB0";
  expected += ESC + "[20;28H]";
  EXPECT_EQ(Sent(), expected);
}

TEST_F(Toolkit, ProseWrapsWords) {
  struct Case {
    const char *name;
    int row;
    std::string text;
    int width;
    std::vector<std::string> rows;  // rows from `row` on; the rest up to 22 stay blank
  } cases[] = {
      {"line feeds", 7, "A\n\nB", 39, {"A", "", "B"}},
      {"blanks collapse", 5, "   two   words  ", 39, {"two words"}},
      {"wrap at 39", 5,
       "The town clock stopped at midnight. Frost is growing inside the wires.", 39,
       {"The town clock stopped at midnight.", "Frost is growing inside the wires."}},
      {"a 39-character line fits", 5, std::string(33, 'a') + " bbbbb", 39, {std::string(33, 'a') + " bbbbb"}},
      {"40 wraps at 40", 5, std::string(34, 'a') + " bbbbb cc", 40, {std::string(34, 'a') + " bbbbb", "cc"}},
      {"39 wraps earlier", 5, std::string(34, 'a') + " bbbbb", 39, {std::string(34, 'a'), "bbbbb"}},
      {"long word", 5, "go " + std::string(90, 'x') + " on", 39,
       {"go", std::string(39, 'x'), std::string(39, 'x'), std::string(12, 'x') + " on"}},
      {"stops at row 20", 17, "one\ntwo\nthree\nfour\nfive\nsix", 39, {"one", "two", "three", "four"}},
      {"a word at row 21 is not drawn", 20, "one " + std::string(39, 'w') + " two", 39, {"one"}},
  };
  for (const Case &c : cases) {
    header(nullptr);
    // Width 39 cases go through prose and the width 40 cases through prose40.
    if (c.width == 39)
      prose(c.row, 14, c.text.c_str());
    else
      prose40(c.row, 14, c.text.c_str());
    for (int row = 3; row <= 22; row++) {
      // For rows above c.row the index wraps to a huge value, but the row check before it keeps it
      // unused.
      size_t index = (size_t)(row - c.row);
      std::string expected = row >= c.row && index < c.rows.size() ? c.rows[index] : "";
      EXPECT_EQ(Row(row, 1, 46), Padded("  " + expected, 46)) << c.name << ", row " << row;
    }
  }
}

// Tabs and other characters but blanks and line feeds belong to words.
TEST_F(Toolkit, ProseKeepsTabsInWords) {
  // The colour is already 14, so the expected bytes hold only the cursor move and the text.
  od_set_color(14, 0);
  Sent();
  // The two blanks collapse into one, while the tab and the carriage return are sent inside their
  // words.
  prose(5, 14, "a\tb  c\rd");
  EXPECT_EQ(Sent(), ESC + "[5;3Ha\tb c\rd");
}

TEST_F(Toolkit, ContinuePrompt) {
  struct Case {
    int adventure;
    int quit_before;
    std::string keys;
    int quit_after;
    size_t unread;  // keys left in the queue
  } cases[] = {
      {0, 0, "c", 0, 0},
      {0, 0, "xyC", 0, 0},
      {0, 0, "q", 1, 0},
      {1, 0, "\x1b", 1, 0},
      {1, 0, "aQ", 1, 0},
      {1, 1, "zC", 1, 1},  // after a Q in combat, any key returns
  };
  for (const Case &c : cases) {
    in_adventure = c.adventure;
    quit_requested = c.quit_before;
    header(nullptr);
    Type(c.keys);
    waitc();
    EXPECT_EQ(quit_requested, c.quit_after) << c.keys;
    EXPECT_EQ(Row(23), Padded(std::string("   [C] CONTINUE     [Q] ") + (c.adventure ? "BACK TO LOBBY" : "RETURN TO BBS"), 80));
    EXPECT_EQ(Attribute(23, 4), 0x07);
    std::string left;
    // Keys still queued are read off until od_get_key gives 0, so the count shows where waitc
    // stopped.
    for (char key; (key = od_get_key(false)) != 0;) left += key;
    EXPECT_EQ(left.size(), c.unread) << c.keys;
  }
}

TEST_F(Toolkit, ContinuePromptReturnsWhenTheCallerIsGone) {
  HangUpAfterTyping();
  // With the caller gone, waitc returns without setting quit_requested.
  waitc();
  EXPECT_EQ(quit_requested, 0);
}

TEST_F(Toolkit, PlainHandle) {
  struct Case {
    std::string handle, plain;
  } cases[] = {
      {"|04Dark|15Rider", "DarkRider"},
      {"|4x", "4x"},
      {"|00Zed", "00Zed"},
      {"|16Sixteen|99", "16Sixteen99"},
      {"|||", "TRAVELER"},
      {"", "TRAVELER"},
      {"|12", "TRAVELER"},
      {std::string(30, 'k'), std::string(24, 'k')},
      {"|01" + std::string(23, 'a') + "|02bc", std::string(23, 'a') + "b"},
      {"back\\slash \x01\xff~", "backslash ~"},
      // No blank at either end; blanks only are no name.
      {"|04 Ann |01", "Ann"},
      {"\\ Bo\\ ", "Bo"},
      {"|04 |01  ", "TRAVELER"},
      {std::string(23, 'a') + " b", std::string(23, 'a')},
      {"  " + std::string(24, 'c') + "d", std::string(24, 'c')},
  };
  for (const Case &c : cases) {
    make_plain_handle(c.handle.c_str());
    EXPECT_EQ(std::string(player), c.plain) << c.handle;
  }
}

TEST_F(Toolkit, RenderHandleInPipeColours) {
  header(nullptr);
  render_handle(3, 8, "|12Ann");
  EXPECT_EQ(Row(8, 1, 6), "  Ann ");
  for (int column = 3; column <= 5; column++) EXPECT_EQ(Attribute(8, column), 0x0C);

  // Lone pipes are drawn; the columns beside the art panel are skipped.
  render_handle(40, 10, "Bob|x|07Crawley");
  // The lone pipe is drawn at column 43, and the cells at columns 44 to 46 are passed over without
  // drawing. So "x" and "Cr" vanish, and "awley" starts at 47 in colour 7.
  EXPECT_EQ(Row(10, 40, 54), "Bob|   awley   ");
  EXPECT_EQ(Attribute(10, 40), 0x0F);
  EXPECT_EQ(Attribute(10, 47), 0x07);

  // The walk stops at column 75, on every row.
  render_handle(70, 20, "abcdefghij");
  // Columns 70 to 74 get "abcde", and nothing is drawn from column 75 on.
  EXPECT_EQ(Row(20, 70, 80), "abcde      ");

  Sent();
  render_handle(3, 12, "");
  EXPECT_EQ(Sent(), "");
}

TEST_F(Toolkit, RenderHandleBytesCellByCell) {
  od_set_color(7, 0);
  Sent();
  render_handle(3, 8, "|12Ab");
  // The code's colour is sent once, and then each letter has its own cursor move.
  EXPECT_EQ(Sent(), ESC + "[1;31m" + ESC + "[8;3HA" + ESC + "[8;4Hb");
}

TEST_F(Toolkit, MusicOnlyWithTheSoundSwitchOn) {
  sound_enabled = 0;
  for (int id = 0; id < song_count; id++) play_song(id);
  play_music("MFT150O4L8CDEFGAB>C");
  EXPECT_EQ(Sent(), "");

  sound_enabled = 1;
  play_song(0);
  // play_song(0) sends its note string inside the same frame that play_music uses.
  EXPECT_EQ(Sent(), ESC + "[|MFT120O3L8C.E.G.C\x0E\x0F");
  play_music(std::string(220, 'C').c_str());
  EXPECT_EQ(Sent(), ESC + "[|" + std::string(220, 'C') + "\x0E\x0F");
  // 220 notes are sent whole, while 221 notes and a null string send nothing.
  play_music(std::string(221, 'C').c_str());
  play_music(nullptr);
  EXPECT_EQ(Sent(), "");
}

TEST_F(Toolkit, SceneOfAStage) {
  // Level 2 shows as STAGE 3/8. Sanity from hp 64 fills 64*14/100 = 8 cells, and energy 100 fills
  // all 14.
  level = 2;
  hp = 64;
  energy = 100;
  score = 1230;
  coins = 17;
  keys = 2;
  clues = 3;
  scene("THE GARAGE DOOR GROANS OPEN AND SOMETHING INSIDE BREATHES.");
  EXPECT_EQ(Row(1, 42, 80), Padded("THE HAUNTED GARAGE", 39));
  // The first prose row ends with SOMETHING at column 43, and the rest wraps below it.
  EXPECT_EQ(Row(5), Padded("  THE GARAGE DOOR GROANS OPEN AND SOMETHING", 46) + Row(5, 47, 80));
  EXPECT_EQ(Attribute(5, 3), 0x07);
  EXPECT_TRUE(Shows(18, 3, "SANITY    [" + std::string(8, '\xDB') + std::string(6, '\xB0') + "]"));
  EXPECT_TRUE(Shows(20, 3, "STAMINA   [" + std::string(14, '\xDB') + "]"));
  EXPECT_EQ(Attribute(18, 14), 0x0A);
  EXPECT_EQ(Attribute(20, 14), 0x0B);
  EXPECT_EQ(Row(22, 1, 46), Padded("  STAGE 3/8 SCORE 1230 CANDY 17 KEYS 2 CLUES 3", 46));
  EXPECT_EQ(Attribute(22, 3), 0x0E);
  // The pumpkin fills the panel from row 4, column 47.
  EXPECT_EQ(Row(4, 47, 76), std::string(30, '\xDF'));

  // Season 3 gives the bar the label HEALTH and names the coins TOKENS. hp 120 is held to 14
  // cells, and level 7 shows as STAGE 8/8.
  season_index = 3;
  hp = 120;
  level = 7;
  // The row-1 title comes from places, so this copies in season 3's name for level 7.
  places[7] = seasons[3].places[7];
  scene(nullptr);
  EXPECT_EQ(Row(1, 2, 20), "GOURLO - WICKERWANE");
  EXPECT_EQ(Row(1, 42, 80), Padded(seasons[3].places[7], 39));
  EXPECT_EQ(Row(5, 1, 46), std::string(46, ' '));
  EXPECT_TRUE(Shows(18, 3, "HEALTH    [" + std::string(14, '\xDB') + "]"));
  // Row 22 is below the clip band: a long status line runs on into the panel.
  EXPECT_EQ(Row(22, 1, 47), "  STAGE 8/8 SCORE 1230 TOKENS 17 KEYS 2 CLUES 3");
}

// From stage 6 on the scene's picture is drawn in mode 2.
TEST_F(Toolkit, ScenePictureModeFollowsTheStage) {
  // Level 4 is STAGE 5 and level 5 is STAGE 6, so only level 5 expects mode 2. The art is drawn
  // again in the expected mode and must match, and then in the other mode and must differ.
  for (int stage : {4, 5}) {
    level = stage;
    scene(nullptr);
    std::string in_scene = Panel();
    gourlo_art(47, 4, stage > 4 ? 2 : 0);
    EXPECT_EQ(Panel(), in_scene) << stage;
    gourlo_art(47, 4, stage > 4 ? 0 : 2);
    EXPECT_NE(Panel(), in_scene) << stage;
  }
}

}  // namespace
