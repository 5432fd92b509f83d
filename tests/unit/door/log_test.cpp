// Session log: the header and opening line, the time stamps before and after
// 10:00, the standard messages, the exit lines, text that is never a format,
// log_disabled, and the failures that leave the log closed.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/ODCore.h"
#include "door/ODLog.h"

namespace {

// Drives the door's session log against a real file in a fresh temporary directory and checks the
// exact text it leaves. SetUp marks the runtime running, resets the log settings, checks that the
// default file name comes back, then points the log at DOOR.LOG in the temporary directory.
// TearDown closes any file still open and clears the write and close hooks, so the next test
// starts with no log. Whole sessions are read back as lines, while WriteDirect runs one writer
// against a scratch file so a single line can be checked byte for byte.
const char *const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, so a log that
// was never created reads as zero lines.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits on '\n' and drops the newline. A leading "\n" gives an empty first line, which is how the
// blank line before each header shows up, and a final newline adds no empty entry.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The text of a time-stamped line ("> HH:MM:SS  " or ">  H:MM:SS  " and the
// text), or "<not stamped>".
std::string StampedText(const std::string &line) {
  // digit checks the bound first, so a short line reads as unstamped instead of indexing past its
  // end.
  auto digit = [&line](size_t i) { return i < line.size() && isdigit((unsigned char)line[i]) != 0; };
  // The hour's first character may be a blank, '1' or '2', so both ">  9:05:03  " and "> 14:05:03
  // " pass. For "> 14:05:03  text" the twelve stamp characters are dropped and "text" is returned.
  bool stamped = line.size() >= 12 && line.compare(0, 2, "> ") == 0 &&
                 (line[2] == ' ' || line[2] == '1' || line[2] == '2') && digit(3) && line[4] == ':' && digit(5) &&
                 digit(6) && line[7] == ':' && digit(8) && digit(9) && line.compare(10, 2, "  ") == 0;
  return stamped ? line.substr(12) : "<not stamped>";
}

struct tm LocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm local = {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // A tm_isdst of -1 lets mktime decide whether daylight saving applies. mktime also fills
  // tm_wday, which the header's day name needs, and localtime_r turns the instant back into the
  // fields the local clock shows for it.
  local.tm_isdst = -1;
  time_t when = mktime(&local);
  localtime_r(&when, &local);
  return local;
}

class LogTest : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  std::string path;

  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "gourlo-log-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string's own buffer, so pattern holds the created
    // directory's name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    path = (dir / "DOOR.LOG").string();

    eODLifecycleState = kODStateRunning;
    bODInitialized = 1;
    btExitReason = 0;
    bPreOrExit = 0;
    od_control.log_disabled = 0;
    od_control.last_error = 0;
    // The message pointers are nulled before ODLogSetDefaults so that every message takes its
    // default, and the emptied file name is checked to come back as DOOR.LOG.
    for (const char *&message : od_control.log_messages) message = nullptr;
    od_control.log_file_name[0] = '\0';
    ODLogSetDefaults();
    ASSERT_STREQ(od_control.log_file_name, "DOOR.LOG");
    // Only then is the log aimed at the temporary directory, so no test writes DOOR.LOG into the
    // working directory.
    SetLogName(path);
    // The header takes its day and month names from these tables, and program_name and user_name
    // appear in the header and in the entering line.
    for (int i = 0; i < 7; i++) od_control.day_names[i] = kDayNames[i];
    for (int i = 0; i < 12; i++) od_control.month_names[i] = kMonthNames[i];
    ODCopyField(od_control.program_name, "Gourlo Test");
    ODCopyField(od_control.user_name, "Sam Spade");
    od_control.chat_reason[0] = '\0';
  }

  void TearDown() override {
    // Without this, a test that fails with the log still open would leave the file and both hooks
    // set for the next test.
    if (logfile_pointer != nullptr) fclose(logfile_pointer);
    logfile_pointer = nullptr;
    pfLogWrite = nullptr;
    pfLogClose = nullptr;
    eODLifecycleState = kODStateNotStarted;
    bODInitialized = 0;
    btExitReason = 0;
    bPreOrExit = 0;
    nAPILevel = 0;
    std::filesystem::remove_all(dir);
  }

  void SetLogName(const std::string &name) {
    // Keeps room for the terminating zero in the fixed-size field.
    ASSERT_LT(name.size(), sizeof od_control.log_file_name);
    ODCopyField(od_control.log_file_name, name.c_str());
  }

  std::vector<std::string> LogLines() { return Lines(ReadFile(path)); }

  // Points the log at a fresh file so that a writer can be called directly.
  std::string WriteDirect(bool (*writer)(const struct tm *, const char *), const struct tm &local) {
    // Uses a file separate from DOOR.LOG and sets logfile_pointer by hand, so no header or
    // entering line is written and the result holds only what the writer produced.
    std::string scratch = (dir / "direct.log").string();
    logfile_pointer = fopen(scratch.c_str(), "w");
    EXPECT_NE(logfile_pointer, nullptr);
    EXPECT_TRUE(writer(&local, "text"));
    fclose(logfile_pointer);
    logfile_pointer = nullptr;
    return ReadFile(scratch);
  }
};

