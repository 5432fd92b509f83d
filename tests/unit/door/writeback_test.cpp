// Drop-file write-back at exit: each written-back text format read by its
// reader and written back by od_exit. A session that changes nothing gives
// every file back byte for byte; a value the session changed is written on
// its own line in the format's way, with the line end that line had, and
// nothing else moves. Also the formats left alone, failures that never stop
// the exit, and EXITINFO.BBS updated in place in each of its forms, only
// where the session changed a value.
#include <sys/stat.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "exit_session.h"

namespace {

using Record = std::vector<uint8_t>;

// A file of tests/unit/door/writeback: a fixture as it is written back when
// every value counts as changed, each line in its format's own way.
std::string Expected(const char *name) {
  std::ifstream in(std::string(GOURLO_TEST_DATA) + "/writeback/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Line n (from 1) of a text, with its line end.
std::string Line(const std::string &text, int n) {
  size_t start = 0;
  for (int line = 1; line < n; line++) start = text.find('\n', start) + 1;
  size_t end = text.find('\n', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

// The text with line n (from 1) holding another value, its line end kept.
std::string WithValue(const std::string &text, int n, const std::string &value) {
  std::string line = Line(text, n);
  size_t value_length = line.size();
  if (value_length > 0 && line[value_length - 1] == '\n') value_length--;
  if (value_length > 0 && line[value_length - 1] == '\r') value_length--;
  size_t start = 0;
  for (int at = 1; at < n; at++) start = text.find('\n', start) + 1;
  return text.substr(0, start) + value + text.substr(start + value_length);
}

std::string WithCRLF(std::string text, const std::vector<int> &lines) {
  for (int n : lines) {
    std::string line = Line(text, n);
    line.pop_back();
    text = DropFileTest::WithLine(text, n, line + "\r");
  }
  return text;
}

// Every line ended by CR LF, as DOS hosts write them.
std::string AllCRLF(const std::string &text) {
  std::string dos;
  for (char c : text) dos += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return dos;
}

void PutString(Record &record, size_t offset, const std::string &text) {
  record[offset] = (uint8_t)text.size();
  memcpy(&record[offset + 1], text.data(), text.size());
}

uint32_t GetNumber(const std::string &bytes, size_t offset, size_t width) {
  uint32_t value = 0;
  for (size_t i = width; i > 0; i--) value = (value << 8) | (uint8_t)bytes[offset + i - 1];
  return value;
}

void PutNumber(Record &record, size_t offset, size_t width, uint32_t value) {
  for (size_t i = 0; i < width; i++, value >>= 8) record[offset + i] = (uint8_t)value;
}

class WriteBack : public ExitSession {
 protected:
  // Reads the drop file, runs the session's exit from the game directory and
  // returns what the start directory's file holds afterwards.
  std::string RoundTrip(const std::string &name, const std::string &content,
                        const std::function<void()> &during_session = nullptr) {
    ReadDropFile(name, content);
    StartSession();
    if (during_session) during_session();
    MoveToGameDirectory();
    od_exit(0, false);
    EXPECT_EQ(eODLifecycleState, kODStateEnded);
    EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/game")) << "written into the game directory";
    return Read(dir_ + "/" + name);
  }
};

// Files as hosts write them: whatever their letter case, number forms, empty
// lines, line ends and length, a session that changes nothing gives each one
// back as it was.
TEST_F(WriteBack, UnchangedFilesComeBackByteForByte) {
  const std::string chain = Fixture("chain.txt");
  const std::string sfdoors = Fixture("sfdoors.dat");
  const std::string door = Fixture("door.sys");
  const std::string tribbs = Fixture("tribbs.sys");
  // A GAP DOOR.SYS: 31 lines, DOS line ends, some of them empty.
  std::string gap31 = FirstLines(door, 31);
  for (int n : {11, 13, 23, 25, 27}) gap31 = WithValue(gap31, n, "");
  gap31 = AllCRLF(gap31);
  struct Case {
    const char *what;
    const char *name;
    std::string input;
  } cases[] = {
      {"CHAIN.TXT", "chain.txt", chain},
      {"CHAIN.TXT with CR LF lines", "chain.txt", WithCRLF(chain, {2, 5, 16, 30})},
      {"CHAIN.TXT ending without a line end", "chain.txt", chain.substr(0, chain.size() - 1)},
      {"CHAIN.TXT seconds with blanks and decimals", "chain.txt", WithValue(chain, 16, "      3600.00")},
      {"CHAIN.TXT of 37 lines", "chain.txt", chain + "38400\n1\nN\r\nN\nN\n\nx\n"},
      // A time left beyond the minutes field is held at 32767, which no session changed.
      {"CHAIN.TXT seconds beyond the minutes field", "chain.txt", WithValue(chain, 16, "3000000")},
      {"SFDOORS.DAT, 39 lines", "sfdoors.dat", sfdoors},
      {"SFDOORS.DAT under a variant name", "sfmess.dat", sfdoors},
      {"SFDOORS.DAT with CR LF lines", "sfdoors.dat", AllCRLF(sfdoors)},
      {"SFDOORS.DAT, 32 lines", "sfdoors.dat", FirstLines(sfdoors, 32)},
      {"SFDOORS.DAT, 33 lines", "sfdoors.dat", FirstLines(sfdoors, 33)},
      {"SFDOORS.DAT, line 33 without a line end", "sfdoors.dat", FirstLines(sfdoors, 32) + "kept33"},
      {"SFDOORS.DAT of 40 lines", "sfdoors.dat", sfdoors + "extra"},
      {"SFDOORS.DAT with a byte its host got wrong", "sfdoors.dat", WithValue(sfdoors, 17, "FALS\xC8\xA8")},
      {"SFDOORS.DAT with a NUL byte in a line", "sfdoors.dat", WithValue(sfdoors, 4, std::string("kept\0four", 9))},
      {"DOOR.SYS, 52 lines", "door.sys", door},
      {"DOOR.SYS with CR LF lines", "door.sys", WithCRLF(door, {1, 2, 10, 19, 24, 51})},
      {"DOOR.SYS, 31 lines", "door.sys", FirstLines(door, 31)},
      {"DOOR.SYS, 40 lines", "door.sys", FirstLines(door, 40)},
      {"DOOR.SYS, 51 lines", "door.sys", FirstLines(door, 51)},
      {"GAP DOOR.SYS of 31 lines with empty lines", "door.sys", gap31},
      {"GAP DOOR.SYS with 21 empty lines after line 31", "door.sys",
       AllCRLF(FirstLines(door, 31) + std::string(21, '\n'))},
      {"DOOR.SYS with lines with commas before line 24", "door.sys", WithLine(door, 24, "a,b\nc,d\nkept24")},
      {"DOOR.SYS ending with an extra empty line", "door.sys", door + "\r\n"},
      {"DOOR.SYS minutes beyond the minutes field", "door.sys",
       WithValue(WithValue(door, 18, "4200000"), 19, "70000")},
      {"DOOR.SYS COM1 without the colon", "door.sys", WithValue(door, 1, "COM1")},
      {"DOOR.SYS on a socket with a speed", "door.sys", WithValue(WithValue(door, 1, "COM0:SOCKET5"), 5, "38400")},
      {"DOOR.SYS names in small letters", "door.sys", WithValue(WithValue(door, 10, "mary caller"), 36, "Night Owl")},
      {"DOOR.SYS 12-hour time on line 44", "door.sys", WithValue(door, 44, "2:05 pm")},
      {"DOOR.SYS line 23 of 300 characters", "door.sys", WithValue(door, 23, std::string(300, 'y'))},
      {"short DOOR.SYS", "door.sys", Fixture("door-short.sys")},
      {"short DOOR.SYS with more lines", "door.sys", Fixture("door-short.sys") + "more\n\n"},
      {"TRIBBS.SYS", "tribbs.sys", tribbs},
      {"TRIBBS.SYS without the RIP line", "tribbs.sys", FirstLines(tribbs, 19)},
      {"TRIBBS.SYS without the alias and RIP lines", "tribbs.sys", FirstLines(tribbs, 18)},
      {"TRIBBS.SYS of 21 lines", "tribbs.sys", tribbs + "extra\r\n"},
      {"TRIBBS.SYS password of 20 characters", "tribbs.sys", WithValue(tribbs, 3, "PasswordOfTwentyChrs")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    EXPECT_EQ(RoundTrip(c.name, c.input), c.input);
  }
}

// Every value counted as changed: every line the format writes is written in
// its own way.
TEST_F(WriteBack, EveryLineInTheFormatsOwnWay) {
  struct Case {
    const char *name;
    const char *fixture;
  } cases[] = {
      {"chain.txt", "chain.txt"}, {"sfdoors.dat", "sfdoors.dat"}, {"door.sys", "door.sys"},
      {"door.sys", "door-short.sys"}, {"tribbs.sys", "tribbs.sys"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fixture);
    Reset();
    EXPECT_EQ(RoundTrip(c.name, Fixture(c.fixture), [] { sODControlAtStart = tODControl{}; }), Expected(c.fixture));
  }
}

// What the session changed is written on its own line, in the format's way,
// keeping that line's line end; every other line stays as read.
TEST_F(WriteBack, ChangedValues) {
  struct Case {
    const char *what;
    const char *fixture;
    const char *name;
    std::function<std::string(const std::string &)> as_host_wrote;  // none: the fixture
    std::function<void()> during_session;
    std::vector<std::pair<int, std::string>> written;  // line, new value
  } cases[] = {
      {"CHAIN.TXT at speed 0", "chain.txt", "chain.txt", nullptr, [] { dwFileBPS = 0; }, {{15, "0"}, {20, "KB"}}},
      {"CHAIN.TXT seconds left", "chain.txt", "chain.txt", nullptr, [] { od_control.minutes_left = 7; },
       {{16, "    420.00"}}},
      {"CHAIN.TXT of a sysop with 999 minutes, a minute later", "chain.txt", "chain.txt",
       [](const std::string &text) { return WithValue(text, 16, "59940"); }, [] { od_control.minutes_left = 998; },
       {{16, "    59880.00"}}},
      {"CHAIN.TXT without a sex is an empty line", "chain.txt", "chain.txt", nullptr,
       [] { od_control.user_sex = 0; }, {{6, ""}}},
      {"the drop file's speed comes back", "sfdoors.dat", "sfdoors.dat", nullptr,
       [] {
         dwFileBPS = 2400;
         od_control.baud = 38400;
       },
       {{5, "2400"}}},
      {"minutes withheld by maxtime come back", "sfdoors.dat", "sfdoors.dat", nullptr,
       [] {
         od_control.minutes_left = 12;
         od_control.maxtime_withheld = 30;
       },
       {{7, "42"}}},
      {"minutes withheld by maxtime are not a change", "sfdoors.dat", "sfdoors.dat", nullptr,
       [] {
         od_control.minutes_left = 15;
         od_control.maxtime_withheld = 30;
         sODControlAtStart.minutes_left = 45;
       },
       {}},
      {"SFDOORS.DAT port address as signed", "sfdoors.dat", "sfdoors.dat", nullptr,
       [] { od_control.com_port_address = 0xFFFF; }, {{38, "-1"}}},
      {"a changed line keeps its CR LF", "sfdoors.dat", "sfdoors.dat", AllCRLF,
       [] { od_control.minutes_left = 44; }, {{7, "44"}}},
      {"DOOR.SYS at speed 0", "door.sys", "door.sys", nullptr, [] { dwFileBPS = 0; }, {{1, "COM0:"}}},
      {"DOOR.SYS of a COM0: session", "door.sys", "door.sys", nullptr,
       [] {
         od_control.com_port = -1;
         dwFileBPS = 1;
       },
       {{1, "COM0:"}}},
      {"DOOR.SYS speed lock as read whatever the speed", "door.sys", "door.sys",
       [](const std::string &text) { return WithValue(text, 5, "y"); }, [] { dwFileBPS = 2400; }, {}},
      {"DOOR.SYS speed as a number", "door.sys", "door.sys",
       [](const std::string &text) { return WithValue(text, 5, "38400"); }, [] { dwFileBPS = 9600; },
       {{5, "9600"}}},
      {"DOOR.SYS time left", "door.sys", "door.sys", nullptr, [] { od_control.minutes_left = 12; },
       {{18, "720"}, {19, "12"}}},
      {"DOOR.SYS time left on DOS lines", "door.sys", "door.sys", AllCRLF, [] { od_control.minutes_left = 59; },
       {{18, "3540"}, {19, "59"}}},
      {"DOOR.SYS RIP", "door.sys", "door.sys", nullptr, [] { od_control.rip_mode = 1; }, {{20, "RIP"}}},
      {"DOOR.SYS no graphics", "door.sys", "door.sys", nullptr, [] { od_control.ansi_mode = 0; }, {{20, "NG"}}},
      {"DOOR.SYS name upper-cased", "door.sys", "door.sys", nullptr,
       [] { strcpy(od_control.user_name, "Mary O'brien"); }, {{10, "MARY O'BRIEN"}}},
      {"DOOR.SYS of 31 lines: nothing past its end", "door.sys", "door.sys",
       [](const std::string &text) { return FirstLines(text, 31); },
       [] {
         od_control.minutes_left = 50;
         strcpy(od_control.user_comment, "new");
       },
       {{18, "3000"}, {19, "50"}}},
      {"short DOOR.SYS at speed 0", "door-short.sys", "door.sys", nullptr, [] { dwFileBPS = 0; },
       {{2, "-1"}, {3, "0"}}},
      {"short DOOR.SYS without ANSI", "door-short.sys", "door.sys", nullptr, [] { od_control.ansi_mode = 0; },
       {{5, "M"}}},
      {"a changed last line without a line end", "door-short.sys", "door.sys",
       [](const std::string &text) { return text.substr(0, text.size() - 1); }, [] { od_control.ansi_mode = 0; },
       {{5, "M"}}},
      {"TRIBBS.SYS without hardware flow control", "tribbs.sys", "tribbs.sys", nullptr,
       [] { od_control.com_flow_control = 2; }, {{15, "N"}}},
      {"TRIBBS.SYS short birthday", "tribbs.sys", "tribbs.sys", nullptr,
       [] { strcpy(od_control.user_birthday, "12-3"); }, {{10, "12/3"}}},
      {"TRIBBS.SYS two-character birthday", "tribbs.sys", "tribbs.sys", nullptr,
       [] { strcpy(od_control.user_birthday, "12"); }, {{10, "12"}}},
      {"TRIBBS.SYS RIP", "tribbs.sys", "tribbs.sys", nullptr, [] { od_control.rip_mode = 1; }, {{20, "Y"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    std::string input = Fixture(c.fixture);
    if (c.as_host_wrote) input = c.as_host_wrote(input);
    std::string expected = input;
    for (const auto &[line, value] : c.written) expected = WithValue(expected, line, value);
    EXPECT_EQ(RoundTrip(c.name, input, c.during_session), expected);
  }
}

// Numbers at the ends of their fields on the lines the write-back works out
// (the port plus 1, the seconds from the minutes): a session that changes
// nothing gives them back as read; one whose every value counts as changed
// writes each from the field, widened first, so nothing wraps.
TEST_F(WriteBack, ExtremeNumbersOnTheLinesWorkedOut) {
  const std::string chain = Fixture("chain.txt");
  const std::string sfdoors = Fixture("sfdoors.dat");
  const std::string door = Fixture("door.sys");
  const std::string tribbs = Fixture("tribbs.sys");
  const std::string short_door = Fixture("door-short.sys");
  struct Case {
    const char *what;
    const char *name;
    std::string input;
    std::vector<std::pair<int, std::string>> written;  // line, value with every value changed
  } cases[] = {
      {"CHAIN.TXT lowest port and seconds", "chain.txt", WithValue(WithValue(chain, 21, "-32767"), 16, "-32768"),
       {{21, "-32767"}, {16, "    -32760.00"}}},
      {"CHAIN.TXT port past a long", "chain.txt", WithValue(chain, 21, "-9999999999999999999"), {{21, "0"}}},
      {"CHAIN.TXT highest port", "chain.txt", WithValue(chain, 21, "32768"), {{21, "32768"}}},
      {"SFDOORS.DAT lowest port, minutes past the field", "sfdoors.dat",
       WithValue(WithValue(sfdoors, 6, "-32767"), 7, "32768"), {{6, "-32767"}, {7, "32767"}}},
      {"SFDOORS.DAT port past a long", "sfdoors.dat", WithValue(sfdoors, 6, "-9999999999999999999"), {{6, "0"}}},
      {"SFDOORS.DAT numbers past a long", "sfdoors.dat",
       WithValue(WithValue(sfdoors, 7, "99999999999999999999"), 38, "99999999999999999999"), {{7, "32767"}, {38, "-1"}}},
      {"DOOR.SYS lowest minutes", "door.sys", WithValue(door, 19, "-32768"),
       {{18, "4293001216"}, {19, "-32768"}}},
      {"DOOR.SYS highest minutes", "door.sys", WithValue(door, 19, "32767"), {{18, "1966020"}, {19, "32767"}}},
      {"short DOOR.SYS minutes past a long", "door.sys", WithValue(short_door, 4, "99999999999999999999"),
       {{4, "32767"}}},
      {"TRIBBS.SYS highest port, minutes past a long", "tribbs.sys",
       WithValue(WithValue(tribbs, 12, "32768"), 7, "99999999999999999999"), {{12, "32768"}, {7, "32767"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    EXPECT_EQ(RoundTrip(c.name, c.input), c.input);
    Reset();
    std::string written = RoundTrip(c.name, c.input, [] { sODControlAtStart = tODControl{}; });
    for (const auto &[line, value] : c.written) EXPECT_EQ(Line(written, line), value + "\n") << "line " << line;
  }
}

TEST_F(WriteBack, ChangesLeftInTheRecord) {
  RoundTrip("door.sys", Fixture("door.sys"));
  EXPECT_STREQ(od_control.user_name, "MARY CALLER");
  EXPECT_STREQ(od_control.user_alias, "NIGHT OWL");

  Reset();
  RoundTrip("tribbs.sys", Fixture("tribbs.sys"));
  EXPECT_STREQ(od_control.user_birthday, "12/31/99");
}

TEST_F(WriteBack, OtherFormatsUntouched) {
  struct Case {
    const char *fixture;
    const char *name;
  } cases[] = {
      {"dorinfo1.def", "dorinfo1.def"},
      {"callinfo.bbs", "callinfo.bbs"},
      {"door32.sys", "door32.sys"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    EXPECT_EQ(RoundTrip(c.name, Fixture(c.fixture)), Fixture(c.fixture));
  }

  Reset();
  std::string talven = Write(dir_ + "/talven.drp", Fixture("talven.drp"));
  ASSERT_TRUE(ODInitReadTalvenDropFile(talven.c_str()));
  od_control.drop_file_type = DROP_TALVENDRP;
  StartSession();
  od_exit(0, false);
  EXPECT_EQ(eODLifecycleState, kODStateEnded);
  EXPECT_EQ(Read(talven), Fixture("talven.drp"));
  EXPECT_EQ(pszTalvenStorage, nullptr);
  EXPECT_EQ(pszTalvenUserID, nullptr);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

// errno as the write-back left it, seen by the next step of the exit.
int gErrnoAtLogClose = -1;
bool NoteLogClose(int32_t) {
  gErrnoAtLogClose = errno;
  return true;
}

// A write-back that fails is reported through last_error and errno, and every
// later step of the exit still runs.
TEST_F(WriteBack, FailureNeverStopsTheExit) {
  struct Case {
    const char *what;
    std::function<void(const std::string &path)> spoil;
    int16_t last_error;
    int error_number;
  } cases[] = {
      {"the file cannot be opened",
       [](const std::string &path) {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       },
       ERR_FILEOPEN, EISDIR},
      {"the lines cannot be stored",
       [](const std::string &path) {
         std::filesystem::remove(path);
         std::filesystem::create_symlink("/dev/full", path);
       },
       ERR_GENERALFAILURE, ENOSPC},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    ReadDropFile("door.sys", Fixture("door.sys"));
    StartSession();
    c.spoil(szDropFilePath);
    gErrnoAtLogClose = -1;
    pfLogClose = NoteLogClose;
    od_exit(0, false);
    EXPECT_EQ(od_control.last_error, c.last_error);
    EXPECT_EQ(gErrnoAtLogClose, c.error_number);
    EXPECT_TRUE(CallerSeesHangUp());
    EXPECT_EQ(eODLifecycleState, kODStateEnded);
  }

  // The process still ends with the level asked for.
  Reset();
  ReadDropFile("door.sys", Fixture("door.sys"));
  StartSession(false);
  std::filesystem::remove(szDropFilePath);
  std::filesystem::create_directory(szDropFilePath);
  int status = InChild([] {
    od_control.no_exit = 0;
    od_exit(5, false);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
}

// A path that is not absolute would name a file in the game directory.
TEST_F(WriteBack, RelativePathIsNotWritten) {
  ReadDropFile("door.sys", Fixture("door.sys"));
  StartSession();
  strcpy(szDropFilePath, "door.sys");
  MoveToGameDirectory();
  od_exit(0, false);
  EXPECT_EQ(od_control.last_error, ERR_FILEOPEN);
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/game"));
  EXPECT_EQ(Read(dir_ + "/door.sys"), Fixture("door.sys"));
}

// ---------------------------------------------------------------------------
// EXITINFO.BBS.

class ExitInfoWriteBack : public WriteBack {
 protected:
  // Reads a record with its DORINFO1.DEF from a directory below the start
  // directory and runs the exit from the game directory.
  void Exit(const Record &record, const std::function<void()> &during_session = nullptr,
            const char *directory = ".") {
    Write(std::string(directory) + "/exitinfo.bbs", std::string(record.begin(), record.end()));
    Write(std::string(directory) + "/dorinfo1.def", Fixture("dorinfo1.def"));
    EXPECT_TRUE(ODInitReadDropFile());
    StartSession();
    if (during_session) during_session();
    MoveToGameDirectory();
    od_exit(0, false);
    EXPECT_EQ(eODLifecycleState, kODStateEnded);
    EXPECT_EQ(pExitInfoRecord, nullptr);
    EXPECT_EQ(pExtendedExitInfo, nullptr);
    EXPECT_EQ(pRA2ExitInfoRecord, nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/game"));
  }

  // The same, and what the record's file holds afterwards.
  std::string RoundTrip(const Record &record, const std::function<void()> &during_session = nullptr,
                        const char *directory = ".") {
    Exit(record, during_session, directory);
    return Read(dir_ + "/" + directory + "/exitinfo.bbs");
  }

  // A record whose every byte tells its place, so untouched bytes show.
  static Record Patterned(size_t size) {
    Record record(size);
    for (size_t i = 0; i < size; i++) record[i] = (uint8_t)(i * 7 + 1);
    return record;
  }
};

TEST_F(ExitInfoWriteBack, BasicFieldMap) {
  Record record = Patterned(kODExitInfoBasicSize);
  PutNumber(record, 0, 2, 2400);
  PutString(record, 241, "Old Name");
  PutString(record, 303, "pw");
  std::string file = RoundTrip(record, [] {
    dwFileBPS = 19200;
    od_control.user_security = 250;
    od_control.page_count = 3;
    od_control.user_wants_chat = 1;
    strcpy(od_control.event_time, "04:00");
  });
  ASSERT_EQ(file.size(), kODExitInfoBasicSize);
  EXPECT_EQ(GetNumber(file, 0, 2), 2400u);  // the speed stays as the host wrote it
  // DORINFO1.DEF's name (Mary Caller) is no change of the session's: the
  // record keeps its own.
  EXPECT_EQ(file.substr(241, 9), std::string("\x08Old Name"));
  EXPECT_EQ(file.substr(303, 3), std::string("\x02pw"));
  EXPECT_EQ(GetNumber(file, 373, 2), 250u);
  EXPECT_EQ(GetNumber(file, 449, 2), 3u);
  EXPECT_EQ(file.substr(400, 6), std::string("\x05" "04:00"));
  EXPECT_EQ((uint8_t)file[475], 1);
  // Bytes no field maps, and kept values, come back as they were.
  for (size_t at : {2, 42, 100, 169, 396, 398, 437, 451}) EXPECT_EQ((uint8_t)file[at], record[at]) << at;
}

// A session that changes nothing leaves the record as the host wrote it, in
// every form and size, also where DORINFO1.DEF gives a value in another form
// (its location is normalised to "Salem, Ma").
TEST_F(ExitInfoWriteBack, UnchangedRecordsComeBackByteForByte) {
  for (size_t size : {460, 476, 700, 903, 1503, 2363, 2400}) {
    SCOPED_TRACE(size);
    Reset();
    Record record = Patterned(size);
    PutString(record, 277, "Salem, MA");
    EXPECT_EQ(RoundTrip(record), std::string(record.begin(), record.end()));
  }
}

// The time field grows by the minutes the caller was given beyond the minutes
// that passed; time_credit moves the opposite way.
TEST_F(ExitInfoWriteBack, TimeAdjustment) {
  struct Case {
    const char *what;
    int64_t elapsed_seconds;  // -1: start unknown
    int16_t initial;
    int16_t left;
    uint16_t withheld;
    int32_t adjust_change;
    int32_t credit_change;
  } cases[] = {
      {"used exactly the minutes that passed", 600, 60, 50, 0, 0, 0},
      {"five minutes granted", 630, 60, 55, 0, 5, -5},
      {"five minutes taken away", 600, 60, 45, 0, -5, 5},
      {"minutes withheld by maxtime", 600, 60, 20, 30, 0, 0},
      {"start unknown", -1, 60, 55, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    Record record(kODExitInfoBasicSize);
    PutNumber(record, 435, 2, 1000);
    PutNumber(record, 387, 2, 500);
    std::string file = RoundTrip(record, [&] {
      nStartupUnixTime = c.elapsed_seconds < 0 ? -1 : (int64_t)time(nullptr) - c.elapsed_seconds;
      nInitialRemaining = c.initial;
      od_control.minutes_left = c.left;
      od_control.maxtime_withheld = c.withheld;
    });
    EXPECT_EQ(GetNumber(file, 435, 2), (uint32_t)(1000 + c.adjust_change));
    EXPECT_EQ(GetNumber(file, 387, 2), (uint32_t)(500 + c.credit_change));
    EXPECT_EQ(od_control.time_credit, 500 + c.credit_change);
  }
}

TEST_F(ExitInfoWriteBack, ShortFileWrittenAsWholeRecord) {
  Record record = Patterned(460);
  std::string file = RoundTrip(record, [] { od_control.user_wants_chat = 1; });
  ASSERT_EQ(file.size(), kODExitInfoBasicSize);
  EXPECT_EQ((uint8_t)file[100], record[100]);
  // Past the 460 bytes read the record was zero-filled; the tail is stored there.
  EXPECT_EQ(file.substr(460), std::string(15, '\0') + "\x01");
}

TEST_F(ExitInfoWriteBack, ExtendedRecord) {
  const size_t x = kODExitInfoBasicSize;
  Record record = Patterned(kODExitInfoFirstExtended + 10);
  PutString(record, x + 570, "k");
  std::string file = RoundTrip(record, [] {
    strcpy(od_control.user_alias, "Night Owl");
    memset(od_control.user_comment, 'c', sizeof od_control.user_comment - 1);
    od_control.sysop_next = 1;
    od_control.user_wants_chat = 1;
  });
  ASSERT_EQ(file.size(), record.size());
  EXPECT_EQ(file.substr(x + 453, 10), std::string("\x09Night Owl"));
  EXPECT_EQ((uint8_t)file[x + 489], 79);  // the comment fits its field
  EXPECT_EQ((uint8_t)file[x + 569], record[x + 569]);
  EXPECT_EQ(file.substr(x + 570, 2), std::string("\x01k"));
  EXPECT_EQ((uint8_t)file[x + 707], 1);
  EXPECT_EQ((uint8_t)file[475], 1);
  EXPECT_EQ((uint8_t)file[x + 1016], record[x + 1016]);
  EXPECT_EQ((uint8_t)file[x + 1017], record[x + 1017]);  // past the two records
}

TEST_F(ExitInfoWriteBack, LongTail) {
  Record record = Patterned(700);
  record[454] = 200;  // more strings than the tail holds
  for (size_t i = 0; i < kODExitInfoLongTailMax; i++) PutString(record, 455 + i * 9, std::string("s").append(std::to_string(i)));
  PutString(record, 635, "last");
  std::string file = RoundTrip(record, [] { od_control.user_wants_chat = 1; });
  ASSERT_EQ(file.size(), 700u);
  EXPECT_EQ((uint8_t)file[453], 1);
  EXPECT_EQ((uint8_t)file[454], 200);  // read as 20, and as the host wrote it when nothing changed it
  EXPECT_EQ(file.substr(455 + 19 * 9, 4), std::string("\x03s19"));
  // Slot 20 came from bytes 635-643 and goes back there.
  EXPECT_EQ(file.substr(635, 5), std::string("\x04last"));
  for (size_t at : {644, 699}) EXPECT_EQ((uint8_t)file[at], record[at]) << at;
}

TEST_F(ExitInfoWriteBack, RA2Record) {
  struct Case {
    uint8_t sex;
    uint8_t code;
  } cases[] = {{'M', 1}, {'F', 2}, {'x', 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sex);
    Reset();
    Record record = Patterned(kODExitInfoRA2Size + 37);
    record[675] = 0;
    record[1202] = 1;  // "M" as read
    std::string file = RoundTrip(record, [&] {
      dwFileBPS = 14400;
      od_control.user_sex = c.sex;
      od_control.minutes_left = 33;
      memset(od_control.user_comment, 'c', sizeof od_control.user_comment - 1);
      strcpy(od_control.chat_reason, "ghosts");
    });
    ASSERT_EQ(file.size(), record.size());
    EXPECT_EQ(GetNumber(file, 0, 2), 14400u);
    EXPECT_EQ((uint8_t)file[1202], c.code);
    EXPECT_EQ((uint8_t)file[1203], record[1203]);
    EXPECT_EQ((uint8_t)file[2263], kODExitInfoRA2MarkerValue);
    EXPECT_EQ(GetNumber(file, 1293, 2), 33u);
    EXPECT_EQ((uint8_t)file[543], 79);
    EXPECT_EQ((uint8_t)file[624], record[624]);
    EXPECT_EQ(file.substr(2182, 7), std::string("\x06ghosts"));
    for (size_t at : {100, 1000, 2300, 2362, 2399}) EXPECT_EQ((uint8_t)file[at], record[at]) << at;
  }
}

TEST_F(ExitInfoWriteBack, NamedByTheDropFileOption) {
  strcpy(od_control.drop_file_path, "node1/exitinfo.bbs");
  std::string file = RoundTrip(Record(kODExitInfoBasicSize), [] { od_control.user_security = 99; }, "node1");
  EXPECT_EQ(GetNumber(file, 373, 2), 99u);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/exitinfo.bbs"));
}

TEST_F(ExitInfoWriteBack, RecordGoneOrUnusable) {
  // Removed by the host during the session: not created again.
  RoundTrip(Record(kODExitInfoBasicSize), [] { std::filesystem::remove("exitinfo.bbs"); });
  EXPECT_EQ(od_control.last_error, ERR_FILEOPEN);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/exitinfo.bbs"));

  // Read without a DORINFO1.DEF beside it: opened, nothing written.
  Reset();
  Record record = Patterned(kODExitInfoBasicSize);
  Write("exitinfo.bbs", std::string(record.begin(), record.end()));
  EXPECT_FALSE(ODInitReadDropFile());
  StartSession();
  od_control.user_security = 1;
  od_exit(0, false);
  EXPECT_EQ(Read(dir_ + "/exitinfo.bbs"), std::string(record.begin(), record.end()));
  EXPECT_EQ(pExitInfoRecord, nullptr);

  // The record cannot be stored.
  Reset();
  gErrnoAtLogClose = -1;
  Exit(Record(kODExitInfoBasicSize), [this] {
    od_control.user_security = 1;
    std::filesystem::remove(dir_ + "/exitinfo.bbs");
    std::filesystem::create_symlink("/dev/full", dir_ + "/exitinfo.bbs");
    pfLogClose = NoteLogClose;
  });
  EXPECT_EQ(od_control.last_error, ERR_GENERALFAILURE);
  EXPECT_EQ(gErrnoAtLogClose, ENOSPC);
}

}  // namespace
