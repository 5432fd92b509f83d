// Drop-file write-back at exit: each written-back text format read by its
// reader and written back by od_exit (line counts, kept lines byte for byte,
// generated lines), the formats left alone, failures that never stop the
// exit, and EXITINFO.BBS updated in place in each of its forms.
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "exit_session.h"

namespace {

using Record = std::vector<uint8_t>;

// A file of tests/unit/door/writeback: what a fixture reads as once written back.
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

std::string WithCRLF(std::string text, const std::vector<int> &lines) {
  for (int n : lines) {
    std::string line = Line(text, n);
    line.pop_back();
    text = DropFileTest::WithLine(text, n, line + "\r");
  }
  return text;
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

TEST_F(WriteBack, TextFormatsRoundTrip) {
  const std::string chain = Fixture("chain.txt");
  const std::string sfdoors = Fixture("sfdoors.dat");
  const std::string door = Fixture("door.sys");
  const std::string sf_after = Expected("sfdoors.dat");
  // Lines 34 to 39 of a SFDOORS.DAT that ended after line 33: the flags as
  // they stood, the missing kept lines empty, the numbers 0.
  const std::string sf_missing_tail = "FALSE\nFALSE\n\n0\n0\n\n";
  // What WWIV writes after line 30, with a CR LF line among its LF lines.
  const std::string chain_extra = "38400\n1\nN\r\nN\nN\n\nx\n";
  struct Case {
    const char *what;
    const char *name;
    std::string input;
    std::string written;
  } cases[] = {
      {"CHAIN.TXT", "chain.txt", chain, Expected("chain.txt")},
      {"CHAIN.TXT with CR LF kept lines", "chain.txt", WithCRLF(chain, {5, 30}),
       WithCRLF(Expected("chain.txt"), {5, 30})},
      {"CHAIN.TXT ending without a line end", "chain.txt", chain.substr(0, chain.size() - 1),
       Expected("chain.txt").substr(0, Expected("chain.txt").size() - 1)},
      {"SFDOORS.DAT, 39 lines", "sfdoors.dat", sfdoors, sf_after},
      {"SFDOORS.DAT under a variant name", "sfmess.dat", sfdoors, sf_after},
      {"SFDOORS.DAT with CR LF kept lines", "sfdoors.dat", WithCRLF(sfdoors, {4, 39}), WithCRLF(sf_after, {4, 39})},
      {"SFDOORS.DAT, 32 lines", "sfdoors.dat", FirstLines(sfdoors, 32), FirstLines(sf_after, 32)},
      {"SFDOORS.DAT, 33 lines", "sfdoors.dat", FirstLines(sfdoors, 33), FirstLines(sf_after, 33) + sf_missing_tail},
      {"SFDOORS.DAT, line 33 without a line end", "sfdoors.dat", FirstLines(sfdoors, 32) + "kept33",
       FirstLines(sf_after, 33) + sf_missing_tail},
      {"DOOR.SYS, 52 lines", "door.sys", door, Expected("door.sys")},
      {"DOOR.SYS with CR LF kept lines", "door.sys", WithCRLF(door, {2, 24, 51}),
       WithCRLF(Expected("door.sys"), {2, 24, 51})},
      {"DOOR.SYS, 31 lines", "door.sys", FirstLines(door, 31), FirstLines(Expected("door.sys"), 31)},
      {"DOOR.SYS, 40 lines", "door.sys", FirstLines(door, 40), FirstLines(Expected("door.sys"), 31)},
      {"DOOR.SYS, line 24 after lines with commas", "door.sys", WithLine(door, 24, "a,b\nc,d\nkept24"),
       Expected("door.sys")},
      {"DOOR.SYS short form", "door.sys", Fixture("door-short.sys"), Expected("door-short.sys")},
      {"TRIBBS.SYS", "tribbs.sys", Fixture("tribbs.sys"), Expected("tribbs.sys")},
      {"TRIBBS.SYS without the RIP line", "tribbs.sys", FirstLines(Fixture("tribbs.sys"), 19),
       FirstLines(Expected("tribbs.sys"), 19)},
      {"TRIBBS.SYS without the alias and RIP lines", "tribbs.sys", FirstLines(Fixture("tribbs.sys"), 18),
       FirstLines(Expected("tribbs.sys"), 18)},
      // Lines past those a format knows go back byte for byte.
      {"CHAIN.TXT of 37 lines", "chain.txt", chain + chain_extra, Expected("chain.txt") + chain_extra},
      {"DOOR.SYS ending with an extra empty line", "door.sys", door + "\r\n", Expected("door.sys") + "\r\n"},
      {"short DOOR.SYS with more lines", "door.sys", Fixture("door-short.sys") + "more\n\n",
       Expected("door-short.sys") + "more\n\n"},
      {"SFDOORS.DAT of 40 lines", "sfdoors.dat", sfdoors + "extra", sf_after + "extra"},
      {"TRIBBS.SYS of 21 lines", "tribbs.sys", Fixture("tribbs.sys") + "extra\r\n",
       Expected("tribbs.sys") + "extra\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    EXPECT_EQ(RoundTrip(c.name, c.input), c.written);
  }
}

TEST_F(WriteBack, GeneratedLines) {
  struct Case {
    const char *what;
    const char *fixture;
    const char *name;
    std::function<void()> during_session;
    int line;
    const char *written;
  } cases[] = {
      {"CHAIN.TXT at speed 0: no carrier", "chain.txt", "chain.txt", [] { dwFileBPS = 0; }, 15, "0\n"},
      {"CHAIN.TXT at speed 0: KB", "chain.txt", "chain.txt", [] { dwFileBPS = 0; }, 20, "KB\n"},
      {"CHAIN.TXT seconds left", "chain.txt", "chain.txt", [] { od_control.minutes_left = 7; }, 16, "    420.00\n"},
      {"CHAIN.TXT without a sex stays an empty line", "chain.txt", "chain.txt", [] { od_control.user_sex = 0; }, 6,
       "\n"},
      {"the drop file's speed comes back", "sfdoors.dat", "sfdoors.dat",
       [] {
         dwFileBPS = 2400;
         od_control.baud = 38400;
       },
       5, "2400\n"},
      {"minutes withheld by maxtime come back", "sfdoors.dat", "sfdoors.dat",
       [] {
         od_control.minutes_left = 12;
         od_control.maxtime_withheld = 30;
       },
       7, "42\n"},
      {"SFDOORS.DAT port address as signed", "sfdoors.dat", "sfdoors.dat",
       [] { od_control.com_port_address = 0xFFFF; }, 38, "-1\n"},
      {"DOOR.SYS at speed 0", "door.sys", "door.sys", [] { dwFileBPS = 0; }, 1, "COM0:\n"},
      {"DOOR.SYS of a COM0: session", "door.sys", "door.sys",
       [] {
         od_control.com_port = -1;
         dwFileBPS = 1;
       },
       1, "COM0:\n"},
      {"DOOR.SYS speed lock Y", "door.sys", "door.sys", [] { btDoorSYSLock = 2; }, 5, "Y\n"},
      {"DOOR.SYS speed as a number", "door.sys", "door.sys", [] { btDoorSYSLock = 0; }, 5, "57600\n"},
      {"DOOR.SYS seconds left", "door.sys", "door.sys", [] { od_control.minutes_left = 12; }, 18, "720\n"},
      {"DOOR.SYS RIP", "door.sys", "door.sys", [] { od_control.rip_mode = 1; }, 20, "RIP\n"},
      {"DOOR.SYS no graphics", "door.sys", "door.sys", [] { od_control.ansi_mode = 0; }, 20, "NG\n"},
      {"DOOR.SYS name upper-cased", "door.sys", "door.sys", [] { strcpy(od_control.user_name, "Mary O'brien"); },
       10, "MARY O'BRIEN\n"},
      {"short DOOR.SYS at speed 0", "door-short.sys", "door.sys", [] { dwFileBPS = 0; }, 2, "-1\n"},
      {"short DOOR.SYS without ANSI", "door-short.sys", "door.sys", [] { od_control.ansi_mode = 0; }, 5, "M\n"},
      {"TRIBBS.SYS without hardware flow control", "tribbs.sys", "tribbs.sys",
       [] { od_control.com_flow_control = 2; }, 15, "N\n"},
      {"TRIBBS.SYS short birthday", "tribbs.sys", "tribbs.sys", [] { strcpy(od_control.user_birthday, "12-3"); }, 10,
       "12/3\n"},
      {"TRIBBS.SYS two-character birthday", "tribbs.sys", "tribbs.sys",
       [] { strcpy(od_control.user_birthday, "12"); }, 10, "12\n"},
      {"TRIBBS.SYS RIP", "tribbs.sys", "tribbs.sys", [] { od_control.rip_mode = 1; }, 20, "Y\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    EXPECT_EQ(Line(RoundTrip(c.name, Fixture(c.fixture), c.during_session), c.line), c.written);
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
  EXPECT_EQ(file.substr(241, 12), std::string("\x0bMary Caller"));  // DORINFO1.DEF's name
  EXPECT_EQ(file.substr(303, 3), std::string("\x02pw"));
  EXPECT_EQ(GetNumber(file, 373, 2), 250u);
  EXPECT_EQ(GetNumber(file, 449, 2), 3u);
  EXPECT_EQ(file.substr(400, 6), std::string("\x05" "04:00"));
  EXPECT_EQ((uint8_t)file[475], 1);
  // Bytes no field maps, and kept values, come back as they were.
  for (size_t at : {2, 42, 100, 169, 396, 398, 437, 451}) EXPECT_EQ((uint8_t)file[at], record[at]) << at;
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
  EXPECT_EQ((uint8_t)file[454], kODExitInfoLongTailMax);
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
    std::filesystem::remove(dir_ + "/exitinfo.bbs");
    std::filesystem::create_symlink("/dev/full", dir_ + "/exitinfo.bbs");
    pfLogClose = NoteLogClose;
  });
  EXPECT_EQ(od_control.last_error, ERR_GENERALFAILURE);
  EXPECT_EQ(gErrnoAtLogClose, ENOSPC);
}

}  // namespace