TEST_F(LogTest, SessionOfACallerWhoseConnectionDropped) {
  time_t before = time(nullptr);
  ASSERT_TRUE(od_log_write("Looking around"));
  time_t after = time(nullptr);
  // The first write opens the log by itself and installs these two hooks.
  EXPECT_EQ(pfLogWrite, &ODLogWriteStandardMsg);
  EXPECT_EQ(pfLogClose, &ODLogClose);

  // Exit reason 1 makes the close write the carrier-lost line, and closing clears the file pointer
  // and both hooks.
  btExitReason = 1;
  EXPECT_TRUE(pfLogClose(1));
  EXPECT_EQ(logfile_pointer, nullptr);
  EXPECT_EQ(pfLogWrite, nullptr);
  EXPECT_EQ(pfLogClose, nullptr);

  std::vector<std::string> lines = LogLines();
  // There are five lines: the blank line and header of the open, the entering line, the text
  // written and the exit line.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "");
  std::vector<std::string> headers;
  for (time_t when : {before, after}) {
    struct tm local;
    localtime_r(&when, &local);
    char header[80];
    snprintf(header, sizeof header, "----------  %s %02d %s %02d, Gourlo Test", kDayNames[local.tm_wday],
             local.tm_mday, kMonthNames[local.tm_mon], local.tm_year % 100);
    headers.push_back(header);
  }
  EXPECT_TRUE(lines[1] == headers[0] || lines[1] == headers[1]) << lines[1];
  EXPECT_EQ(StampedText(lines[2]), "Sam Spade entering door");
  EXPECT_EQ(StampedText(lines[3]), "Looking around");
  EXPECT_EQ(StampedText(lines[4]), "Carrier lost, exiting door");

  // A second session appends to the same file with its own header.
  btExitReason = 0;
  // The second open appends a blank line, a header and an entering line after the first five. Exit
  // reason 0 then gives the errorlevel line at index 8, nine lines in all.
  ASSERT_TRUE(od_log_open());
  EXPECT_TRUE(ODLogClose(0));
  lines = LogLines();
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(StampedText(lines[8]), "Exiting door with errorlevel 0");
}

TEST_F(LogTest, TimeStampBeforeAndAfterTen) {
  struct Case {
    int hour, minute, second;
    const char *line;
  } cases[] = {
      {9, 5, 3, ">  9:05:03  text\n"},
      {14, 5, 3, "> 14:05:03  text\n"},
      {0, 0, 0, ">  0:00:00  text\n"},
      {9, 59, 59, ">  9:59:59  text\n"},
      {10, 0, 0, "> 10:00:00  text\n"},
      {23, 59, 59, "> 23:59:59  text\n"},
  };
  // Hours below 10 are padded with a blank, not a zero, while minutes and seconds always take two
  // digits, so 9:05:03 gives ">  9:05:03  text".
  for (const Case &c : cases) {
    EXPECT_EQ(WriteDirect(ODLogWriteStamped, LocalTime(2024, 6, 15, c.hour, c.minute, c.second)), c.line);
  }
}

TEST_F(LogTest, HeaderShowsDayMonthAndTwoDigitYear) {
  struct Case {
    int year, month, day;
    const char *header;
  } cases[] = {
      {2005, 1, 7, "\n----------  Fri 07 Jan 05, Gourlo Test\n"},
      {2000, 12, 31, "\n----------  Sun 31 Dec 00, Gourlo Test\n"},
      {2024, 2, 29, "\n----------  Thu 29 Feb 24, Gourlo Test\n"},
  };
  // A lambda without captures converts to the plain function pointer that WriteDirect takes. It
  // ignores the text because the header has none.
  auto header_writer = [](const struct tm *local, const char *) { return ODLogWriteHeader(local); };
  // The year is shown modulo 100, so 2000 gives "00" and 2005 gives "05". The day is zero-padded,
  // so 7 gives "07".
  for (const Case &c : cases) {
    EXPECT_EQ(WriteDirect(header_writer, LocalTime(c.year, c.month, c.day, 12, 0, 0)), c.header);
  }
}

