// Output and colour calls, checked byte for byte at the caller's end of a real
// socket channel and in the screen model: colour transitions in ANSI and
// AVATAR, clearing, cursor moves, repeats, od_printf with its colour escapes,
// colour words, the name normaliser, and control sequences kept intact when
// CP437 text is converted to UTF-8.
#include <cstdlib>
#include <string>

#include "output_session.h"

namespace {

using OutputTest = OutputSession;

// Checks the output and colour calls against the exact bytes the caller receives through the
// OutputSession channel, and against both screen models. Each case sets od_control, calls the door
// function and reads Sent(), which as used here returns what arrived since the previous read; a
// bare Sent() drains bytes that only set the stage. The session screen models the caller's screen,
// and pScrnBuffer holds the local one at two bytes per cell. Attributes are PC text attributes:
// bits 0 to 2 are the foreground, bit 3 is bright, bits 4 to 6 are the background and bit 7 is
// blink.
const std::string ESC = "\x1B";

TEST_F(OutputTest, ANSIColourTransitions) {
  struct Case {
    int from, to;
    bool full_colour;
    std::string sent;
  } cases[] = {
      // The own examples of the colour rules.
      {0x07, 0x0F, false, ESC + "[1m"},
      {0x0F, 0x07, false, ESC + "[0;37;40m"},
      {-1, 0x1E, false, ESC + "[0;1;33;44m"},
      {0x07, 0x8C, false, ESC + "[5;1;31m"},
      {0x1F, 0x1E, false, ESC + "[33m"},
      {0x07, 0x07, false, ""},
      // Bright or blink turned off needs a reset; only a change of colour does not.
      {0x0F, 0x06, false, ESC + "[0;33;40m"},
      {0x0F, 0x0E, false, ESC + "[33m"},
      {0x87, 0x07, false, ESC + "[0;37;40m"},
      {0x8F, 0x0F, false, ESC + "[0;1;37;40m"},
      {-1, 0x07, false, ESC + "[0;37;40m"},
      // Otherwise only what changed, in the order 5, 1, foreground, background.
      {0x07, 0x17, false, ESC + "[44m"},
      {0x07, 0x14, false, ESC + "[31;44m"},
      {0x07, 0x8F, false, ESC + "[5;1m"},
      {0x01, 0xFA, false, ESC + "[5;1;32;47m"},
      // full_colour always sends everything, also for the same colour.
      {0x07, 0x07, true, ESC + "[0;37;40m"},
      {0x07, 0x9E, true, ESC + "[0;5;1;33;44m"},
  };
  // A from of -1 marks the current colour as unknown, which always forces a reset. For example,
  // going from 0x07 to 0x8C adds blink (5) and bright (1) and changes the foreground from 7 to 4,
  // which is sent as 31 because ANSI numbers red and blue the other way round. Going from 0x1F to
  // 0x1E changes only the foreground, so just 33 is sent.
  for (const Case &c : cases) {
    od_control.current_attrib = (int16_t)c.from;
    od_control.full_colour = c.full_colour;
    od_set_attrib(c.to);
    EXPECT_EQ(Sent(), c.sent) << c.from << " -> " << c.to;
    // The control block and the session screen must both hold the new attribute, even when nothing
    // was sent.
    EXPECT_EQ(od_control.current_attrib, c.to);
    EXPECT_EQ(SessionScreen.btAttribute, c.to);
  }
}

TEST_F(OutputTest, AvatarColourTransitions) {
  // AVATAR sends the whole attribute as 0x16 0x01 followed by the byte, so any change costs three
  // bytes, even from an unknown colour. An unchanged colour sends nothing unless full_colour is
  // set.
  od_control.avatar_mode = 1;
  struct Case {
    int from, to;
    bool full_colour;
    std::string sent;
  } cases[] = {
      {0x07, 0x1E, false, "\x16\x01\x1E"},
      {-1, 0x07, false, "\x16\x01\x07"},
      {0x07, 0x07, false, ""},
      {0x07, 0x07, true, "\x16\x01\x07"},
      {0x1E, 0xCF, false, "\x16\x01\xCF"},
  };
  for (const Case &c : cases) {
    od_control.current_attrib = (int16_t)c.from;
    od_control.full_colour = c.full_colour;
    od_set_attrib(c.to);
    EXPECT_EQ(Sent(), c.sent) << c.from << " -> " << c.to;
    EXPECT_EQ(od_control.current_attrib, c.to);
    EXPECT_EQ(SessionScreen.btAttribute, c.to);
  }
}

TEST_F(OutputTest, AttributeMinusOneAndNoGraphics) {
  // A target of -1 is ignored: nothing is sent and the attribute stays 0x07.
  od_set_attrib(-1);
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(od_control.current_attrib, 0x07);

  // Two changes to the same colour: a full reset first, then nothing.
  od_control.current_attrib = -1;
  // The first call resets from the unknown colour. After that the attribute is known, so the
  // second call finds nothing to change.
  od_set_attrib(0x07);
  od_set_attrib(0x07);
  EXPECT_EQ(Sent(), ESC + "[0;37;40m");

  // Without ANSI or AVATAR a colour change fails with ERR_NOGRAPHICS and leaves the attribute as
  // it was.
  od_control.ansi_mode = 0;
  od_set_attrib(0x1E);
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(od_control.last_error, ERR_NOGRAPHICS);
  EXPECT_EQ(od_control.current_attrib, 0x07);
}

TEST_F(OutputTest, SetColorDoesNotMask) {
  // A bright background (9) lands in the blink bit: 15 | 9 x 16 = 0x9F.
  od_set_color(15, 9);
  // Going from 0x07 to 0x9F adds the blink and bright bits, keeps foreground 7 and sets background
  // 1, so "5;1;44" is sent.
  EXPECT_EQ(od_control.current_attrib, 0x9F);
  EXPECT_EQ(Sent(), ESC + "[5;1;44m");
  // Going from 0x9F to 0x14 turns blink and bright off. That needs the reset, followed by the red
  // foreground and blue background.
  od_set_color(4, 1);
  EXPECT_EQ(od_control.current_attrib, 0x14);
  EXPECT_EQ(Sent(), ESC + "[0;31;44m");
}

TEST_F(OutputTest, ClearScreen) {
  struct Case {
    bool rip, ansi, avatar, no_window_reset;
    int attribute;
    std::string sent;
  } cases[] = {
      {false, true, false, false, 0x1E, ESC + "[2J" + ESC + "[1;1H" + ESC + "[0;1;33;44m"},
      {true, true, false, false, -1, "!|*!|w0000270M12" + ESC + "[2J" + ESC + "[1;1H"},
      {true, true, false, true, -1, "!|*" + ESC + "[2J" + ESC + "[1;1H"},
      {false, false, true, false, 0x1E, "\x0C\x16\x01\x1E"},
      {false, false, false, false, -1, "\x0C"},
  };
  for (const Case &c : cases) {
    od_control.rip_mode = c.rip;
    od_control.ansi_mode = c.ansi;
    od_control.avatar_mode = c.avatar;
    od_control.rip_no_window_reset = c.no_window_reset;
    od_control.current_attrib = (int16_t)c.attribute;
    // The text written before the clear puts characters on both screens for the clear to blank,
    // and the bare Sent() then drops its bytes.
    od_disp_str("text");
    Sent();
    // In ANSI the screen is cleared and homed, then the current colour is sent again in full when
    // it is known (0x1E gives "0;1;33;44") and not at all when it is -1. AVATAR and plain text
    // clear with a form feed, and AVATAR adds the colour. The RIP cases put their own prefix
    // first, and rip_no_window_reset shortens it.
    od_clr_scr();
    EXPECT_EQ(Sent(), c.sent) << c.rip << c.ansi << c.avatar;
    EXPECT_EQ(SessionRow(1, 4), "    ");
    EXPECT_EQ(SessionScreen.nCursorColumn, 0);
    // The clear keeps the attribute and puts the cursor back in column 0.
    EXPECT_EQ(od_control.current_attrib, c.attribute);
    EXPECT_EQ(LocalRow(1, 4), "    ");
  }
}

TEST_F(OutputTest, ClearScreenRefusedOnlyWhenTheCallerAsksNotToClear) {
  // With clearing disallowed and the exit information present, the clear sends nothing. Once
  // user_attribute is 0x02 the clear goes ahead and resends the current colour 0x07 as the full
  // "0;37;40" sequence.
  od_control.clear_screen_allowed = 0;
  od_control.exitinfo_present = 1;
  od_clr_scr();
  EXPECT_EQ(Sent(), "");
  od_control.user_attribute = 0x02;
  od_clr_scr();
  EXPECT_EQ(Sent(), ESC + "[2J" + ESC + "[1;1H" + ESC + "[0;37;40m");
}

TEST_F(OutputTest, SetCursor) {
  struct Case {
    bool ansi, avatar;
    int row, column;
    std::string sent;
    int error;
  } cases[] = {
      {true, false, 25, 80, ESC + "[25;80H", 0},
      {true, false, 3, 7, ESC + "[3;7H", 0},
      {false, true, 3, 7, "\x16\x08\x03\x07", 0},
      {true, true, 12, 40, "\x16\x08\x0C\x28", 0},
      {true, false, 26, 1, "", ERR_PARAMETER},
      {true, false, 0, 5, "", ERR_PARAMETER},
      {true, false, 5, 81, "", ERR_PARAMETER},
      {true, false, 5, 0, "", ERR_PARAMETER},
      {false, false, 3, 7, "", ERR_NOGRAPHICS},
  };
  // ANSI sends "row;columnH". AVATAR sends 0x16 0x08 with the row and column as single bytes, and
  // it wins when both modes are on. Rows outside 1 to 25 or columns outside 1 to 80 are refused
  // with ERR_PARAMETER, and having neither mode gives ERR_NOGRAPHICS. A refused call leaves the
  // cursor at 1,1, where each case starts it.
  for (const Case &c : cases) {
    od_control.ansi_mode = c.ansi;
    od_control.avatar_mode = c.avatar;
    od_control.last_error = 0;
    ODSessionScreenSetCursorPos(1, 1);
    od_set_cursor(c.row, c.column);
    EXPECT_EQ(Sent(), c.sent) << c.row << "," << c.column;
    EXPECT_EQ(od_control.last_error, c.error);
    int row = 0, column = 0;
    od_get_cursor(&row, &column);
    EXPECT_EQ(row, c.error ? 1 : c.row);
    EXPECT_EQ(column, c.error ? 1 : c.column);
  }
}

TEST_F(OutputTest, AvatarCursorStopsAt255) {
  // A 300-line screen makes rows past 255 valid, so the refusal of row 256 below comes from
  // AVATAR's one-byte row, not from the screen size. ANSI writes the row in decimal and accepts
  // row 300.
  MakeSessionScreen(80, 300);
  od_control.avatar_mode = 1;
  od_set_cursor(256, 1);
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
  od_set_cursor(255, 1);
  EXPECT_EQ(Sent(), "\x16\x08\xFF\x01");

  od_control.avatar_mode = 0;
  od_set_cursor(300, 2);
  EXPECT_EQ(Sent(), ESC + "[300;2H");
}

TEST_F(OutputTest, GetCursor) {
  od_set_cursor(4, 9);
  int row = 0;
  // Either output pointer may be null on its own, but both null is refused with ERR_PARAMETER.
  od_get_cursor(&row, nullptr);
  EXPECT_EQ(row, 4);
  od_get_cursor(nullptr, nullptr);
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
}

TEST_F(OutputTest, ClearLine) {
  struct Case {
    bool ansi, avatar;
    std::string sent;
    std::string row;
  } cases[] = {
      {true, false, ESC + "[K", Padded("0123")},
      {false, true, "\x16\x07", Padded("0123")},
      // Plain text: blanks up to the last column but one, then back again.
      {false, false, "    \b\b\b\b", "0123" + std::string(71, 'x') + "    9"},
  };
  // ANSI and AVATAR clear from the cursor with one sequence. Plain text starts at column 76,
  // writes blanks over columns 76 to 79, then four backspaces return it to 76. The '9' in column
  // 80 survives and the cursor ends at column index 75; the row's 80 characters are 4 + 71 + 4 +
  // 1.
  for (const Case &c : cases) {
    od_control.ansi_mode = c.ansi;
    od_control.avatar_mode = c.avatar;
    ODSessionScreenSetCursorPos(1, 1);
    od_disp_str((std::string("0123") + std::string(75, 'x') + "9").c_str());
    // The first argument is the column and the second is the row.
    ODSessionScreenSetCursorPos(c.ansi || c.avatar ? 5 : 76, 1);
    Sent();
    od_clr_line();
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(SessionRow(1), c.row);
    EXPECT_EQ(SessionScreen.nCursorColumn, c.ansi || c.avatar ? 4 : 75);
  }
}

TEST_F(OutputTest, ClearLineOnTheLocalScreen) {
  // With baud 0 there is no session screen, so the clear works on the local screen only. From
  // column 3 the rest of row 1 is blanked, row 2 stays blank, and the cursor stays at column 3.
  od_control.baud = 0;
  MakeSessionScreen(80, 25);
  ODScrnDisplayString((std::string("ab") + std::string(78, 'x')).c_str());
  ODScrnSetCursorPos(3, 1);
  od_clr_line();
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(LocalRow(1), Padded("ab"));
  EXPECT_EQ(LocalRow(2), Padded(""));
  ODScrnTextInfo info;
  ODScrnGetTextInfo(&info);
  EXPECT_EQ(info.btCursorColumn, 3);
  EXPECT_EQ(info.btCursorRow, 1);
}

TEST_F(OutputTest, Repeat) {
  // A count of 0 sends nothing. In AVATAR the run is sent as 0x19, the character and the count,
  // and either way both screens show the five x followed by the five y.
  od_repeat('x', 0);
  EXPECT_EQ(Sent(), "");
  od_repeat('x', 5);
  EXPECT_EQ(Sent(), "xxxxx");
  od_control.avatar_mode = 1;
  od_repeat('y', 5);
  EXPECT_EQ(Sent(), "\x19y\x05");
  EXPECT_EQ(SessionRow(1, 12), "xxxxxyyyyy  ");
  EXPECT_EQ(LocalRow(1, 12), "xxxxxyyyyy  ");
}

TEST_F(OutputTest, TextCalls) {
  // Text passed to od_disp with false is sent to the caller but shown on neither screen, so "c"
  // lands in column 1 of row 2 after "ab\r\n".
  od_disp("ab\r\n", 4, true);
  od_disp("zz", 2, false);
  od_putch('c');
  od_disp_str("de");
  EXPECT_EQ(Sent(), "ab\r\nzzcde");
  EXPECT_EQ(SessionRow(1, 3), "ab ");
  EXPECT_EQ(SessionRow(2, 4), "cde ");
  EXPECT_EQ(LocalRow(2, 4), "cde ");
}

TEST_F(OutputTest, WithoutAConnectionOnlyTheLocalScreenChanges) {
  // With baud 0 no session screen exists and nothing is sent, yet text, colour, cursor moves and
  // repeats still reach the local screen.
  od_control.baud = 0;
  MakeSessionScreen(80, 25);
  ASSERT_FALSE(ODSessionScreenAvailable());
  od_disp_str("hi");
  od_set_attrib(0x1E);
  od_putch('!');
  od_set_cursor(3, 4);
  od_repeat('-', 3);
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(LocalRow(1, 4), "hi! ");
  // Each local cell is a character byte followed by its attribute, so index 5 is the attribute of
  // column 3, where '!' was drawn after the colour change.
  EXPECT_EQ(pScrnBuffer[2 * 2 + 1], 0x1E);
  EXPECT_EQ(LocalRow(3, 7), "   --- ");
}

TEST_F(OutputTest, RefusedOnceTheExitHasBegun) {
  // Once the exit has begun, each call is refused with ERR_GENERALFAILURE and od_color_config
  // returns 0. Nothing is sent and the screen stays blank.
  eODLifecycleState = kODStateExiting;
  od_disp_str("x");
  od_set_attrib(0x1E);
  od_clr_scr();
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(od_control.last_error, ERR_GENERALFAILURE);
  EXPECT_EQ(od_color_config("red"), 0);
  od_control.last_error = 0;
  od_set_color(1, 2);
  EXPECT_EQ(od_control.last_error, ERR_GENERALFAILURE);
  EXPECT_EQ(SessionRow(1, 1), " ");
}

TEST_F(OutputTest, PrintfColourEscapes) {
  struct Case {
    int from;
    const char *format;
    std::string sent;
    int attribute;
  } cases[] = {
      {0x07, "`bright red`Alert `grey`done", ESC + "[1;31mAlert " + ESC + "[0;37;40mdone", 0x07},
      {0x1E, "``x", ESC + "[0;37;40mx", 0x07},               // empty description: grey
      {0x07, "ab`red", "ab" + ESC + "[31m", 0x04},           // no closing delimiter
      {0x07, "ab`red` x`blue", "ab" + ESC + "[31m x" + ESC + "[34m", 0x01},
      {0x07, "abc`", "abc", 0x07},                           // a lone delimiter at the end
      {0x07, "x`bright white blue`", "x" + ESC + "[1;44m", 0x1F},
      {0x07, "no escapes", "no escapes", 0x07},
  };
  // Text between two colour_delimiter characters is a colour description that applies to the text
  // after it. An empty description gives grey 0x07, a missing closing delimiter makes the rest of
  // the format the description, and a delimiter at the very end is dropped. chColorCheck is back
  // to 0 after every call.
  for (const Case &c : cases) {
    od_control.current_attrib = (int16_t)c.from;
    // The extra 0 argument is not used by any of these formats.
    od_printf(c.format, 0);
    EXPECT_EQ(Sent(), c.sent) << c.format;
    EXPECT_EQ(od_control.current_attrib, c.attribute) << c.format;
    EXPECT_EQ(chColorCheck, 0);
  }
}

TEST_F(OutputTest, PrintfFormatsAndMirrorsColours) {
  // The format arguments are expanded first and the colours applied after. The session screen
  // keeps 0x07 for "n=42 " and has bright cyan 0x0B from column 6.
  od_printf("%s=%d `bright cyan`%03d", "n", 42, 7);
  EXPECT_EQ(Sent(), "n=42 " + ESC + "[1;36m007");
  EXPECT_EQ(SessionRow(1, 9), "n=42 007 ");
  EXPECT_EQ(SessionAttribute(1, 1), 0x07);
  EXPECT_EQ(SessionAttribute(1, 6), 0x0B);
}

TEST_F(OutputTest, PrintfRawAttributeCharacter) {
  // colour_char followed by a byte uses that byte as the attribute itself, so "^\x1E" switches to
  // 0x1E. A trailing colour_char with no byte after it is dropped, and with both characters set to
  // 0 the text passes through unchanged.
  od_control.colour_char = '^';
  od_printf("a^\x1E" "b^");
  EXPECT_EQ(Sent(), "a" + ESC + "[1;33;44mb");
  od_control.colour_delimiter = 0;
  od_control.colour_char = 0;
  od_printf("`red`^");
  EXPECT_EQ(Sent(), "`red`^");
}

TEST_F(OutputTest, PrintfBufferGrowsAndNeverShrinks) {
  // Freeing the buffer makes growth start from nothing. The first call allocates 512 bytes; 600
  // characters need 601 bytes with the terminator, and a later short text keeps the 601.
  free(pszWorkBuffer);
  pszWorkBuffer = nullptr;
  nWorkBufferSize = 0;
  od_printf("%s", "short");
  EXPECT_EQ(nWorkBufferSize, 512u);
  std::string long_text(600, 'w');
  od_printf("%s", long_text.c_str());
  EXPECT_EQ(nWorkBufferSize, 601u);
  od_printf("%s", "tiny");
  EXPECT_EQ(nWorkBufferSize, 601u);
  EXPECT_EQ(Sent(), "short" + long_text + "tiny");
}

TEST(ColourConfig, ColourWords) {
  // This test runs outside the fixture, so the control block and life cycle are set and restored
  // by hand. Entries 0 to 7 name colours 0 to 7, and the cases show that BROWN gives 6 and GREY
  // gives 7.
  od_control = tODControl{};
  static const char *const names[12] = {"BLACK", "BLUE", "GREEN", "CYAN",  "RED",    "MAGENTA",
                                        "YELLOW", "WHITE", "BROWN", "GREY", "BRIGHT", "FLASHING"};
  for (int i = 0; i < 12; i++) ODCopyField(od_control.colour_names[i], names[i]);
  eODLifecycleState = kODStateRunning;
  bODInitialized = 1;
  struct Case {
    const char *description;
    uint8_t attribute;
  } cases[] = {
      {"bright white blue", 0x1F},
      {"red", 0x04},
      {"flashing yellow", 0x86},
      {"bright", 0x0F},
      {"", 0x07},
      {"purple", 0x07},
      {"red green blue", 0x14},  // a third colour word replaces the background again
      {" \tRed\tGREY  ", 0x74},
      {"brown on grey", 0x76},
      {"redred", 0x07},
  };
  // The first colour word sets the foreground and each later one sets the background, so "red
  // green blue" ends as red on blue, 0x14. Words match regardless of case and are split on blanks
  // and tabs, and a word that is not a colour name, such as "on", is skipped. An empty or unknown
  // description gives 0x07, and "bright" alone gives 0x0F.
  for (const Case &c : cases) EXPECT_EQ(od_color_config(c.description), c.attribute) << c.description;
  const char *text = "green `rest";
  od_color_config(text);
  // pchColorEndPos is left at the terminator of the parsed text, past the backtick.
  EXPECT_EQ(pchColorEndPos, text + strlen(text));
  eODLifecycleState = kODStateNotStarted;
  bODInitialized = 0;
}

TEST(StringToName, Normalises) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"JOHN o'BRIEN-SMITH\r\n", "John O'brien-Smith"},
      {"", ""},
      {"mary ann.lee,jo\tkim", "Mary Ann.Lee,Jo\tKim"},
      {"bob\r", "Bob"},
      {"x\n", "X"},
  };
  // Trailing carriage returns and line feeds are cut. A letter is upper-cased at the start and
  // after a blank, tab, hyphen, full stop or comma; every other letter is lower-cased, including
  // one after an apostrophe.
  for (const Case &c : cases) {
    char name[64];
    strcpy(name, c.in);
    ODStringToName(name);
    EXPECT_STREQ(name, c.out);
  }
}

