// Drop-file search and the text readers: each format's fixture, tables of
// its reader rules, the newest-file search and the drop-file option.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "dropfile_fixture.h"
#include "extreme_numbers.h"
#include "door/ODGraph.h"

namespace {

// Indexes of the name table.
enum { kExitinfo = 0, kDorinfo = 1, kChainTxt = 2, kSFDoors = 3, kDoorSys = 4, kCallinfo = 5, kSFMain = 6,
       // The ten named indexes are the only positions the tests pass to ReadAs or expect back from
       // Search. The SF names at 3, 6 and 9 share one reader: SFDoors reads the same content
       // through each and expects DROP_SFDOORSDAT every time.
       kSFSysop = 9, kTribbs = 10, kDoor32 = 11 };

// Line n of the file as the reader took it, line end included; empty for a
// line it did not take.
std::string AsRead(int line) {
  // The text is built from pointer and length, not read as a C string, so the result is exactly
  // what the reader recorded. That includes a '\r' before the newline, as the CR LF rule in
  // DoorSysLineRules expects.
  ODDropFileLine read = ODDropFileLineAsRead(line);
  return read.text != nullptr ? std::string(read.text, read.length) : "";
}

// One rule of a reader: the fixture with one line replaced, and what follows.
struct Rule {
  // Label added to the SCOPED_TRACE, so a failing expectation names both the fixture and the rule
  // it came from.
  const char *what;
  int line;  // 0: the fixture as it is
  // Replacement for the line, without its newline; WithLine splices it in, so "a\nb" turns one
  // line into two and "" leaves an empty line.
  std::string text;
  // Runs after the read and inspects the globals the reader filled, chiefly od_control, through
  // AsRead or directly.
  std::function<void()> check;
};

// Reader tests share CheckRules, which runs a table of one-line variations of a fixture through a
// single reader.
class ReaderTest : public DropFileTest {
 protected:
  // Each rule gets a fresh start: Reset clears od_control, the start-up state and the temporary
  // directory. The unmodified fixture is loaded, one line is swapped, and the result is written
  // under the fixture's own name. The file is read with the given name-table index, and then the
  // rule's check runs. No value from an earlier rule can leak into a later one.
  void CheckRules(int index, const char *fixture, const std::vector<Rule> &rules) {
    for (const Rule &rule : rules) {
      SCOPED_TRACE(std::string(fixture) + ": " + rule.what);
      // Without this, fields set by the previous rule would remain in the global record, and a
      // check could pass on stale values.
      Reset();
      std::string content = Fixture(fixture);
      if (rule.line != 0) content = WithLine(content, rule.line, rule.text);
      // EXPECT rather than ASSERT, so a failed read is reported and the loop still runs the check
      // and the remaining rules.
      EXPECT_TRUE(ReadAs(index, Write(fixture, content)));
      rule.check();
    }
  }
};

TEST_F(ReaderTest, Dorinfo) {
  // ASSERT because every expectation below reads fields that only a successful read fills.
  ASSERT_TRUE(ReadAs(kDorinfo, Write("dorinfo1.def", Fixture("dorinfo1.def"))));
  EXPECT_EQ(od_control.drop_file_type, DROP_DORINFO);
  EXPECT_STREQ(od_control.system_name, "THE GRAVEYARD BBS");
  EXPECT_STREQ(od_control.sysop_name, "John Sysopson");
  EXPECT_EQ(od_control.com_port, 1);
  EXPECT_EQ(od_control.baud, 38400u);
  EXPECT_TRUE(od_get_user_8bit());
  // The name is joined from the first-name line (7) and the last-name line (8) with one blank,
  // then normalised to initial capitals.
  EXPECT_STREQ(od_control.user_name, "Mary Caller");
  EXPECT_STREQ(od_control.user_location, "Salem, Ma");
  EXPECT_EQ(od_control.ansi_mode, 1);
  EXPECT_EQ(od_control.user_security, 50);
  EXPECT_EQ(od_control.minutes_left, 45);

  CheckRules(kDorinfo, "dorinfo1.def", {
      {"COM0 gives speed 1 whatever line 5 says", 4, "COM0", [] {
         EXPECT_EQ(od_control.com_port, -1);
         EXPECT_EQ(od_control.baud, 1u);
       }},
      {"last name cut to keep 16 characters", 8, "SMITHERSONSON",
       [] { EXPECT_STREQ(od_control.user_name, "Mary Smithersons"); }},
      {"empty last name adds no blank", 8, "", [] { EXPECT_STREQ(od_control.user_name, "Mary"); }},
      {"sysop first name of 18 leaves no room", 2, "ABCDEFGHIJKLMNOPQR",
       [] { EXPECT_STREQ(od_control.sysop_name, "Abcdefghijklmnopqr"); }},
      {"graphics 0 means no ANSI", 10, "0", [] { EXPECT_EQ(od_control.ansi_mode, 0); }},
      {"7-bit framing", 6, "7,E,1", [] { EXPECT_FALSE(od_get_user_8bit()); }},
      {"CR LF line ends are not part of values", 1, "NODE BBS\r", [] {
         // Only the '\r' before the newline is dropped from the value; the rest of the line is
         // taken as written.
         EXPECT_STREQ(od_control.system_name, "NODE BBS");
       }},
      {"a line over 255 characters is read whole; the next value is the next line", 1, std::string(300, 'A'), [] {
         // The 300-character line fills the system name only to 39 characters; the rest is
         // discarded rather than carried into the next field.
         EXPECT_EQ(std::string(od_control.system_name), std::string(39, 'A'));
         EXPECT_STREQ(od_control.sysop_name, "John Sysopson");
         // The recorded line keeps all 300 characters plus its newline, even though the field kept
         // only 39.
         EXPECT_EQ(AsRead(1), std::string(300, 'A') + "\n");
       }},
  });
}

TEST_F(ReaderTest, ChainTxt) {
  ASSERT_TRUE(ReadAs(kChainTxt, Write("chain.txt", Fixture("chain.txt"))));
  EXPECT_EQ(od_control.drop_file_type, DROP_CHAINTXT);
  EXPECT_EQ(od_control.user_number, 42);
  EXPECT_STREQ(od_control.user_alias, "Night Owl");
  EXPECT_STREQ(od_control.user_name, "Mary Caller");
  EXPECT_STREQ(od_control.user_callsign, "K1abc");
  EXPECT_EQ(od_control.user_sex, 'F');
  EXPECT_STREQ(od_control.user_last_call_date, "10/31/24");
  EXPECT_EQ(od_control.screen_width, 80);
  EXPECT_EQ(od_control.screen_length, 25);
  EXPECT_EQ(od_control.user_security, 30);
  EXPECT_EQ(bIsSysop, 1);
  EXPECT_EQ(bIsCoSysop, 0);
  EXPECT_EQ(od_control.ansi_mode, 1);
  EXPECT_EQ(od_control.minutes_left, 60);
  EXPECT_EQ(od_control.baud, 19200u);
  EXPECT_EQ(od_control.com_port, 1);
  EXPECT_STREQ(od_control.user_password, "Secret");
  EXPECT_TRUE(od_get_user_8bit());
  // Lines the reader does not turn into a field are still recorded as read; each such fixture line
  // reads "keptN", so any off-by-one shows at once.
  for (int line : {5, 7, 17, 18, 19, 22, 24, 25, 26, 27, 28, 29}) {
    EXPECT_EQ(AsRead(line), "kept" + std::to_string(line) + "\n");
  }
  EXPECT_EQ(AsRead(30), "8,N,1\n");
  EXPECT_EQ(AsRead(16), "3600\n");  // every line is kept, also those with a value

  // Time left is derived as seconds / 60 with C++ truncation toward zero: 119/60 = 1, 70000/60 =
  // 1166 (fits 16 bits though 70000 would not), -120/60 = -2.
  CheckRules(kChainTxt, "chain.txt", {
      {"3600 seconds are 60 minutes", 16, "3600", [] { EXPECT_EQ(od_control.minutes_left, 60); }},
      {"seconds are truncated", 16, "119", [] { EXPECT_EQ(od_control.minutes_left, 1); }},
      {"seconds are divided before anything is cut", 16, "70000", [] { EXPECT_EQ(od_control.minutes_left, 1166); }},
      {"negative seconds", 16, "-120", [] { EXPECT_EQ(od_control.minutes_left, -2); }},
      {"KB is a local login at speed 0", 20, "KB", [] { EXPECT_EQ(od_control.baud, 0u); }},
      {"alias of 35 characters fills the field", 2, std::string(35, 'a'), [] {
         // A 35-character alias fits without a cut, and the real name on the next line is
         // untouched.
         EXPECT_EQ(strlen(od_control.user_alias), 35u);
         EXPECT_STREQ(od_control.user_name, "Mary Caller");
       }},
  });
}

TEST_F(ReaderTest, DoorSysLongForm) {
  ASSERT_TRUE(ReadAs(kDoorSys, Write("door.sys", Fixture("door.sys"))));
  EXPECT_EQ(od_control.drop_file_type, DROP_DOORSYS_LONG);
  EXPECT_EQ(od_control.com_port, 0);
  EXPECT_EQ(od_control.connect_speed, 57600u);
  EXPECT_TRUE(od_get_user_8bit());
  EXPECT_EQ(od_control.node_number, 3);
  // A lock value of 1 goes with baud equal to the connect speed, the combination the "lock N" rule
  // checks.
  EXPECT_EQ(btDoorSYSLock, 1);
  EXPECT_EQ(od_control.baud, 57600u);
  EXPECT_STREQ(od_control.user_name, "Mary Caller");
  EXPECT_STREQ(od_control.user_location, "Salem, MA");
  EXPECT_STREQ(od_control.user_home_phone, "555-1234");
  EXPECT_STREQ(od_control.user_password, "SECRET");
  EXPECT_EQ(od_control.user_security, 100);
  EXPECT_EQ(od_control.user_calls, 7u);
  EXPECT_STREQ(od_control.user_last_call_date, "10/30/24");
  EXPECT_EQ(od_control.minutes_left, 60);
  EXPECT_EQ(od_control.ansi_mode, 1);
  EXPECT_EQ(od_control.rip_mode, 0);
  EXPECT_EQ(od_control.screen_length, 24);
  EXPECT_STREQ(od_control.user_expiry_date, "12/31/99");
  EXPECT_EQ(od_control.user_number, 42);
  EXPECT_EQ(od_control.user_uploads, 5u);
  EXPECT_EQ(od_control.user_downloads, 6u);
  EXPECT_EQ(od_control.user_download_kb_today, 7u);
  EXPECT_STREQ(od_control.user_birthday, "01/02/80");
  EXPECT_STREQ(od_control.sysop_name, "John Sysopson");
  EXPECT_STREQ(od_control.user_alias, "Night Owl");
  EXPECT_STREQ(od_control.event_time, "23:00");
  EXPECT_EQ(od_control.error_free_connection, 1);
  EXPECT_STREQ(od_control.user_call_time, "12:34");
  EXPECT_STREQ(od_control.user_last_call_time, "11:22");
  EXPECT_EQ(od_control.user_upload_kb, 100u);
  EXPECT_EQ(od_control.user_download_kb, 200u);
  EXPECT_STREQ(od_control.user_comment, "Likes ghosts");
  EXPECT_EQ(od_control.user_messages, 3);
  // Lines the long-form reader does not turn into fields; every one must be recorded exactly as
  // written.
  for (int line : {6, 7, 8, 9, 22, 23, 24, 27, 31, 33, 34, 39, 40, 41, 42, 43, 46, 47, 51}) {
    EXPECT_EQ(AsRead(line), "kept" + std::to_string(line) + "\n");
  }
  EXPECT_EQ(AsRead(2), "57600\n");
  EXPECT_EQ(AsRead(3), "8,N,1\n");
}

TEST_F(ReaderTest, DoorSysLineRules) {
  // With its newline, a 79-character line is 80 bytes; the rule checks it comes back unchanged.
  std::string long79(79, 'x');
  CheckRules(kDoorSys, "door.sys", {
      {"COM0: has no port and speed 1", 1, "COM0:", [] {
         EXPECT_EQ(od_control.com_port, -1);
         EXPECT_EQ(od_control.baud, 1u);
         // COM0: with nothing after the colon names no channel, so channel_method stays 0.
         EXPECT_EQ(od_control.channel_method, 0);
       }},
      {"COM0:STDIO", 1, "COM0:STDIO", [] { EXPECT_EQ(od_control.channel_method, 6); }},
      {"COM0:SOCKET7", 1, "COM0:SOCKET7", [] {
         // "SOCKET" followed by digits gives channel_method 5, sets the socket flag and takes the
         // digits as the handle; the port and speed still follow the COM0 rule.
         EXPECT_EQ(od_control.channel_method, 5);
         EXPECT_EQ(od_control.socket_flag, 1);
         EXPECT_EQ(od_control.com_handle, 7u);
         EXPECT_EQ(od_control.com_port, -1);
         EXPECT_EQ(od_control.baud, 1u);
       }},
      {"COM0:HANDLE12", 1, "COM0:HANDLE12", [] {
         // "HANDLE" followed by digits gives channel_method 3 with the same handle parsing, but
         // without the socket flag.
         EXPECT_EQ(od_control.channel_method, 3);
         EXPECT_EQ(od_control.socket_flag, 0);
         EXPECT_EQ(od_control.com_handle, 12u);
       }},
      {"COM0:SOCKET without a number", 1, "COM0:SOCKET", [] {
         // Without digits the text names nothing, so channel, flag and handle all stay at their
         // reset values.
         EXPECT_EQ(od_control.channel_method, 0);
         EXPECT_EQ(od_control.socket_flag, 0);
         EXPECT_EQ(od_control.com_handle, 0u);
       }},
      {"lock N takes the connect speed", 5, "N", [] {
         EXPECT_EQ(btDoorSYSLock, 1);
         EXPECT_EQ(od_control.baud, 57600u);
       }},
      {"lock n is upper-cased first", 5, "n", [] { EXPECT_EQ(btDoorSYSLock, 1); }},
      {"lock Y is 19200", 5, "Y", [] {
         EXPECT_EQ(btDoorSYSLock, 2);
         EXPECT_EQ(od_control.baud, 19200u);
       }},
      {"a number is the speed", 5, "38400", [] {
         EXPECT_EQ(btDoorSYSLock, 0);
         EXPECT_EQ(od_control.baud, 38400u);
       }},
      {"graphics rip", 20, "rip", [] {
         // RIP implies ANSI, so both flags are set.
         EXPECT_EQ(od_control.ansi_mode, 1);
         EXPECT_EQ(od_control.rip_mode, 1);
       }},
      {"graphics NG", 20, "NG", [] {
         // NG clears both graphics flags.
         EXPECT_EQ(od_control.ansi_mode, 0);
         EXPECT_EQ(od_control.rip_mode, 0);
       }},
      {"line 23 of 79 characters is kept whole", 23, long79, [long79] { EXPECT_EQ(AsRead(23), long79 + "\n"); }},
      {"line 23 of 300 characters is one line", 23, std::string(300, 'y'), [] {
         EXPECT_EQ(AsRead(23), std::string(300, 'y') + "\n");
         EXPECT_EQ(AsRead(24), "kept24\n");
         EXPECT_STREQ(od_control.user_expiry_date, "12/31/99");
       }},
      {"lines with a comma before line 24 are passed over", 24, "a,b\nc,d\nkept24", [] {
         EXPECT_EQ(AsRead(24), "kept24\n");
         EXPECT_STREQ(od_control.user_expiry_date, "12/31/99");
         EXPECT_EQ(od_control.drop_file_type, DROP_DOORSYS_LONG);
       }},
      {"a long line without a value is one line", 6, std::string(85, 'z'), [] {
         EXPECT_EQ(AsRead(6), std::string(85, 'z') + "\n");
         EXPECT_EQ(AsRead(7), "kept7\n");
       }},
      {"a kept CR LF line keeps its ending", 6, "kept6\r",
       [] { EXPECT_EQ(AsRead(6), "kept6\r\n"); }},
  });
}

TEST_F(ReaderTest, DoorSysLengthDecidesTheForm) {
  // One row per file length: whether the read succeeds, the type it reports, and the alias it
  // should leave.
  struct Case {
    int lines;
    bool read;
    int type;
    const char *alias;
  } cases[] = {
      {30, false, DROP_NONE, ""},
      {31, true, DROP_DOORSYS, ""},
      {35, true, DROP_DOORSYS, ""},
      {36, true, DROP_DOORSYS, "Night Owl"},
      {51, true, DROP_DOORSYS, "Night Owl"},
      {52, true, DROP_DOORSYS_LONG, "Night Owl"},
  };
  // Each pass truncates the full fixture to its first `lines` lines. Under 31 lines the file is
  // refused; 31 to 51 is the plain form; 52 lines or more is the long form. The alias and birthday
  // are filled only once the file reaches 36 lines.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lines);
    Reset();
    EXPECT_EQ(ReadAs(kDoorSys, Write("door.sys", FirstLines(Fixture("door.sys"), c.lines))), c.read);
    EXPECT_EQ(od_control.drop_file_type, c.type);
    EXPECT_STREQ(od_control.user_alias, c.alias);
    // The birthday follows the alias rule: empty below 36 lines, "01/02/80" from 36 lines on.
    EXPECT_STREQ(od_control.user_birthday, c.lines >= 36 ? "01/02/80" : "");
  }
}