TEST_F(LogTest, ExitLineForEveryReason) {
  // Reasons 1 to 5 each pick their own line. Reason 0, or one outside that range such as 6, falls
  // back to the errorlevel line with the level passed to ODLogClose. A nonzero bPreOrExit gives
  // plain "Exiting door" whatever the reason.
  struct Case {
    uint8_t pre_or_exit, reason;
    int32_t level;
    const char *line;
  } cases[] = {
      {0, 1, 1, "Carrier lost, exiting door"},
      {0, 2, 2, "System operator terminating call, exiting door"},
      {0, 3, 3, "User's time limit expired, exiting door"},
      {0, 4, 4, "User keyboard inactivity time limit exceeded, exiting door"},
      {0, 5, 5, "System operator returning user to BBS, exiting door"},
      {0, 0, 0, "Exiting door with errorlevel 0"},
      {0, 0, 42, "Exiting door with errorlevel 42"},
      {0, 6, 7, "Exiting door with errorlevel 7"},
      {1, 1, 6, "Exiting door"},
      {1, 0, 6, "Exiting door"},
  };
  for (const Case &c : cases) {
    // Removing the file first makes each case's log exactly four lines: blank, header, entering
    // line, and the exit line at index 3.
    std::filesystem::remove(path);
    ASSERT_TRUE(od_log_open());
    bPreOrExit = c.pre_or_exit;
    btExitReason = c.reason;
    EXPECT_TRUE(ODLogClose(c.level)) << c.line;
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 4u) << c.line;
    EXPECT_EQ(StampedText(lines[3]), c.line);
    EXPECT_EQ(logfile_pointer, nullptr);
    EXPECT_EQ(pfLogClose, nullptr);
  }
  // With no log open there is nothing to close.
  EXPECT_TRUE(ODLogClose(0));
}

TEST_F(LogTest, OutsideTextIsNeverUsedAsAFormat) {
  // Percent signs in the user name, the written text and the chat reason must come out literally;
  // if any of them were used as a format, the lines below would differ.
  ODCopyField(od_control.user_name, "%s%n%x%%");
  ASSERT_TRUE(od_log_write("100% sure: %s %n %d"));
  ODCopyField(od_control.chat_reason, "%n%s%p");
  ASSERT_TRUE(ODLogWriteStandardMsg(kODLogUserPaging));

  std::vector<std::string> lines = LogLines();
  // There are six lines: blank, header, entering line, the text, the paging line and the reason
  // line.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(StampedText(lines[2]), "%s%n%x%% entering door");
  EXPECT_EQ(StampedText(lines[3]), "100% sure: %s %n %d");
  EXPECT_EQ(StampedText(lines[5]), "Reason for chat: %n%s%p");
}

TEST_F(LogTest, StandardMessages) {
  // Each valid index other than paging is written once and must appear as its default message
  // text, unchanged. The first call also opens the log, which adds the blank line, the header and
  // the entering line.
  for (int index = 0; index <= kODLogEnteringDoor; index++) {
    if (index == kODLogUserPaging) continue;
    ASSERT_TRUE(ODLogWriteStandardMsg(index)) << index;
    EXPECT_EQ(StampedText(LogLines().back()), apszODLogDefaultMessages[index]) << index;
  }
  // Messages 5 and 11 are written with their placeholders, unformatted.
  EXPECT_EQ(StampedText(LogLines()[3 + kODLogExitErrorLevel]), "Exiting door with errorlevel %d");

  // The paging line is followed by the reason, cut to 67 characters in all.
  std::string reason(60, 'r');
  // The reason is 60 characters starting "why? ". The line keeps "Reason for chat: " (17
  // characters) plus the first 50 characters of the reason, 67 in all.
  reason.replace(0, 5, "why? ");
  ODCopyField(od_control.chat_reason, reason.c_str());
  ASSERT_TRUE(ODLogWriteStandardMsg(kODLogUserPaging));
  std::vector<std::string> lines = LogLines();
  EXPECT_EQ(StampedText(lines[lines.size() - 2]), "User paging system operator");
  EXPECT_EQ(StampedText(lines.back()), "Reason for chat: " + reason.substr(0, 50));

  size_t count = lines.size();
  // Indexes -1 and 99 and the kODLogChatReason and kODLogExitWithoutOdExit entries are all
  // refused, and the unchanged line count shows nothing was written for them.
  for (int index : {-1, (int)kODLogChatReason, (int)kODLogExitWithoutOdExit, 99}) EXPECT_FALSE(ODLogWriteStandardMsg(index));
  EXPECT_EQ(LogLines().size(), count);
}