// Only text is converted to UTF-8: AVATAR parameters are numbers and colour
// attributes, and a converted one would break the sequence.
TEST_F(OutputTest, ControlSequencesSurviveUTF8Conversion) {
  // A width of 200 makes column 150 a valid cursor position. With conversion on, the AVATAR
  // parameters 0x9F, 150 (0x96), the count 200 (0xC8) and the repeated 0xDB all go out as single
  // bytes. In od_disp_str and od_printf, however, the CP437 characters 0xB0 and 0xDB become
  // three-byte UTF-8 sequences.
  MakeSessionScreen(200, 25);
  od_control.cp437_to_utf8 = 1;
  od_control.avatar_mode = 1;
  od_set_attrib(0x9F);
  EXPECT_EQ(Sent(), "\x16\x01\x9F");
  od_set_cursor(1, 150);
  EXPECT_EQ(Sent(), "\x16\x08\x01\x96");
  od_repeat('\xDB', 200);
  EXPECT_EQ(Sent(), "\x19\xDB\xC8");
  od_disp_str("\xB0" "A");
  EXPECT_EQ(Sent(), "\xE2\x96\x91" "A");
  od_printf("\xDB");
  EXPECT_EQ(Sent(), "\xE2\x96\x88");
}

TEST_F(OutputTest, StatusLineAndDTR) {
  // The status line is not supported, and DTR can only be changed on a remote connection. Dropping
  // it on a live connection succeeds and closes the caller's end.
  od_set_statusline(0);
  EXPECT_EQ(od_control.last_error, ERR_UNSUPPORTED);
  od_control.baud = 0;
  od_set_dtr(false);
  EXPECT_EQ(od_control.last_error, ERR_NOREMOTE);
  od_control.baud = 1;
  od_control.last_error = 0;
  od_set_dtr(false);  // hangs up: the caller's end sees the connection close
  EXPECT_EQ(od_control.last_error, 0);
  Sent();
  EXPECT_TRUE(caller_saw_close);
}

}  // namespace