TEST_F(ReaderTest, DoorSysShortForm) {
  ASSERT_TRUE(ReadAs(kDoorSys, Write("door.sys", Fixture("door-short.sys"))));
  EXPECT_EQ(od_control.drop_file_type, DROP_DOORSYS_NOCOM);
  EXPECT_STREQ(od_control.user_name, "Mary Caller");
  EXPECT_EQ(od_control.com_port, 1);
  EXPECT_EQ(od_control.baud, 9600u);
  EXPECT_EQ(od_control.minutes_left, 30);
  EXPECT_EQ(od_control.ansi_mode, 1);

  CheckRules(kDoorSys, "door-short.sys", {
      {"port 0 is a local session at speed 1", 2, "0", [] {
         EXPECT_EQ(od_control.com_port, -1);
         EXPECT_EQ(od_control.baud, 1u);
       }},
      {"mono", 5, "M", [] { EXPECT_EQ(od_control.ansi_mode, 0); }},
  });
}

// Line 1 "COMn:" is always the long form; "COM" and digits without the
// colon, as WWIV writes it, only in a file of at least 31 lines.
TEST_F(ReaderTest, DoorSysComLineDecidesTheForm) {
  // One row per first line and file length, with the read result and type they should give.
  struct Case {
    const char *line1;
    int lines;
    bool read;
    int type;
  } cases[] = {
      {"COM1", 52, true, DROP_DOORSYS_LONG},     {"COM1\r", 52, true, DROP_DOORSYS_LONG},
      {"COM10:", 52, true, DROP_DOORSYS_LONG},   {"COM10", 31, true, DROP_DOORSYS},
      {"COM1", 30, true, DROP_DOORSYS_NOCOM},    {"COM1:", 30, false, DROP_NONE},
      {"COM1X", 52, true, DROP_DOORSYS_NOCOM},   {"COM", 52, true, DROP_DOORSYS_NOCOM},
      {"COM1 Tester", 52, true, DROP_DOORSYS_NOCOM},
  };
  // In the table: "COM1:" at 30 lines is refused, while "COM1" at 30 lines is read as the short
  // form. "COM1X", "COM" and "COM1 Tester" never count as a COM line, so even 52 lines are read
  // short.
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.line1) + ", " + std::to_string(c.lines) + " lines");
    Reset();
    std::string content = FirstLines(WithLine(Fixture("door.sys"), 1, c.line1), c.lines);
    EXPECT_EQ(ReadAs(kDoorSys, Write("door.sys", content)), c.read);
    EXPECT_EQ(od_control.drop_file_type, c.type);
    if (c.type == DROP_DOORSYS_LONG) {
      EXPECT_EQ(od_control.com_port, 0);
      EXPECT_STREQ(od_control.user_name, "Mary Caller");
      EXPECT_EQ(od_control.user_messages, 3u);
    }
  }
}

