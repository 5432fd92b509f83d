// TALVEN.DRP: the accepted file and its variants, then a table of single
// mutations that must each be refused with od_control left untouched.
#include <algorithm>
#include <ctime>
#include <functional>

#include "dropfile_fixture.h"

namespace {

using Mutation = std::function<std::string(const std::string &)>;

// Replaces line n (from 1) of the file.
Mutation Line(int n, const std::string &text) {
  return [n, text](const std::string &content) { return DropFileTest::WithLine(content, n, text); };
}

// The file as version 1.1 with a 20th line that brings it to exactly `size` bytes.
Mutation SizedTo(size_t size) {
  // The version becomes 1.1 first because only 1.1 may carry a 20th line; the refused rows show
  // 1.0 with 20 lines failing. The padding is size minus the current length minus one 'p' bytes,
  // plus the line feed. For a 900-byte file and size 4095 that is 3194 'p' bytes and one line
  // feed.
  return [size](const std::string &content) {
    std::string file = DropFileTest::WithLine(content, 1, "1.1");
    return file + std::string(size - file.size() - 1, 'p') + "\n";
  };
}

// Uses timegm, so expected deadlines are read as UTC and do not shift with the machine's time
// zone.
int64_t UnixTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm moment = {};
  moment.tm_year = year - 1900;
  moment.tm_mon = month - 1;
  moment.tm_mday = day;
  moment.tm_hour = hour;
  moment.tm_min = minute;
  moment.tm_sec = second;
  return timegm(&moment);
}

// Every read goes through an absolute path in the fixture directory. The reader refuses relative
// paths, as PathMustBeAbsoluteAndReadable shows.
class TalvenTest : public DropFileTest {
 protected:
  bool ReadTalven(const std::string &content) {
    return ODInitReadTalvenDropFile(Write(dir_ + "/talven.drp", content).c_str());
  }
};

// The unchanged fixture sets both name and alias from the one user name line. It is a socket
// session with descriptor 5, which gives com method 5, socket_flag 1 and an adopted handle. Its
// deadline far ahead leaves minutes_left at the 32767 ceiling. disable_flags stays 0.
TEST_F(TalvenTest, AcceptedFile) {
  ASSERT_TRUE(ReadTalven(Fixture("talven.drp")));
  EXPECT_EQ(od_control.drop_file_type, DROP_TALVENDRP);
  EXPECT_STREQ(od_control.user_name, "Mary Caller");
  EXPECT_STREQ(od_control.user_alias, "Mary Caller");
  EXPECT_STREQ(pszTalvenUserID, "bbs:42");
  EXPECT_EQ(od_control.screen_width, 80);
  EXPECT_EQ(od_control.screen_length, 24);
  EXPECT_EQ(od_control.ansi_mode, 1);
  EXPECT_EQ(od_control.rip_mode, 0);
  EXPECT_TRUE(bTalvenDeadlineSet);
  EXPECT_EQ(nTalvenDeadline, UnixTime(2030, 10, 31, 23, 59, 59));
  EXPECT_EQ(od_control.minutes_left, 32767);
  EXPECT_EQ(od_control.cp437_to_utf8, 1);
  EXPECT_STREQ(od_control.system_name, "The Graveyard BBS");
  EXPECT_STREQ(od_control.sysop_name, "John Sysopson");
  EXPECT_EQ(od_control.user_security, 250);
  EXPECT_EQ(od_control.node_number, 3);
  EXPECT_EQ(od_control.silent_mode, 0);
  EXPECT_EQ(od_control.com_handle, 5u);
  EXPECT_EQ(od_control.socket_flag, 1);
  EXPECT_EQ(od_control.local_mode, 0);
  EXPECT_EQ(nTalvenComMethod, 5);
  EXPECT_TRUE(bTalvenOpenHandleSet);
  EXPECT_TRUE(bTalvenSession);
  EXPECT_TRUE(od_get_user_8bit());
  EXPECT_EQ(od_control.baud, 1u);
  EXPECT_EQ(od_control.disable_flags, 0);
}