TEST_F(LogTest, DisabledLogWritesNothing) {
  // With log_disabled set, writing, opening and enabling all report success, yet no file is
  // created and no write hook is installed.
  od_control.log_disabled = 1;
  EXPECT_TRUE(od_log_write("not written"));
  EXPECT_TRUE(od_log_open());
  EXPECT_TRUE(ODLogEnable());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(pfLogWrite, nullptr);

  // Disabled while open: closed without an exit line.
  od_control.log_disabled = 0;
  // With the log enabled, this call opens it and writes its three opening lines. Disabling before
  // the close then leaves only those three lines and no exit line, even though an exit reason is
  // set.
  ASSERT_TRUE(ODLogEnable());
  od_control.log_disabled = 1;
  btExitReason = 1;
  EXPECT_TRUE(ODLogClose(1));
  EXPECT_EQ(pfLogClose, nullptr);
  EXPECT_EQ(LogLines().size(), 3u);
}

TEST_F(LogTest, FailedOpenLeavesTheLogClosedAndIsRetried) {
  // The open fails because the directory does not exist, and last_error keeps the 77 set here.
  od_control.last_error = 77;
  SetLogName((dir / "missing" / "DOOR.LOG").string());
  EXPECT_FALSE(od_log_write("lost"));
  EXPECT_EQ(od_control.last_error, 77);
  EXPECT_EQ(logfile_pointer, nullptr);

  // The file opens but nothing can be written: the open fails half-way, the
  // error number survives, and the log is closed again.
  SetLogName("/dev/full");
  // On Linux /dev/full opens, but every write to it fails with ENOSPC. errno must still hold that
  // value after the log is closed again.
  errno = 0;
  EXPECT_FALSE(od_log_write("lost"));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(logfile_pointer, nullptr);
  EXPECT_EQ(pfLogWrite, nullptr);
  EXPECT_EQ(pfLogClose, nullptr);

  // The failures leave nothing behind, so once the name points at a writable file the next write
  // opens the log.
  SetLogName(path);
  EXPECT_TRUE(od_log_write("kept"));
  EXPECT_EQ(StampedText(LogLines().back()), "kept");
}

TEST_F(LogTest, LinesThatDoNotFitAreRefused) {
  // 1024 characters fit the work string. The extra "!" makes 1025, which is refused with ERR_LIMIT
  // and leaves the work string empty.
  std::string fits(1024, 'x');
  ASSERT_TRUE(ODLogFormatWorkString("%s", fits.c_str()));
  EXPECT_EQ(std::string(szODWorkString), fits);
  EXPECT_FALSE(ODLogFormatWorkString("%s!", fits.c_str()));
  EXPECT_EQ(od_control.last_error, ERR_LIMIT);
  EXPECT_STREQ(szODWorkString, "");

  // An exit line that cannot be formatted: false, last_error 5, log closed.
  ASSERT_TRUE(od_log_open());
  // The field width of 1100 makes the formatted exit line longer than the work string can hold.
  od_control.log_messages[kODLogExitErrorLevel] = "%1100d";
  od_control.last_error = 0;
  EXPECT_FALSE(ODLogClose(3));
  EXPECT_EQ(od_control.last_error, ERR_LIMIT);
  EXPECT_EQ(logfile_pointer, nullptr);
  // Only the blank line, the header and the entering line remain.
  EXPECT_EQ(LogLines().size(), 3u);
}

TEST_F(LogTest, RefusedCalls) {
  // A null text is refused with ERR_PARAMETER.
  EXPECT_FALSE(od_log_write(nullptr));
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);

  // Once the exit has begun, writing, opening and enabling all fail with ERR_GENERALFAILURE, and
  // the file is never created.
  eODLifecycleState = kODStateExiting;
  od_control.last_error = 0;
  EXPECT_FALSE(od_log_write("late"));
  EXPECT_EQ(od_control.last_error, ERR_GENERALFAILURE);
  od_control.last_error = 0;
  EXPECT_FALSE(od_log_open());
  EXPECT_EQ(od_control.last_error, ERR_GENERALFAILURE);
  od_control.last_error = 0;
  EXPECT_FALSE(ODLogEnable());
  EXPECT_EQ(od_control.last_error, ERR_GENERALFAILURE);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