TEST_F(ReaderTest, SFDoors) {
  // The three SF indexes share one reader, checked here through a neutral file name.
  for (int index : {kSFDoors, kSFMain, kSFSysop}) {
    Reset();
    ASSERT_TRUE(ReadAs(index, Write("sf.dat", Fixture("sfdoors.dat"))));
    EXPECT_EQ(od_control.drop_file_type, DROP_SFDOORSDAT);
  }
  Reset();
  ASSERT_TRUE(ReadAs(kSFDoors, Write("sfdoors.dat", Fixture("sfdoors.dat"))));
  EXPECT_EQ(od_control.user_number, 42);
  EXPECT_STREQ(od_control.user_name, "Mary Caller");
  EXPECT_STREQ(od_control.user_password, "Secret");
  EXPECT_EQ(od_control.baud, 38400u);
  EXPECT_EQ(od_control.com_port, 1);
  EXPECT_EQ(od_control.minutes_left, 45);
  EXPECT_EQ(od_control.ansi_mode, 1);
  EXPECT_EQ(od_control.user_security, 30);
  EXPECT_EQ(od_control.user_uploads, 5u);
  EXPECT_EQ(od_control.user_downloads, 6u);
  EXPECT_STREQ(od_control.user_call_time, "12:34");
  EXPECT_EQ(od_control.sysop_next, 0);
  EXPECT_EQ(od_control.error_free_connection, 1);
  EXPECT_EQ(od_control.sfdoors_fields.value[0], 1000);
  EXPECT_EQ(od_control.sfdoors_fields.value[1], 2000);
  EXPECT_EQ(od_control.node_number, 3);
  EXPECT_EQ(od_control.user_download_kb_today, 10u);
  EXPECT_EQ(od_control.user_upload_kb, 20u);
  EXPECT_EQ(od_control.user_download_kb, 30u);
  EXPECT_STREQ(od_control.user_home_phone, "555-1234");
  EXPECT_STREQ(od_control.user_location, "Salem, Ma");
  EXPECT_EQ(od_control.rip_mode, 1);
  EXPECT_EQ(od_control.user_wants_chat, 0);
  EXPECT_EQ(od_control.port_irq, 4);
  EXPECT_EQ(od_control.com_port_address, 1016);
  for (int line : {4, 8, 9, 14, 16, 18, 19, 20, 25, 26, 27, 33, 36, 39}) {
    EXPECT_EQ(AsRead(line), "kept" + std::to_string(line) + "\n");
  }
  EXPECT_EQ(AsRead(15), "754\n");

  // The call time is clamped to 0..5999 minutes before formatting: 1439 → 23:59, 6500 → 5999 →
  // 99:59, -5 → 0 → 00:00.
  CheckRules(kSFDoors, "sfdoors.dat", {
      {"1439 minutes", 15, "1439", [] { EXPECT_STREQ(od_control.user_call_time, "23:59"); }},
      {"6500 minutes are held at 99:59", 15, "6500", [] { EXPECT_STREQ(od_control.user_call_time, "99:59"); }},
      {"negative minutes are 00:00", 15, "-5", [] { EXPECT_STREQ(od_control.user_call_time, "00:00"); }},
      {"ANSI from lower-case true", 10, "true", [] { EXPECT_EQ(od_control.ansi_mode, 1); }},
      {"ANSI false", 10, "FALSE", [] { EXPECT_EQ(od_control.ansi_mode, 0); }},
  });

  // Lines 33 to 39 are optional: missing kept lines are empty, flags unchanged.
  Reset();
  // Preset to 1 so that, with the optional lines absent, an unchanged 1 shows the reader did not
  // touch it.
  od_control.rip_mode = 1;
  // 32 lines is the shortest file the SF reader accepts (see
  // EveryReaderGivesUpWithoutItsLastRequiredLine).
  ASSERT_TRUE(ReadAs(kSFDoors, Write("sfdoors.dat", FirstLines(Fixture("sfdoors.dat"), 32))));
  EXPECT_EQ(od_control.drop_file_type, DROP_SFDOORSDAT);
  EXPECT_EQ(AsRead(33), "");
  EXPECT_EQ(AsRead(39), "");
  EXPECT_EQ(od_control.rip_mode, 1);
  EXPECT_EQ(od_control.port_irq, 0);
}

TEST_F(ReaderTest, Callinfo) {
  ASSERT_TRUE(ReadAs(kCallinfo, Write("callinfo.bbs", Fixture("callinfo.bbs"))));
  EXPECT_EQ(od_control.drop_file_type, DROP_CALLINFO);
  EXPECT_STREQ(od_control.user_name, "Mary Caller");
  EXPECT_STREQ(od_control.user_location, "Salem, Ma");
  EXPECT_EQ(od_control.user_security, 30);
  EXPECT_EQ(od_control.minutes_left, 45);
  EXPECT_EQ(od_control.ansi_mode, 1);
  EXPECT_STREQ(od_control.user_password, "Secret");
  EXPECT_STREQ(od_control.user_home_phone, "555-1234");
  EXPECT_EQ(od_control.screen_length, 24);
  EXPECT_EQ(od_control.com_port, 1);
  EXPECT_EQ(od_control.baud, 9600u);
  CheckRules(kCallinfo, "callinfo.bbs", {
      {"mono", 6, "MONO", [] { EXPECT_EQ(od_control.ansi_mode, 0); }},
  });
}