// Each row is a label, a change to the accepted fixture and the checks to run once the file is
// accepted; an empty check only asks for acceptance.
TEST_F(TalvenTest, AcceptedVariants) {
  struct Case {
    const char *what;
    Mutation mutate;
    std::function<void()> check;
  };
  // Thirty-three 'A' bytes plus one two-byte UTF-8 sequence fill the 35-byte name exactly. With
  // one more 'A' the sequence would straddle the limit, so the name stops at 34 'A' bytes.
  const std::string cafe = std::string(33, 'A') + "\xC3\xA9";  // 35 bytes
  const Case cases[] = {
      {"version 1.1 may add lines", [](const std::string &c) { return WithLine(c, 1, "1.1") + "line 20\n"; }, [] {}},
      {"version 1.10 with 19 lines", Line(1, "1.10"), [] {}},
      {"CR LF line ends", [](const std::string &c) {
         // Every line feed becomes CR LF, so the checks show that no CR is left at the end of the
         // parsed name or id.
         std::string crlf;
         for (char ch : c) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
         return crlf;
       }, [] { EXPECT_STREQ(od_control.user_name, "Mary Caller"); EXPECT_STREQ(pszTalvenUserID, "bbs:42"); }},
      {"exactly 4095 bytes", SizedTo(4095), [] {}},
      {"stdio", [](const std::string &c) { return WithLine(WithLine(c, 2, "stdio"), 3, ""); }, [] {
         EXPECT_EQ(nTalvenComMethod, 6);
         EXPECT_FALSE(bTalvenOpenHandleSet);
         EXPECT_EQ(od_control.socket_flag, 0);
         EXPECT_EQ(od_control.com_handle, 0u);
       }},
      {"local", [](const std::string &c) { return WithLine(WithLine(c, 2, "local"), 3, ""); }, [] {
         EXPECT_EQ(od_control.local_mode, 1);
         EXPECT_EQ(nTalvenComMethod, 6);
       }},
      {"serial adopts its descriptor without a line speed", Line(2, "serial"), [] {
         // Serial keeps the fixture's descriptor and adopts it like a socket, but without
         // socket_flag. DIS_BPS_SETTING is the only disable flag set.
         EXPECT_EQ(nTalvenComMethod, 6);
         EXPECT_TRUE(bTalvenOpenHandleSet);
         EXPECT_EQ(od_control.socket_flag, 0);
         EXPECT_EQ(od_control.disable_flags, DIS_BPS_SETTING);
       }},
      {"descriptor 0", Line(3, "0"), [] { EXPECT_EQ(od_control.com_handle, 0u); }},
      {"descriptor 2147483647", Line(3, "2147483647"), [] { EXPECT_EQ(od_control.com_handle, 2147483647u); }},
      {"width 300 is held at 255", Line(6, "300"), [] { EXPECT_EQ(od_control.screen_width, 255); }},
      {"height 65535", Line(7, "65535"), [] { EXPECT_EQ(od_control.screen_length, 65535); }},
      {"empty dotted version", Line(10, ""), [] {}},
      {"dotted version 0.10.1", Line(10, "0.10.1"), [] {}},
      {"no deadline: no time limit", Line(11, ""), [] {
         // With no deadline, minutes_left keeps the 0 it had after Reset.
         EXPECT_FALSE(bTalvenDeadlineSet);
         EXPECT_EQ(od_control.minutes_left, 0);
       }},
      {"29 February of a leap year", Line(11, "2024-02-29T12:00:00Z"),
       [] { EXPECT_EQ(nTalvenDeadline, UnixTime(2024, 2, 29, 12, 0, 0)); }},
      {"29 February 2000", Line(11, "2000-02-29T00:00:00Z"),
       [] { EXPECT_EQ(nTalvenDeadline, UnixTime(2000, 2, 29, 0, 0, 0)); }},
      {"a deadline before 1970 is 0", Line(11, "1969-12-31T23:59:59Z"), [] {
         // A deadline before 1970 still counts as set, with its time held at 0.
         EXPECT_TRUE(bTalvenDeadlineSet);
         EXPECT_EQ(nTalvenDeadline, 0);
       }},
      {"IBM437 in any case", Line(12, "ibm437"), [] { EXPECT_EQ(od_control.cp437_to_utf8, 0); }},
      {"utf-8 in any case", Line(12, "utf-8"), [] { EXPECT_EQ(od_control.cp437_to_utf8, 1); }},
      {"grandfathered tag in any case", Line(13, "I-KLINGON"), [] {}},
      {"grandfathered zh-min-nan", Line(13, "zh-min-nan"), [] {}},
      {"variant", Line(13, "de-CH-1996"), [] {}},
      {"script and region", Line(13, "zh-Hant-TW"), [] {}},
      {"numeric region", Line(13, "es-419"), [] {}},
      {"extended language", Line(13, "zh-yue-HK"), [] {}},
      {"private use", Line(13, "x-private"), [] {}},
      {"extension and private use", Line(13, "en-a-bbb-x-a-ccc"), [] {}},
      {"two variants", Line(13, "sl-rozaj-biske"), [] {}},
      {"a blank inside a name", Line(4, "Mary Ann"), [] { EXPECT_STREQ(od_control.user_name, "Mary Ann"); }},
      {"a name of 35 bytes fits", Line(4, cafe), [cafe] { EXPECT_EQ(std::string(od_control.user_name), cafe); }},
      {"a longer name is cut before a character that does not fit", Line(4, "A" + cafe),
       [] { EXPECT_EQ(std::string(od_control.user_name), std::string(34, 'A')); }},
      {"sysop keeps the security level", Line(17, "sysop"), [] {
         // "sysop" leaves the security preset to 77 in place and only raises bIsSysop; "cosysop"
         // does the same with bIsCoSysop.
         EXPECT_EQ(od_control.user_security, 77);
         EXPECT_EQ(bIsSysop, 1);
       }},
      {"cosysop", Line(17, "cosysop"), [] {
         EXPECT_EQ(od_control.user_security, 77);
         EXPECT_EQ(bIsCoSysop, 1);
       }},
      {"security above 65535 is held", Line(17, "70000"), [] { EXPECT_EQ(od_control.user_security, 65535); }},
      {"largest standing", Line(17, "18446744073709551615"), [] { EXPECT_EQ(od_control.user_security, 65535); }},
      {"node above 65535 is held", Line(18, "70000"), [] { EXPECT_EQ(od_control.node_number, 65535); }},
      {"node 0", Line(18, "0"), [] { EXPECT_EQ(od_control.node_number, 0); }},
      {"no local display", Line(19, "N"), [] { EXPECT_EQ(od_control.silent_mode, 1); }},
  };
  // The fixture is reset for every row, so each variant is judged alone. SCOPED_TRACE names the
  // row in any failure message.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    od_control.user_security = 77;  // as the command line might have set it
    // ASSERT stops the test at the first refused variant, since its checks would then read stale
    // state.
    ASSERT_TRUE(ReadTalven(c.mutate(Fixture("talven.drp"))));
    c.check();
  }

  // "Y" keeps a silent option given earlier.
  Reset();
  od_control.silent_mode = 1;
  ASSERT_TRUE(ReadTalven(Fixture("talven.drp")));
  EXPECT_EQ(od_control.silent_mode, 1);
}