TEST_F(ReaderTest, Tribbs) {
  ASSERT_TRUE(ReadAs(kTribbs, Write("tribbs.sys", Fixture("tribbs.sys"))));
  EXPECT_EQ(od_control.drop_file_type, DROP_TRIBBSSYS);
  EXPECT_EQ(od_control.user_number, 42);
  EXPECT_STREQ(od_control.user_name, "Mary Caller");
  EXPECT_STREQ(od_control.user_password, "Secret");
  EXPECT_EQ(od_control.user_security, 30);
  EXPECT_EQ(od_control.user_tribbs_flag, 1);
  EXPECT_EQ(od_control.ansi_mode, 1);
  EXPECT_EQ(od_control.minutes_left, 45);
  EXPECT_STREQ(od_control.user_home_phone, "555-1234");
  EXPECT_STREQ(od_control.user_location, "Salem, Ma");
  // The birthday is stored with '-' in place of '/', here "12-31-99".
  EXPECT_STREQ(od_control.user_birthday, "12-31-99");
  EXPECT_EQ(od_control.node_number, 3);
  EXPECT_EQ(od_control.com_port, 1);
  EXPECT_EQ(od_control.connect_speed, 28800u);
  EXPECT_EQ(od_control.baud, 28800u);
  EXPECT_EQ(od_control.com_flow_control, 1);
  EXPECT_EQ(od_control.error_free_connection, 0);
  EXPECT_STREQ(od_control.system_name, "The Graveyard");
  EXPECT_STREQ(od_control.sysop_name, "John Sysopson");
  EXPECT_STREQ(od_control.user_alias, "Night Owl");
  EXPECT_EQ(od_control.rip_mode, 0);

  CheckRules(kTribbs, "tribbs.sys", {
      {"birthday with slashes", 10, "01/02/80", [] { EXPECT_STREQ(od_control.user_birthday, "01-02-80"); }},
      {"short birthday: only separators that exist", 10, "12/31", [] {
         // Only the separators present are replaced, so "12/31" becomes "12-31" and "12" stays as
         // it is.
         EXPECT_STREQ(od_control.user_birthday, "12-31");
       }},
      {"two-character birthday stays as it is", 10, "12", [] { EXPECT_STREQ(od_control.user_birthday, "12"); }},
      {"empty birthday", 10, "", [] { EXPECT_STREQ(od_control.user_birthday, ""); }},
      {"no port: connect speed 0 and line speed from line 14", 12, "0", [] {
         EXPECT_EQ(od_control.com_port, -1);
         EXPECT_EQ(od_control.connect_speed, 0u);
         EXPECT_EQ(od_control.baud, 0u);
       }},
      {"line speed given", 14, "9600", [] { EXPECT_EQ(od_control.baud, 9600u); }},
      {"no flow control", 15, "N", [] { EXPECT_EQ(od_control.com_flow_control, 2); }},
      {"flags test the first character as it is", 5, "yes", [] { EXPECT_EQ(od_control.user_tribbs_flag, 0); }},
      {"password is not normalised", 3, "sEcReT", [] { EXPECT_STREQ(od_control.user_password, "sEcReT"); }},
  });

  // The documented format ends after the sysop line, and some hosts leave out
  // only the RIP line: without them the caller has no alias and no RIP.
  for (int lines : {18, 19}) {
    // With 18 lines the file ends after the sysop name; with 19 it also has the alias but not the
    // RIP line.
    SCOPED_TRACE(lines);
    Reset();
    // A preset alias and RIP flag show the reader clears both when their lines are absent, not
    // just leaves them alone.
    strcpy(od_control.user_alias, "Handle");
    od_control.rip_mode = 1;
    ASSERT_TRUE(ReadAs(kTribbs, Write("tribbs.sys", FirstLines(WithLine(Fixture("tribbs.sys"), 20, "Y"), lines))));
    EXPECT_EQ(od_control.drop_file_type, DROP_TRIBBSSYS);
    EXPECT_STREQ(od_control.sysop_name, "John Sysopson");
    EXPECT_STREQ(od_control.user_alias, lines == 19 ? "Night Owl" : "");
    EXPECT_EQ(od_control.rip_mode, 0);
  }
}

TEST_F(ReaderTest, Door32) {
  ASSERT_TRUE(ReadAs(kDoor32, Write("door32.sys", Fixture("door32.sys"))));
  EXPECT_EQ(od_control.drop_file_type, DROP_DOOR32SYS);
  // The fixture's comm type 2 with handle 7 sets both the socket flag and the telnet flag.
  EXPECT_EQ(od_control.socket_flag, 1);
  EXPECT_EQ(bTelnetSocket, 1);
  EXPECT_EQ(od_control.local_mode, 0);
  EXPECT_EQ(od_control.com_handle, 7u);
  EXPECT_EQ(od_control.baud, 38400u);
  EXPECT_EQ(od_control.user_number, 42);
  EXPECT_STREQ(od_control.user_name, "Mary Caller");
  EXPECT_STREQ(od_control.user_alias, "Night Owl");
  EXPECT_EQ(od_control.user_security, 30);
  EXPECT_EQ(od_control.minutes_left, 45);
  EXPECT_EQ(od_control.ansi_mode, 1);
  EXPECT_EQ(od_control.node_number, 3);

  CheckRules(kDoor32, "door32.sys", {
      {"comm type 1 sets only the handle", 1, "1", [] {
         // Comm type 1 keeps the handle but sets neither socket flag, and it is not local.
         EXPECT_EQ(od_control.local_mode, 0);
         EXPECT_EQ(od_control.socket_flag, 0);
         EXPECT_EQ(bTelnetSocket, 0);
         EXPECT_EQ(od_control.com_handle, 7u);
       }},
      {"emulation 0 is plain", 10, "0", [] { EXPECT_EQ(od_control.ansi_mode, 0); }},
      {"emulation 2 is AVATAR over ANSI", 10, "2", [] {
         // Emulation 2 sets AVATAR on top of ANSI; 3 sets RIP on top of ANSI.
         EXPECT_EQ(od_control.ansi_mode, 1);
         EXPECT_EQ(od_control.avatar_mode, 1);
       }},
      {"emulation 3 is RIP over ANSI", 10, "3", [] {
         EXPECT_EQ(od_control.ansi_mode, 1);
         EXPECT_EQ(od_control.rip_mode, 1);
       }},
  });
  Reset();
  od_control.com_port = -1;  // no port on the command line
  ASSERT_TRUE(ReadAs(kDoor32, Write("door32.sys", Fixture("door32.sys"))));
  EXPECT_EQ(od_control.baud, 1u);
}

// Comm type and handle as hosts write them: what the channel then opens.
// Standard input is /dev/null here, not a socket.
TEST_F(ReaderTest, Door32Connections) {
  // Standard input is redirected to /dev/null and restored after the loop, so every case that
  // probes it sees a non-socket.
  int saved_stdin = dup(STDIN_FILENO);
  int null_input = open("/dev/null", O_RDONLY);
  ASSERT_EQ(dup2(null_input, STDIN_FILENO), STDIN_FILENO);
  close(null_input);
  struct Case {
    const char *host;
    const char *comm_type;
    const char *handle;
    bool socket;
    bool telnet;
    uint64_t handle_adopted;  // 0: none
  } cases[] = {
      {"Synchronet standard I/O", "0", "-1", false, false, 0},
      {"WWIV on Linux", "0", "7", false, false, 0},
      {"Mystic on Linux, standard input not a socket", "2", "0", false, false, 0},
      {"doors on standard I/O or the host's own socket server", "2", "-1", false, false, 0},
      {"a host started from telnetd", "1", "-1", false, false, 0},
      {"Synchronet socket", "2", "7", true, true, 7},
      {"a serial handle", "1", "7", false, false, 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.host);
    Reset();
    std::string content = WithLine(WithLine(Fixture("door32.sys"), 1, c.comm_type), 2, c.handle);
    ASSERT_TRUE(ReadAs(kDoor32, Write("door32.sys", content)));
    EXPECT_EQ(od_control.socket_flag, c.socket);
    EXPECT_EQ(bTelnetSocket, c.telnet);
    // A handle is adopted only when it is positive and paired with comm type 1 or 2; handle 0 with
    // type 2 probes standard input, which is not a socket here.
    EXPECT_EQ(od_control.com_handle, c.handle_adopted);
    // This flag stays 0 in every case because standard input is /dev/null.
    EXPECT_EQ(bDoor32StdinSocket, 0);
    // Only comm type "0" makes the session local, whatever the handle says.
    EXPECT_EQ(od_control.local_mode, c.comm_type[0] == '0');
  }
  dup2(saved_stdin, STDIN_FILENO);
  close(saved_stdin);
}

// A value longer than its field is cut to the field; the line is read whole,
// so every later value still comes from its own line.
TEST_F(ReaderTest, LongLinesShiftNothing) {
  // 10 + 1 + 11 + 1 + 17 characters.
  const std::string long_name = "Maximilian Bartholomew Featherstonehaugh";  // 40 characters
  // 10 + 1 + 11 + 1 + 12 = 35, the length every name and alias field below keeps.
  const std::string cut_name = "Maximilian Bartholomew Featherstone";      // its first 35
  // Returns a check closure that copies the two pointers. cut_name outlives the CheckRules calls,
  // so its c_str() stays valid when the checks run. Security and minutes from later lines prove
  // nothing shifted.
  auto caller_then = [](const char *name, const char *alias) {
    return [=] {
      EXPECT_STREQ(od_control.user_name, name);
      EXPECT_STREQ(od_control.user_alias, alias);
      EXPECT_EQ(od_control.user_security, 30);
      EXPECT_EQ(od_control.minutes_left, 45);
    };
  };
  CheckRules(kDoor32, "door32.sys", {
      {"DOOR32.SYS name of 40 characters", 6, long_name, caller_then(cut_name.c_str(), "Night Owl")},
      {"DOOR32.SYS name of 35 characters", 6, cut_name, caller_then(cut_name.c_str(), "Night Owl")},
      {"DOOR32.SYS alias of 40 characters", 7, long_name, caller_then("Mary Caller", cut_name.c_str())},
  });
  CheckRules(kTribbs, "tribbs.sys", {
      {"TRIBBS.SYS name of 40 characters", 2, long_name, [cut_name] {
         EXPECT_EQ(std::string(od_control.user_name), cut_name);
         EXPECT_STREQ(od_control.user_password, "Secret");
         EXPECT_EQ(od_control.user_security, 30);
       }},
      {"TRIBBS.SYS password of 20 characters", 3, "PasswordOfTwentyChrs", [] {
         // A 20-character password keeps its first 15 characters, and the case is unchanged in
         // TRIBBS.SYS.
         EXPECT_STREQ(od_control.user_password, "PasswordOfTwent");
         EXPECT_EQ(od_control.user_security, 30);
         // The flag line (5) and the time line (7) follow the long password line and are
         // unaffected.
         EXPECT_EQ(od_control.user_tribbs_flag, 1);
         EXPECT_EQ(od_control.minutes_left, 45);
       }},
      {"TRIBBS.SYS alias of 40 characters", 19, long_name, [cut_name] {
         EXPECT_EQ(std::string(od_control.user_alias), cut_name);
         EXPECT_EQ(od_control.rip_mode, 0);
       }},
  });
  CheckRules(kChainTxt, "chain.txt", {
      {"CHAIN.TXT alias of 40 characters", 2, long_name, [cut_name] {
         EXPECT_EQ(std::string(od_control.user_alias), cut_name);
         EXPECT_STREQ(od_control.user_name, "Mary Caller");
         EXPECT_STREQ(od_control.user_callsign, "K1abc");
       }},
      {"CHAIN.TXT name of 40 characters", 3, long_name, [cut_name] {
         EXPECT_EQ(std::string(od_control.user_name), cut_name);
         EXPECT_STREQ(od_control.user_callsign, "K1abc");
         EXPECT_EQ(od_control.user_sex, 'F');
       }},
      {"CHAIN.TXT callsign of 20 characters", 4, "K1ABCDEFGHIJKLMNOPQR", [] {
         // The callsign keeps 12 characters and is normalised: "K1ABCDEFGHIJKLMNOPQR" becomes
         // "K1abcdefghij".
         EXPECT_STREQ(od_control.user_callsign, "K1abcdefghij");
         EXPECT_EQ(od_control.user_sex, 'F');
         EXPECT_STREQ(od_control.user_last_call_date, "10/31/24");
       }},
      {"CHAIN.TXT password of 30 characters", 23, std::string(30, 'p'), [] {
         EXPECT_EQ(std::string(od_control.user_password), "P" + std::string(14, 'p'));
         EXPECT_EQ(AsRead(24), "kept24\n");
         EXPECT_TRUE(od_get_user_8bit());
       }},
  });
}

// What a numeric line must leave, given the number as read.
using NumberCheck = std::function<void(long long read)>;

// The number stored into the field's width, keeping its low bits.
template <typename Field>
NumberCheck LowBits(Field &field) {
  // The field is captured by reference, so the lambda reads the value the reader stored. The
  // expected value is the read number converted to the field's type: 70000 into a 16-bit unsigned
  // field would give 70000 − 65536 = 4464.
  return [&field](long long read) { EXPECT_EQ(field, (Field)read); };
}

// The port lines: the number minus 1, kept to the low 16 bits.
void PortIsNumberMinusOne(long long read) {
  // The subtraction runs in unsigned 64 bits so nothing overflows. Read 0 wraps to all ones, whose
  // low 16 bits as int16 are -1 (no port); read 2 gives 1.
  EXPECT_EQ(od_control.com_port, (int16_t)(uint16_t)((unsigned long long)read - 1));
}

// The time left: held within the minutes field, never wrapped.
void HeldMinutes(long long read) { EXPECT_EQ(od_control.minutes_left, std::clamp(read, -32768LL, 32767LL)); }

// A descriptor number that fits an int, else none.
bool FitsAnInt(long long read) { return read >= INT32_MIN && read <= INT32_MAX; }

// Every numeric line of every text drop-file format, with each extreme value
// in turn: no line overflows, and each field holds what its rule makes of the
// number.
TEST_F(ReaderTest, ExtremeNumbersOnEveryNumericLine) {
  // One numeric line: the reader index, the fixture it patches, the line to replace, and the
  // conversion rule to check.
  struct Line {
    int index;
    const char *fixture;
    int line;
    NumberCheck check;
  };
  // Short alias for the LowBits references in the table below.
  tODControl &c = od_control;
  // Each entry is crossed with every extreme number in the nested loop below, so this table fixes
  // the conversion of every numeric line the readers take.
  const Line lines[] = {
      {kDorinfo, "dorinfo1.def", 5, LowBits(c.baud)},  // COM2: a port, so the number
      {kDorinfo, "dorinfo1.def", 11, LowBits(c.user_security)},
      {kDorinfo, "dorinfo1.def", 12, HeldMinutes},

      {kChainTxt, "chain.txt", 1, LowBits(c.user_number)},
      {kChainTxt, "chain.txt", 9, LowBits(c.screen_width)},
      {kChainTxt, "chain.txt", 10, LowBits(c.screen_length)},
      {kChainTxt, "chain.txt", 11, LowBits(c.user_security)},
      {kChainTxt, "chain.txt", 12, LowBits(bIsSysop)},
      {kChainTxt, "chain.txt", 13, LowBits(bIsCoSysop)},
      {kChainTxt, "chain.txt", 14, LowBits(c.ansi_mode)},
      {kChainTxt, "chain.txt", 16, [](long long read) { HeldMinutes(read / 60); }},
      {kChainTxt, "chain.txt", 20, LowBits(c.baud)},
      {kChainTxt, "chain.txt", 21, PortIsNumberMinusOne},

      {kDoorSys, "door.sys", 2, LowBits(c.connect_speed)},
      {kDoorSys, "door.sys", 4, LowBits(c.node_number)},
      {kDoorSys, "door.sys", 5, [](long long read) {  // neither N nor Y: the speed
         // Any number on the lock line is neither N nor Y, so the lock is 0 and baud takes the
         // number's low 32 bits.
         EXPECT_EQ(btDoorSYSLock, 0);
         EXPECT_EQ(od_control.baud, (uint32_t)read);
       }},
      {kDoorSys, "door.sys", 15, LowBits(c.user_security)},
      {kDoorSys, "door.sys", 16, LowBits(c.user_calls)},
      {kDoorSys, "door.sys", 19, HeldMinutes},
      {kDoorSys, "door.sys", 21, LowBits(c.screen_length)},
      {kDoorSys, "door.sys", 26, LowBits(c.user_number)},
      {kDoorSys, "door.sys", 28, LowBits(c.user_uploads)},
      {kDoorSys, "door.sys", 29, LowBits(c.user_downloads)},
      {kDoorSys, "door.sys", 30, LowBits(c.user_download_kb_today)},
      {kDoorSys, "door.sys", 48, LowBits(c.user_upload_kb)},
      {kDoorSys, "door.sys", 49, LowBits(c.user_download_kb)},
      {kDoorSys, "door.sys", 52, LowBits(c.user_messages)},

      {kDoorSys, "door-short.sys", 3, LowBits(c.baud)},  // port 2: the number
      {kDoorSys, "door-short.sys", 4, HeldMinutes},

      {kSFDoors, "sfdoors.dat", 1, LowBits(c.user_number)},
      {kSFDoors, "sfdoors.dat", 5, LowBits(c.baud)},
      {kSFDoors, "sfdoors.dat", 6, PortIsNumberMinusOne},
      {kSFDoors, "sfdoors.dat", 7, HeldMinutes},
      {kSFDoors, "sfdoors.dat", 11, LowBits(c.user_security)},
      {kSFDoors, "sfdoors.dat", 12, LowBits(c.user_uploads)},
      {kSFDoors, "sfdoors.dat", 13, LowBits(c.user_downloads)},
      {kSFDoors, "sfdoors.dat", 15, [](long long read) {  // minutes after midnight, held at 0 to 5999
         // Out-of-range minutes are clamped, not wrapped: -5 gives 00:00 and 6500 gives 99:59.
         long long minutes = std::clamp(read, 0LL, 5999LL);
         char expected[8];
         // %02lld on both parts yields the zero-padded "HH:MM" the reader stores; the buffer of 8
         // holds "99:59" and its terminator.
         snprintf(expected, sizeof expected, "%02lld:%02lld", minutes / 60, minutes % 60);
         EXPECT_STREQ(od_control.user_call_time, expected);
       }},
      {kSFDoors, "sfdoors.dat", 22, LowBits(c.sfdoors_fields.value[0])},
      {kSFDoors, "sfdoors.dat", 23, LowBits(c.sfdoors_fields.value[1])},
      {kSFDoors, "sfdoors.dat", 24, LowBits(c.node_number)},
      {kSFDoors, "sfdoors.dat", 28, LowBits(c.user_download_kb_today)},
      {kSFDoors, "sfdoors.dat", 29, LowBits(c.user_upload_kb)},
      {kSFDoors, "sfdoors.dat", 30, LowBits(c.user_download_kb)},
      {kSFDoors, "sfdoors.dat", 37, LowBits(c.port_irq)},
      {kSFDoors, "sfdoors.dat", 38, LowBits(c.com_port_address)},

      {kCallinfo, "callinfo.bbs", 4, LowBits(c.user_security)},
      {kCallinfo, "callinfo.bbs", 5, HeldMinutes},
      {kCallinfo, "callinfo.bbs", 23, LowBits(c.screen_length)},
      {kCallinfo, "callinfo.bbs", 31, LowBits(c.baud)},

      {kTribbs, "tribbs.sys", 1, LowBits(c.user_number)},
      {kTribbs, "tribbs.sys", 4, LowBits(c.user_security)},
      {kTribbs, "tribbs.sys", 7, HeldMinutes},
      {kTribbs, "tribbs.sys", 11, LowBits(c.node_number)},
      {kTribbs, "tribbs.sys", 12, [](long long read) {
         PortIsNumberMinusOne(read);
         // Without a port the connect speed is 0; line 14's 0 then gives it.
         uint32_t connect = od_control.com_port == -1 ? 0 : 28800;
         EXPECT_EQ(od_control.connect_speed, connect);
         EXPECT_EQ(od_control.baud, connect);
       }},
      {kTribbs, "tribbs.sys", 13, LowBits(c.connect_speed)},  // port 2: the number
      {kTribbs, "tribbs.sys", 14, [](long long read) {  // 0 takes the connect speed
         EXPECT_EQ(od_control.baud, read != 0 ? (uint32_t)read : 28800u);
       }},

      {kDoor32, "door32.sys", 1, [](long long read) {  // comm type: 0 local, 2 telnet
         // Comm type 0 is local and 2 is telnet; every other number, 1 included, sets neither.
         EXPECT_EQ(od_control.local_mode, read == 0);
         EXPECT_EQ(bTelnetSocket, read == 2);
       }},
      {kDoor32, "door32.sys", 2, [](long long read) {  // a handle; below 0 or beyond an int none
         // Only a handle in 1..INT32_MAX is adopted and makes the connection a socket; 0,
         // negatives and numbers beyond an int leave the handle 0.
         EXPECT_EQ(od_control.com_handle, FitsAnInt(read) && read > 0 ? (uint64_t)read : 0u);
         EXPECT_EQ(od_control.socket_flag, FitsAnInt(read) && read > 0);
       }},
      {kDoor32, "door32.sys", 3, LowBits(c.baud)},
      {kDoor32, "door32.sys", 5, LowBits(c.user_number)},
      {kDoor32, "door32.sys", 8, LowBits(c.user_security)},
      {kDoor32, "door32.sys", 9, HeldMinutes},
      {kDoor32, "door32.sys", 10, [](long long read) {  // emulation: 0 plain, 2 AVATAR, 3 RIP
         // Every nonzero emulation number turns on ANSI; only 2 adds AVATAR and only 3 adds RIP.
         EXPECT_EQ(od_control.ansi_mode, read != 0);
         EXPECT_EQ(od_control.avatar_mode, read == 2);
         EXPECT_EQ(od_control.rip_mode, read == 3);
       }},
      {kDoor32, "door32.sys", 11, LowBits(c.node_number)},
  };
  // DOOR32.SYS comm type 2 with handle 0 asks whether standard input is a
  // socket; here it is not.
  int saved_stdin = dup(STDIN_FILENO);
  int null_input = open("/dev/null", O_RDONLY);
  ASSERT_EQ(dup2(null_input, STDIN_FILENO), STDIN_FILENO);
  close(null_input);
  // Every combination gets a fresh Reset, so each check sees only the effect of its one extreme
  // value.
  for (const Line &line : lines) {
    for (const ExtremeNumber &extreme : kExtremeNumbers) {
      SCOPED_TRACE(std::string(line.fixture) + " line " + std::to_string(line.line) + ": \"" + extreme.text + "\"");
      Reset();
      std::string content = WithLine(Fixture(line.fixture), line.line, extreme.text);
      // ASSERT: no extreme number may make a reader reject the file; only the field's value
      // changes.
      ASSERT_TRUE(ReadAs(line.index, Write(line.fixture, content)));
      line.check(extreme.read);
    }
  }
  dup2(saved_stdin, STDIN_FILENO);
  close(saved_stdin);

  // DOOR.SYS line 1: the descriptor after COM0:SOCKET or COM0:HANDLE, taken
  // as a signed 32-bit value; without digits, or with a number beyond an
  // int, the line names no descriptor.
  for (const char *prefix : {"COM0:SOCKET", "COM0:HANDLE"}) {
    for (const ExtremeNumber &extreme : kExtremeNumbers) {
      SCOPED_TRACE(std::string(prefix) + extreme.text);
      Reset();
      std::string content = WithLine(Fixture("door.sys"), 1, std::string(prefix) + extreme.text);
      ASSERT_TRUE(ReadAs(kDoorSys, Write("door.sys", content)));
      // A descriptor is named only when the suffix has digits and the number fits a signed 32-bit
      // int.
      bool names = extreme.digits && FitsAnInt(extreme.read);
      // The expected handle is the number as int32, sign-extended to 64 bits: -1 would be 2^64 −
      // 1.
      EXPECT_EQ(od_control.com_handle, names ? (uint64_t)(int64_t)(int32_t)extreme.read : 0u);
      // "COM0:" is five characters, so prefix[5] is 'S' for SOCKET (channel 5) or 'H' for HANDLE
      // (channel 3).
      EXPECT_EQ(od_control.channel_method, !names ? 0 : prefix[5] == 'S' ? 5 : 3);
      EXPECT_EQ(od_control.socket_flag, names && prefix[5] == 'S');
      // Whatever follows COM0:, the port stays -1 and the speed 1.
      EXPECT_EQ(od_control.com_port, -1);
      EXPECT_EQ(od_control.baud, 1u);
    }
  }
}