// Paired with the accepted variants, these rows mark each edge. Width 300 is held at 255, but
// 65536 is refused; a 4095-byte file passes, but 4096 fails; security 70000 is held at 65535, but
// a value past 18446744073709551615 is refused.
TEST_F(TalvenTest, EveryMutationIsRefused) {
  struct Case {
    const char *what;
    Mutation mutate;
  };
  // Each row makes a single change to the accepted fixture, grouped by the line it touches.
  // Version, kind, T and Z are case-sensitive, while the character set and language tags are not.
  const Case cases[] = {
      // The file.
      {"byte order mark", [](const std::string &c) { return "\xEF\xBB\xBF" + c; }},
      {"no final line feed", [](const std::string &c) { return c.substr(0, c.size() - 1); }},
      {"CR as the last byte", [](const std::string &c) { return c.substr(0, c.size() - 1) + "\r"; }},
      {"lone CR inside a line", Line(4, "Mary\rCaller")},
      {"NUL byte", Line(4, std::string("Mary\0Caller", 11))},
      {"NUL in a later line", [](const std::string &c) { return WithLine(c, 1, "1.1") + std::string("x\0\n", 3); }},
      {"4096 bytes", SizedTo(4096)},
      {"empty file", [](const std::string &) { return std::string(); }},
      {"18 lines", [](const std::string &c) { return FirstLines(c, 18); }},
      // Version.
      {"version 1.0 with 20 lines", [](const std::string &c) { return c + "line 20\n"; }},
      {"version 1.01", Line(1, "1.01")},
      {"version 1.", Line(1, "1.")},
      {"version 2.0", Line(1, "2.0")},
      {"version 1.0.0", Line(1, "1.0.0")},
      {"version 1.x", Line(1, "1.x")},
      // Connection.
      {"kind in capitals", Line(2, "Socket")},
      {"unknown kind", Line(2, "tcp")},
      {"descriptor with a leading zero", Line(3, "00")},
      {"descriptor above 2147483647", Line(3, "2147483648")},
      {"negative descriptor", Line(3, "-1")},
      {"signed descriptor", Line(3, "+5")},
      {"socket without a descriptor", Line(3, "")},
      {"stdio with a descriptor", Line(2, "stdio")},
      // Caller and terminal.
      {"empty user name", Line(4, "")},
      {"empty user id", Line(5, "")},
      {"width 0", Line(6, "0")},
      {"width 007", Line(6, "007")},
      {"width 65536", Line(6, "65536")},
      {"width not a number", Line(6, "8O")},
      {"height 0", Line(7, "0")},
      {"ANSI y", Line(8, "y")},
      {"RIP Yes", Line(9, "Yes")},
      {"dotted version with an empty part", Line(10, "2..0")},
      {"dotted version starting with a full stop", Line(10, ".1")},
      {"dotted version ending with a full stop", Line(10, "1.")},
      {"dotted version with a leading zero", Line(10, "01.2")},
      // Deadline.
      {"29 February 2023", Line(11, "2023-02-29T12:00:00Z")},
      {"29 February 1900", Line(11, "1900-02-29T00:00:00Z")},
      {"31 April", Line(11, "2024-04-31T00:00:00Z")},
      {"hour 24", Line(11, "2024-01-01T24:00:00Z")},
      {"minute 60", Line(11, "2024-01-01T00:60:00Z")},
      {"second 60", Line(11, "2024-01-01T00:00:60Z")},
      {"month 13", Line(11, "2024-13-01T00:00:00Z")},
      {"month 0", Line(11, "2024-00-01T00:00:00Z")},
      {"day 0", Line(11, "2024-01-00T00:00:00Z")},
      {"blank for T", Line(11, "2024-01-01 00:00:00Z")},
      {"lower-case z", Line(11, "2024-01-01T00:00:00z")},
      {"one-digit month", Line(11, "2024-1-01T00:00:00Z")},
      {"time zone offset", Line(11, "2024-01-01T00:00:00+01:00")},
      // Character set and language.
      {"character set latin1", Line(12, "latin1")},
      {"character set UTF8", Line(12, "UTF8")},
      {"empty language", Line(13, "")},
      {"empty subtag", Line(13, "de--CH")},
      {"private use without a subtag", Line(13, "de-x")},
      {"repeated singleton", Line(13, "de-a-foo-a-bar")},
      {"repeated variant", Line(13, "de-1996-1996")},
      {"subtag of 9 letters", Line(13, "en-abcdefghi")},
      {"language of 9 letters", Line(13, "abcdefghi")},
      {"language of one letter", Line(13, "e")},
      {"hyphen at the end", Line(13, "en-")},
      {"hyphen at the start", Line(13, "-en")},
      {"underscore", Line(13, "en_US")},
      {"singleton at the end", Line(13, "en-US-a")},
      {"four extended language subtags", Line(13, "zh-aaa-bbb-ccc-ddd")},
      {"region before script", Line(13, "zh-TW-Hant")},
      {"x alone", Line(13, "x")},
      // Blank lines and the rest.
      {"empty line 14", Line(14, "")},
      {"empty BBS name", Line(15, "")},
      {"empty sysop name", Line(16, "")},
      {"standing Sysop", Line(17, "Sysop")},
      {"standing with a leading zero", Line(17, "01")},
      {"standing above 18446744073709551615", Line(17, "18446744073709551616")},
      {"empty node", Line(18, "")},
      {"node with a leading zero", Line(18, "01")},
      {"node above 18446744073709551615", Line(18, "18446744073709551616")},
      {"local display y", Line(19, "y")},
      // Blanks at either end, controls, malformed UTF-8.
      {"leading blank", Line(4, " Mary")},
      {"trailing blank", Line(4, "Mary ")},
      {"leading no-break space", Line(4, "\xC2\xA0Mary")},
      {"trailing ideographic space", Line(4, "Mary\xE3\x80\x80")},
      {"leading en quad", Line(15, "\xE2\x80\x80" "BBS")},
      {"trailing blank in the version", Line(1, "1.0 ")},
      {"C0 control", Line(4, "Mary\x01")},
      {"tab", Line(4, "Mary\tCaller")},
      {"DEL", Line(4, "Mary\x7F")},
      {"C1 control U+0085", Line(4, "Mary\xC2\x85")},
      {"C1 control U+009F", Line(16, "John\xC2\x9F")},
      {"overlong slash", Line(4, "\xC0\xAF")},
      {"overlong two bytes", Line(4, "\xC1\xBF")},
      {"overlong three bytes", Line(4, "\xE0\x80\xAF")},
      {"overlong four bytes", Line(4, "\xF0\x80\x80\x80")},
      {"surrogate", Line(4, "\xED\xA0\x80")},
      {"above U+10FFFF", Line(4, "\xF4\x90\x80\x80")},
      {"lead byte F5", Line(4, "\xF5\x80\x80\x80")},
      {"lone continuation byte", Line(4, "Mary\x80")},
      {"truncated sequence", Line(4, "Mary\xE2\x82")},
      {"byte FF", Line(4, "\xFF")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    // Filling od_control with 0x5A bytes instead of zero makes any write by the reader show up in
    // the memcmp, even a write of 0.
    memset(&od_control, 0x5A, sizeof od_control);
    tODControl before;
    memcpy(&before, &od_control, sizeof before);
    EXPECT_FALSE(ReadTalven(c.mutate(Fixture("talven.drp"))));
    EXPECT_EQ(memcmp(&before, &od_control, sizeof before), 0);
    // A refused file must also leave no TALVEN storage or user id behind, and no session,
    // deadline, handle or com method flag raised.
    EXPECT_EQ(pszTalvenStorage, nullptr);
    EXPECT_EQ(pszTalvenUserID, nullptr);
    EXPECT_FALSE(bTalvenSession || bTalvenDeadlineSet || bTalvenOpenHandleSet || nTalvenComMethod);
  }
  // The failure message is checked word for word.
  EXPECT_STREQ(kODTalvenFailureText, "Unable to read or validate TALVEN.DRP.");
}

// The numeric lines with numbers at and beyond the ends of every width: only
// plain decimal digits within a line's range are accepted, and a refused file
// changes nothing.
TEST_F(TalvenTest, ExtremeNumbersOnEveryNumericLine) {
  // plain marks text made only of decimal digits with no leading zero and within 64 bits; value is
  // its number when plain.
  struct Number {
    const char *text;
    bool plain;  // digits only, no leading zero, at most 18446744073709551615
    uint64_t value;
  } numbers[] = {
      {"-9223372036854775809", false, 0}, {"-9999999999999999999", false, 0},
      {"9223372036854775807", true, 9223372036854775807u}, {"9223372036854775808", true, 9223372036854775808u},
      {"18446744073709551615", true, UINT64_MAX}, {"18446744073709551616", false, 0},
      {"99999999999999999999", false, 0},  {"-2147483648", false, 0},
      {"2147483647", true, 2147483647},    {"2147483648", true, 2147483648},
      {"4294967296", true, 4294967296},    {"-32769", false, 0},
      {"32767", true, 32767},              {"32768", true, 32768},
      {"65535", true, 65535},              {"65536", true, 65536},
      {"-1", false, 0},                    {"0", true, 0},
      {"", false, 0},                      {" +7x", false, 0},
      {"+7", false, 0},                    {"007", false, 0},
  };
  struct Line {
    int line;
    uint64_t lowest, highest;
    std::function<void(uint64_t)> check;  // when accepted
  } lines[] = {
      {3, 0, 2147483647, [](uint64_t value) { EXPECT_EQ(od_control.com_handle, value); }},
      {6, 1, 65535, [](uint64_t value) { EXPECT_EQ(od_control.screen_width, std::min<uint64_t>(value, 255)); }},
      {7, 1, 65535, [](uint64_t value) { EXPECT_EQ(od_control.screen_length, value); }},
      {17, 0, UINT64_MAX,
       [](uint64_t value) { EXPECT_EQ(od_control.user_security, std::min<uint64_t>(value, 65535)); }},
      {18, 0, UINT64_MAX,
       [](uint64_t value) { EXPECT_EQ(od_control.node_number, std::min<uint64_t>(value, 65535)); }},
  };
  for (const Line &line : lines) {
    for (const Number &number : numbers) {
      SCOPED_TRACE("line " + std::to_string(line.line) + ": \"" + number.text + "\"");
      Reset();
      // Here the snapshot is the state right after Reset, with no 0x5A fill, so a refusal must
      // leave that state untouched.
      tODControl before;
      memcpy(&before, &od_control, sizeof before);
      // A number is accepted only when it is plain and lies within the line's inclusive range.
      bool accepted = number.plain && number.value >= line.lowest && number.value <= line.highest;
      ASSERT_EQ(ReadTalven(WithLine(Fixture("talven.drp"), line.line, number.text)), accepted);
      if (accepted) {
        line.check(number.value);
      } else {
        EXPECT_EQ(memcmp(&before, &od_control, sizeof before), 0);
      }
    }
  }
}

// A bare or dot-relative path is refused even though a file of that name was written. Empty and
// null paths, a missing file and a directory are refused too.
TEST_F(TalvenTest, PathMustBeAbsoluteAndReadable) {
  Write("talven.drp", Fixture("talven.drp"));
  EXPECT_FALSE(ODInitReadTalvenDropFile("talven.drp"));
  EXPECT_FALSE(ODInitReadTalvenDropFile("./talven.drp"));
  EXPECT_FALSE(ODInitReadTalvenDropFile(""));
  EXPECT_FALSE(ODInitReadTalvenDropFile(nullptr));
  EXPECT_FALSE(ODInitReadTalvenDropFile((dir_ + "/missing.drp").c_str()));
  EXPECT_FALSE(ODInitReadTalvenDropFile(dir_.c_str()));  // a directory
  EXPECT_TRUE(ODInitReadTalvenDropFile((dir_ + "/talven.drp").c_str()));
  // A second read replaces the first one's storage.
  EXPECT_TRUE(ODInitReadTalvenDropFile((dir_ + "/talven.drp").c_str()));
  // After the second read the user id still points at valid text from the replacement storage.
  EXPECT_STREQ(pszTalvenUserID, "bbs:42");
}

// The size counts the terminating NUL, so at most size minus 1 bytes are copied, and a UTF-8
// sequence that would not fit whole is dropped. A two-byte sequence after "h" needs 4 bytes in
// all, so size 3 gives only "h". A three-byte sequence fits in 4 but not in 3.
TEST(TalvenCopyText, NeverCutsACharacter) {
  struct Case {
    const char *source;
    size_t size;
    const char *copy;
  } cases[] = {
      {"abc", 4, "abc"},
      {"abcd", 4, "abc"},
      {"h\xC3\xA9llo", 3, "h"},
      {"h\xC3\xA9llo", 4, "h\xC3\xA9"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 4, "\xE6\x97\xA5"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 3, ""},
      {"", 1, ""},
  };
  for (const Case &c : cases) {
    char destination[16];
    // The buffer is filled with '#' and has no NUL, so a copy that failed to write its own
    // terminator would fail the string comparison.
    memset(destination, '#', sizeof destination);
    ODTalvenCopyText(destination, c.size, c.source);
    EXPECT_STREQ(destination, c.copy) << c.source << " in " << c.size;
  }
}

}  // namespace