// The time left that hosts write for a sysop or a time-exempt caller (999 or
// 1440 minutes, as seconds on CHAIN.TXT line 16) and beyond: every format
// keeps it, held at the largest time the minutes field takes.
TEST_F(ReaderTest, TimeLeftBeyondTheMinutesFieldIsHeld) {
  // The text written into the line and the minutes_left it must leave.
  struct Value {
    const char *text;
    int16_t minutes;
  };
  // Seconds divided by 60 before clamping: 32760/60 = 546, 59940/60 = 999, 86400/60 = 1440,
  // 3000000/60 = 50000, held at 32767. Leading blanks and ".00" still give 999.
  const Value seconds[] = {
      {"3600", 60},    {"32760", 546},     {"59940", 999},   {"    59940.00", 999},
      {"86400", 1440}, {"3000000", 32767}, {"-3600", -60},
  };
  // Minutes are clamped to the int16 range: 32768 and 70000 both become 32767, and -40000 becomes
  // -32768, never wrapped.
  const Value minutes[] = {
      {"546", 546},     {"32767", 32767}, {"32768", 32767}, {"40000", 32767},
      {"65535", 32767}, {"70000", 32767}, {"-5", -5},       {"-40000", -32768},
  };
  struct Line {
    int index;
    const char *fixture;
    int line;
  };
  // The minute lines of every other format, the same ones that use HeldMinutes in the
  // extreme-number table.
  const Line minute_lines[] = {
      {kDorinfo, "dorinfo1.def", 12}, {kDoorSys, "door.sys", 19},     {kDoorSys, "door-short.sys", 4},
      {kSFDoors, "sfdoors.dat", 7},   {kCallinfo, "callinfo.bbs", 5}, {kTribbs, "tribbs.sys", 7},
      {kDoor32, "door32.sys", 9},
  };
  for (const Value &value : seconds) {
    SCOPED_TRACE(std::string("chain.txt line 16: \"") + value.text + "\"");
    Reset();
    ASSERT_TRUE(ReadAs(kChainTxt, Write("chain.txt", WithLine(Fixture("chain.txt"), 16, value.text))));
    EXPECT_EQ(od_control.minutes_left, value.minutes);
  }
  for (const Line &line : minute_lines) {
    for (const Value &value : minutes) {
      SCOPED_TRACE(std::string(line.fixture) + " line " + std::to_string(line.line) + ": \"" + value.text + "\"");
      Reset();
      ASSERT_TRUE(ReadAs(line.index, Write(line.fixture, WithLine(Fixture(line.fixture), line.line, value.text))));
      EXPECT_EQ(od_control.minutes_left, value.minutes);
    }
  }
}

// A socket named on the command line is the caller's connection whatever
// the comm type and handle say; comm type 2 still makes it a telnet socket.
TEST_F(ReaderTest, SocketOptionWinsOverDoor32) {
  // The comm type and handle written into DOOR32.SYS, and whether the forced socket is still
  // marked telnet.
  struct Case {
    const char *comm_type;
    const char *handle;
    bool telnet;
  } cases[] = {
      {"0", "7", false}, {"0", "-1", false}, {"1", "7", false}, {"1", "-1", false},
      {"2", "7", true},  {"2", "0", true},   {"2", "-1", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("comm type ") + c.comm_type + ", handle " + c.handle);
    Reset();
    // Set after Reset and before the read, then applied after it, so the forced socket must
    // replace whatever the drop file chose.
    nForcedSocket = 9;
    std::string content = WithLine(WithLine(Fixture("door32.sys"), 1, c.comm_type), 2, c.handle);
    ASSERT_TRUE(ReadAs(kDoor32, Write("door32.sys", content)));
    ODInitApplyForcedSocket();
    // The forced descriptor 9 replaces handle 7, 0 or -1 and always makes a non-local socket.
    EXPECT_EQ(od_control.com_handle, 9u);
    EXPECT_EQ(od_control.socket_flag, 1);
    EXPECT_EQ(od_control.local_mode, 0);
    // Standard input is never probed once a socket is forced, even for comm type 2 with handle 0.
    EXPECT_EQ(bDoor32StdinSocket, 0);
    EXPECT_EQ(bTelnetSocket, c.telnet);
  }

  // Any other drop file: a plain socket, whatever DOOR.SYS line 1 says.
  Reset();
  nForcedSocket = 9;
  ASSERT_TRUE(ReadAs(kDoorSys, Write("door.sys", WithLine(Fixture("door.sys"), 1, "COM0:HANDLE12"))));
  ODInitApplyForcedSocket();
  EXPECT_EQ(od_control.com_handle, 9u);
  EXPECT_EQ(od_control.socket_flag, 1);
  // Only DOOR32.SYS comm type 2 marks a forced socket as telnet; DOOR.SYS leaves it plain.
  EXPECT_EQ(bTelnetSocket, 0);
}

TEST_F(ReaderTest, EveryReaderGivesUpWithoutItsLastRequiredLine) {
  struct Case {
    int index;
    const char *fixture;
    int required;
  } cases[] = {
      {kDorinfo, "dorinfo1.def", 12}, {kChainTxt, "chain.txt", 30}, {kDoorSys, "door.sys", 31},
      {kDoorSys, "door-short.sys", 5}, {kSFDoors, "sfdoors.dat", 32}, {kCallinfo, "callinfo.bbs", 31},
      {kTribbs, "tribbs.sys", 18},     {kDoor32, "door32.sys", 11},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fixture);
    Reset();
    // A nonsense type shows a failed read actively sets DROP_NONE rather than leaving the old
    // value.
    od_control.drop_file_type = 77;
    // One line short of the required count must fail; exactly the required count must succeed, so
    // each count is the least the reader takes.
    EXPECT_FALSE(ReadAs(c.index, Write(c.fixture, FirstLines(Fixture(c.fixture), c.required - 1))));
    EXPECT_EQ(od_control.drop_file_type, DROP_NONE);
    Reset();
    EXPECT_TRUE(ReadAs(c.index, Write(c.fixture, FirstLines(Fixture(c.fixture), c.required))));
  }
  // A path that does not exist fails the same way.
  EXPECT_FALSE(ReadAs(kDoorSys, "missing.sys"));
  EXPECT_EQ(od_control.drop_file_type, DROP_NONE);
}

TEST(DropFileStrings, NameNormaliser) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"JOHN o'BRIEN-SMITH\r\n", "John O'brien-Smith"},
      {"mary.ann,lee\tx y", "Mary.Ann,Lee\tX Y"},
      {"\n", ""},
      {"", ""},
  };
  // The names are upper-cased after spaces, hyphens, apostrophes, dots, commas and tabs,
  // lower-cased elsewhere, with a trailing CR LF dropped.
  for (const Case &c : cases) {
    // The normaliser writes in place, so each literal is copied into a writable buffer first.
    char text[64];
    strcpy(text, c.in);
    ODStringToName(text);
    EXPECT_STREQ(text, c.out) << c.in;
  }
}

TEST(DropFileStrings, FramingIsEightBit) {
  struct Case {
    const char *framing;
    bool eight_bit;
  } cases[] = {{"8,N,1", true}, {"  8N1", true}, {"N,8,1", true}, {"7,E,1", false}, {"18,N", false}, {"", false}};
  // In this table every true case has 8 as its first digit and every false case does not; "18,N"
  // starts with 1.
  for (const Case &c : cases) EXPECT_EQ(ODFramingIsEightBit(c.framing), c.eight_bit) << c.framing;
}

// ---------------------------------------------------------------------------
// Node number and the search.

class SearchTest : public DropFileTest {
 protected:
  // Searches the global name table and writes the found path and the EXITINFO directory into the
  // two global buffers.
  int Search() { return ODSearchForDropFile(apszDropFileNames, kODDropFileNameCount, szDropFilePath,
                                            szExitinfoBBSPath); }
};

// A preset node of 0xFFFF lets the environment and the option decide. TASK=3 beats option 7, while
// a preset of 5 beats option 9. The DORINFO name shows nodes 10 to 35 as A to Z (12 → C, 35 → Z),
// and node 36 falls back to dorinfo1.def.
TEST_F(SearchTest, NodeNumberAndDorinfoName) {
  struct Case {
    const char *task, *sbbs;
    uint16_t preset, option;
    uint16_t node;
    const char *name;
  } cases[] = {
      {"3", nullptr, 0xFFFF, 7, 3, "dorinfo3.def"},
      {nullptr, "12", 0xFFFF, 0, 12, "dorinfoC.def"},
      {nullptr, nullptr, 0xFFFF, 0, 1, "dorinfo1.def"},
      {"abc", nullptr, 0xFFFF, 0, 0, "dorinfo0.def"},
      {nullptr, nullptr, 5, 9, 5, "dorinfo5.def"},
      {nullptr, nullptr, 0xFFFF, 10, 10, "dorinfoA.def"},
      {nullptr, nullptr, 0xFFFF, 35, 35, "dorinfoZ.def"},
      {nullptr, nullptr, 0xFFFF, 36, 36, "dorinfo1.def"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.node);
    Reset();
    if (c.task) setenv("TASK", c.task, 1);
    if (c.sbbs) setenv("SBBSNNUM", c.sbbs, 1);
    // The node is decided first and the DORINFO name is built from it, so the two calls must run
    // in this order.
    wODNodeNumber = c.preset;
    od_control.node_number = c.option;
    ODInitNodeNumber();
    ODInitSetDorinfoName();
    EXPECT_EQ(od_control.node_number, c.node);
    EXPECT_STREQ(apszDropFileNames[kDorinfo], c.name);
  }

  // A node from the environment is held within the field, never wrapped.
  for (const char *variable : {"TASK", "SBBSNNUM"}) {
    for (const ExtremeNumber &extreme : kExtremeNumbers) {
      SCOPED_TRACE(std::string(variable) + "=\"" + extreme.text + "\"");
      Reset();
      setenv(variable, extreme.text, 1);
      ODInitNodeNumber();
      // The environment number is clamped into 0..65535.
      EXPECT_EQ(od_control.node_number, std::clamp(extreme.read, 0LL, 65535LL));
    }
  }
}

TEST_F(SearchTest, NewestFileRule) {
  struct File {
    const char *name;
    // Offsets from kBaseTime, so the 10-second threshold is tested exactly.
    int age;  // seconds after the base time
  };
  struct Case {
    const char *what;
    std::vector<File> files;
    int found;
  } cases[] = {
      {"nothing", {}, -1},
      {"earlier name wins within 10 seconds", {{"chain.txt", 0}, {"door.sys", 5}}, kChainTxt},
      {"exactly 10 seconds newer is not enough", {{"chain.txt", 0}, {"door.sys", 10}}, kChainTxt},
      {"more than 10 seconds newer displaces", {{"chain.txt", 0}, {"door.sys", 11}}, kDoorSys},
      {"a chosen DORINFO hides CHAIN.TXT", {{"dorinfo1.def", 0}, {"chain.txt", 60}}, kDorinfo},
      {"but not later names", {{"dorinfo1.def", 0}, {"door.sys", 60}}, kDoorSys},
      {"EXITINFO.BBS first", {{"exitinfo.bbs", 0}, {"dorinfo1.def", 0}}, kExitinfo},
      {"names are case-sensitive", {{"DOOR.SYS", 0}}, -1},
      {"the last name of the table", {{"door32.sys", 0}}, kDoor32},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    // Files are written with explicit modification times; "x\n" is enough because Search only
    // looks for names and times.
    for (const File &file : c.files) Write(file.name, "x\n", kBaseTime + file.age);
    EXPECT_EQ(Search(), c.found);
  }
}

TEST_F(SearchTest, DirectoriesAndUnreadableFilesAreSkipped) {
  // A directory named door.sys and an unreadable chain.txt both exist, yet neither may be found.
  std::filesystem::create_directory("door.sys");
  Write("chain.txt", "x\n");
  chmod("chain.txt", 0);  // the owner may not read it, whoever runs the test
  EXPECT_EQ(Search(), -1);
  Write("callinfo.bbs", "x\n");
  // A readable regular file among them is found.
  EXPECT_EQ(Search(), kCallinfo);
}

// A FIFO or a device in place of a drop file is refused at once: nobody
// writes to the FIFO, so an open that waited would never return.
TEST_F(SearchTest, FilesThatAreNotRegularAreRefused) {
  // A FIFO named door.sys must make the read fail at once rather than block.
  ASSERT_EQ(mkfifo("door.sys", 0600), 0);
  EXPECT_FALSE(ODInitReadDropFile());
  EXPECT_EQ(od_control.drop_file_type, DROP_NONE);
  Reset();
  ASSERT_EQ(mkfifo("exitinfo.bbs", 0600), 0);
  Write("dorinfo1.def", Fixture("dorinfo1.def"));
  // The option points at the FIFO; the valid dorinfo1.def next to it is not taken instead.
  strcpy(od_control.drop_file_path, "exitinfo.bbs");
  EXPECT_FALSE(ODInitReadDropFile());
  Reset();
  // A regular EXITINFO.BBS of the basic size with a FIFO as its DORINFO file must also be refused.
  Write("exitinfo.bbs", std::string(kODExitInfoBasicSize, '\0'));
  ASSERT_EQ(mkfifo("dorinfo1.def", 0600), 0);
  EXPECT_FALSE(ODInitReadDropFile());
  Reset();
  // A symbolic link to a device is refused like a FIFO; the Talven reader follows the same rule.
  std::filesystem::create_symlink("/dev/zero", "door.sys");
  EXPECT_FALSE(ODInitReadDropFile());
  ASSERT_EQ(mkfifo("talven.drp", 0600), 0);
  EXPECT_FALSE(ODInitReadTalvenDropFile((dir_ + "/talven.drp").c_str()));
}

TEST_F(SearchTest, FoundPathsAreAbsolute) {
  Write("door.sys", "x\n");
  ASSERT_EQ(Search(), kDoorSys);
  // The found path is absolute, and the EXITINFO directory for "./" is the start directory with a
  // trailing slash.
  EXPECT_EQ(std::string(szDropFilePath), dir_ + "/door.sys");
  EXPECT_EQ(std::string(szExitinfoBBSPath), dir_ + "/");
  // Still the same file once the program has changed its directory.
  ASSERT_EQ(chdir("/"), 0);
  // Still readable after the working directory changes; TearDown changes back.
  EXPECT_EQ(access(szDropFilePath, R_OK), 0);
}

TEST_F(SearchTest, DirectoryOrder) {
  // Each variable names its own subdirectory, so a found path shows which variable supplied it.
  for (const char *variable : {"RA", "QUICK", "PCB", "BBS", "WCNODEID", "SBBSNODE"}) {
    std::string directory = std::string("env-") + variable;
    std::filesystem::create_directory(directory);
    setenv(variable, directory.c_str(), 1);
  }
  Write("env-BBS/door.sys", "x\n");
  Write("env-SBBSNODE/chain.txt", "x\n");
  ASSERT_EQ(Search(), kDoorSys);
  // env-BBS precedes env-SBBSNODE, so door.sys is found even though chain.txt comes earlier in the
  // name table.
  EXPECT_EQ(std::string(szDropFilePath), dir_ + "/env-BBS/door.sys");
  // An EXITINFO directory from the environment carries no trailing slash, unlike the "./" case
  // above.
  EXPECT_EQ(std::string(szExitinfoBBSPath), dir_ + "/env-BBS");

  Write("door32.sys", "x\n");
  // The start directory is searched before the environment directories.
  EXPECT_EQ(Search(), kDoor32);  // "./" before the environment

  Write("option/tribbs.sys", "x\n");
  strcpy(od_control.drop_file_path, "option");
  EXPECT_EQ(Search(), kTribbs);  // the drop-file option before "./"
}

TEST_F(SearchTest, CandidatePathsStayWithin79Characters) {
  // Joined with "/door.sys" (9 characters), the 70-character directory gives 79 characters and the
  // 71-character one gives 80.
  std::string fits(70, 'd'), too_long(71, 'e');  // each joined with "/door.sys"
  Write(fits + "/door.sys", "x\n");
  Write(too_long + "/door.sys", "x\n");
  setenv("RA", too_long.c_str(), 1);
  setenv("QUICK", fits.c_str(), 1);
  // RA is tried first, but its 80-character path is passed over, so the file is found through
  // QUICK.
  ASSERT_EQ(Search(), kDoorSys);
  EXPECT_EQ(std::string(szDropFilePath), dir_ + "/" + fits + "/door.sys");
}

// ---------------------------------------------------------------------------
// The drop-file option.

TEST_F(SearchTest, DropFileOptionClassification) {
  // Each case sets the option, writes fixture files at the given paths, and checks the result, the
  // type and the path taken.
  struct Case {
    const char *what;
    const char *option;
    std::vector<std::pair<const char *, const char *>> files;  // path, fixture
    int type;
    const char *path;  // relative to the start directory; none: no file was taken
  } cases[] = {
      {"a file named in any case is read without a search", "node1/DOOR.SYS",
       {{"node1/DOOR.SYS", "door.sys"}, {"door32.sys", "door32.sys"}}, DROP_DOORSYS_LONG, "node1/DOOR.SYS"},
      {"a directory is searched first", "node1", {{"node1/door.sys", "door.sys"}, {"door32.sys", "door32.sys"}},
       DROP_DOORSYS_LONG, "node1/door.sys"},
      {"a missing file is no drop file, whatever lies elsewhere", "node9/door32.sys",
       {{"door.sys", "door.sys"}, {"node9/door.sys", "door.sys"}}, DROP_NONE, nullptr},
      {"a directory that is not there is a missing file", "node9", {{"door.sys", "door.sys"}}, DROP_NONE, nullptr},
      {"a relative file name is made absolute", "door.sys", {{"door.sys", "door.sys"}}, DROP_DOORSYS_LONG,
       "door.sys"},
      {"x.def is not a DORINFO name, and nothing else is read", "x.def",
       {{"x.def", "dorinfo1.def"}, {"door.sys", "door.sys"}}, DROP_NONE, nullptr},
      {"10 characters ending .def are not either", "rinfo1.def",
       {{"rinfo1.def", "dorinfo1.def"}, {"door.sys", "door.sys"}}, DROP_NONE, nullptr},
      {"any dorinfoN.def is DORINFO whatever the node", "node1/DORINFO2.DEF",
       {{"node1/DORINFO2.DEF", "dorinfo1.def"}}, DROP_DORINFO, "node1/DORINFO2.DEF"},
      {"a named file too short for its format is no drop file", "node1/callinfo.bbs",
       {{"node1/callinfo.bbs", "door-short.sys"}, {"door.sys", "door.sys"}}, DROP_NONE, "node1/callinfo.bbs"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    for (const auto &[path, fixture] : c.files) Write(path, Fixture(fixture));
    // The option is set after Reset, since Reset clears od_control.
    strcpy(od_control.drop_file_path, c.option);
    EXPECT_EQ(ODInitReadDropFile(), c.type != DROP_NONE);
    EXPECT_EQ(od_control.drop_file_type, c.type);
    // A refused file still leaves its path when it was taken (the too-short callinfo.bbs case); an
    // empty path means no file was chosen.
    EXPECT_EQ(std::string(szDropFilePath), c.path != nullptr ? dir_ + "/" + c.path : "");
  }
}

// A DORINFO file named with the option has a node of one or two characters:
// the digit or letter of the search's names, or two hexadecimal digits as
// hosts that count nodes in hex write them (DORINFO10.DEF for node 16).
TEST_F(SearchTest, DorinfoNamesGivenWithTheOption) {
  // Whether each name is taken as a DORINFO file when given with the option.
  const struct {
    const char *name;
    bool dorinfo;
  } cases[] = {
      {"DORINFO1.DEF", true},   {"dorinfo1.def", true},   {"DORINFO0.DEF", true},   {"DORINFOA.DEF", true},
      {"dorinfoz.def", true},   {"DORINFO10.DEF", true},  {"dorinfo10.def", true},  {"DORINFO1F.DEF", true},
      {"DORINFOFF.DEF", true},  {"dorinfoff.def", true},  {"DorInfo9a.Def", true},  {"DORINFO00.DEF", true},
      {"DORINFO.DEF", false},   {"DORINFO100.DEF", false}, {"DORINFOG1.DEF", false}, {"DORINFO1G.DEF", false},
      {"DORINFO1 .DEF", false}, {"DORINFO-1.DEF", false}, {"DORINFO10.TXT", false}, {"DORINFO10.DEFX", false},
      {"DORINF10.DEF", false},  {"XORINFO10.DEF", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    std::string path = std::string("node16/") + c.name;
    Write(path, Fixture("dorinfo1.def"));
    // A valid door.sys beside each file must never be read as a fallback.
    Write("door.sys", Fixture("door.sys"));  // never read instead
    strcpy(od_control.drop_file_path, path.c_str());
    EXPECT_EQ(ODInitReadDropFile(), c.dorinfo);
    EXPECT_EQ(od_control.drop_file_type, c.dorinfo ? DROP_DORINFO : DROP_NONE);
    if (c.dorinfo) {
      EXPECT_EQ(std::string(szDropFilePath), dir_ + "/" + path);
      EXPECT_STREQ(od_control.user_name, "Mary Caller");
    }
  }

  // The search still looks for the node's own name only.
  Reset();
  // Node 16 gives the search name dorinfoG.def (A is 10), so neither hexadecimal file is found.
  Write("node16/DORINFO10.DEF", Fixture("dorinfo1.def"));
  Write("node16/dorinfo10.def", Fixture("dorinfo1.def"));
  od_control.node_number = 16;
  ODInitSetDorinfoName();
  strcpy(od_control.drop_file_path, "node16");
  EXPECT_FALSE(ODInitReadDropFile());
  EXPECT_EQ(od_control.drop_file_type, DROP_NONE);
}

TEST_F(SearchTest, NothingFound) {
  // With no file anywhere, a preset nonsense type must come back as DROP_NONE.
  od_control.drop_file_type = 77;
  EXPECT_FALSE(ODInitReadDropFile());
  EXPECT_EQ(od_control.drop_file_type, DROP_NONE);
}

}  // namespace
