// Command line: option words and their forms, one-word and joined values with
// their cuts, GRAPHICS, descriptor numbers, the exits for a missing value and
// the help list, the hooks for unknown options, and the line splitter.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/ODCmdLn.h"
#include "door/ODCore.h"
#include "extreme_numbers.h"

namespace {

// Where a death test's child leaves what it printed on standard output; made
// before the child is forked, so both sides know it.
std::string gCaptureDir;

std::string CapturedPath() { return gCaptureDir + "/stdout"; }

// Every test starts from a fresh process-start state of the parser.
class CmdLine : public ::testing::Test {
 protected:
  // Reset comes first so each test sees the parser's start-up state. mkdtemp fills in the trailing
  // XXXXXX inside the buffer it is given, so pattern then holds the directory it created. The
  // ASSERT stops the test before any death test can run without a capture directory.
  void SetUp() override {
    Reset();
    std::string pattern = ::testing::TempDir() + "gourlo-cmdline-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    gCaptureDir = pattern;
  }
  // The capture file is unlinked before rmdir because rmdir only removes an empty directory. Tests
  // that never ran a death test have no file, and that unlink simply fails.
  void TearDown() override {
    Reset();
    unlink(CapturedPath().c_str());
    rmdir(gCaptureDir.c_str());
  }
  // Restores every global the parser reads or writes: a value-initialized control block, the
  // not-started lifecycle, a cleared parsed flag and preset bits, no forced port or socket (-1),
  // and an empty config file name. Tests call it between cases so one case's settings never reach
  // the next.
  static void Reset() {
    od_control = tODControl{};
    eODLifecycleState = kODStateNotStarted;
    bParsedCmdLine = 0;
    wPreSetInfo = 0;
    nForcedPort = -1;
    nForcedSocket = -1;
    szConfigFilename[0] = '\0';
  }
};

// Runs the parser on the words after the program name.
void Parse(const std::vector<std::string> &words) {
  // argv[0] is a program name, so the parser's options start at index 1, as they do from main.
  // Every word goes into storage before any pointer is taken, because the pointers refer into
  // those strings' buffers.
  std::vector<std::string> storage = {"gourlo"};
  storage.insert(storage.end(), words.begin(), words.end());
  std::vector<char *> argv;
  for (std::string &word : storage) argv.push_back(word.data());
  argv.push_back(nullptr);
  // argc counts the program name but not the null entry that ends argv.
  od_parse_cmd_line((int)storage.size(), argv.data());
}

// Builds the space-separated words for failure messages; for example {"-N", "7"} gives "-N 7".
std::string Joined(const std::vector<std::string> &words) {
  std::string text;
  for (const std::string &word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// What the parser printed on standard output before the process ended.
std::string Captured() {
  // Binary mode keeps each "\r\n" the parser printed exactly as written.
  std::ifstream in(CapturedPath(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// This runs inside the death test's child. It points standard output at the capture file so the
// parent can read it after the child exits. If the redirect fails, _exit ends the child at once
// with code 99, which no case expects.
void ParseCapturingStdout(const std::vector<std::string> &words) {
  if (freopen(CapturedPath().c_str(), "w", stdout) == nullptr) _exit(99);
  Parse(words);
}

// Option words match without regard to case after a leading '-' or '/', and several spellings
// share one code. A word with neither prefix, or an empty word, is not an option. A prefixed word
// that matches nothing exactly is unknown: a doubled dash, a bare dash, a shortened name, or a
// path that starts with '/'.
TEST_F(CmdLine, OptionWordsAndTheirForms) {
  const struct {
    const char *word;
    int code;
  } cases[] = {
      {"-C", kODParamConfig},        {"-config", kODParamConfig},    {"/ConfigFile", kODParamConfig},
      {"-CFGFILE", kODParamConfig},  {"-cfg", kODParamConfig},       {"-L", kODParamLocal},
      {"/local", kODParamLocal},     {"-LOCAL", kODParamLocal},      {"-b", kODParamBPS},
      {"-BPS", kODParamBPS},         {"/baud", kODParamBPS},         {"-P", kODParamPort},
      {"-port", kODParamPort},       {"-N", kODParamNode},           {"/Node", kODParamNode},
      {"-?", kODParamHelp},          {"/h", kODParamHelp},           {"-HELP", kODParamHelp},
      {"-Personality", kODParamPersonality},                         {"-MAXTIME", kODParamMaxTime},
      {"-address", kODParamAddress}, {"-IRQ", kODParamIRQ},          {"-NoFossil", kODParamNoFossil},
      {"-NOFIFO", kODParamNoFIFO},   {"-d", kODParamDropFile},       {"/DROPFILE", kODParamDropFile},
      {"-UserName", kODParamUserName},                               {"-TIMELEFT", kODParamTimeLeft},
      {"-security", kODParamSecurity},                               {"-LOCATION", kODParamLocation},
      {"-g", kODParamGraphics},      {"-Graphics", kODParamGraphics}, {"-BBSNAME", kODParamBBSName},
      {"-HANDLE", kODParamHandle},   {"/socket", kODParamSocket},    {"-SILENT", kODParamSilent},
      {"-cp437utf8", kODParamCP437UTF8},
      // Not options, or options nobody knows.
      {"LOCAL", kODParamNotAnOption}, {"", kODParamNotAnOption},     {"--LOCAL", kODParamUnknown},
      {"-", kODParamUnknown},        {"-LOC", kODParamUnknown},      {"/tmp/door.sys", kODParamUnknown},
  };
  for (const auto &c : cases) EXPECT_EQ(ODGetCommandLineParameter(c.word), c.code) << c.word;
}

// Each case gives the words to parse, a field name for the message, a getter, and the expected
// value. The getter returns long long so every field type compares alike. Worked cuts from the
// table: "-IRQ 260" stores 260 - 256 = 4 in the 8-bit field. "-P COM2" stores 1 while "-P 2"
// stores 2. "-N -L" leaves local_mode 0 because "-L" was taken as the node number.
TEST_F(CmdLine, NumbersAndSwitches) {
  const struct {
    std::vector<std::string> words;
    const char *field;
    std::function<long long()> value;
    long long expected;
  } cases[] = {
      // Defaults set before any option is looked at.
      {{}, "minutes_left", [] { return od_control.minutes_left; }, 60},
      {{}, "ansi_mode", [] { return od_control.ansi_mode; }, 1},
      {{}, "bParsedCmdLine", [] { return bParsedCmdLine; }, 1},
      {{"-TIMELEFT", "5"}, "minutes_left", [] { return od_control.minutes_left; }, 5},
      {{"-TIMELEFT", "-3"}, "minutes_left", [] { return od_control.minutes_left; }, -3},
      // A number beyond a 16-bit field is held at its end, never wrapped.
      {{"-TIMELEFT", "40000"}, "minutes_left", [] { return od_control.minutes_left; }, 32767},
      {{"-TIMELEFT", "-40000"}, "minutes_left", [] { return od_control.minutes_left; }, -32768},
      {{"-SECURITY", "65536"}, "user_security", [] { return od_control.user_security; }, 32767},
      {{"-SECURITY", "-1"}, "user_security", [] { return od_control.user_security; }, 0},
      {{"-MAXTIME", "99999999999999999999"}, "maxtime", [] { return od_control.maxtime; }, 32767},
      {{"-ADDRESS", "FFFFF"}, "com_port_address", [] { return od_control.com_port_address; }, 0xFFFF},
      {{"-ADDRESS", "E800"}, "com_port_address", [] { return od_control.com_port_address; }, 0xE800},
      // Speed and port, and the facts they force.
      {{"-B", "19200"}, "baud", [] { return od_control.baud; }, 19200},
      {{"-BAUD", "38400"}, "wPreSetInfo", [] { return wPreSetInfo; }, kODPreSetBPS},
      {{"-P", "COM2"}, "com_port", [] { return od_control.com_port; }, 1},
      {{"-port", "com2"}, "nForcedPort", [] { return nForcedPort; }, 1},
      {{"-P", "2"}, "com_port", [] { return od_control.com_port; }, 2},
      {{"-P", "COM"}, "com_port", [] { return od_control.com_port; }, -1},
      {{"-P", "COM"}, "nForcedPort", [] { return nForcedPort; }, -1},
      {{"-P", "0", "-B", "2400"}, "wPreSetInfo", [] { return wPreSetInfo; }, kODPreSetBPS | kODPreSetPort},
      {{"-P", "70000"}, "com_port", [] { return od_control.com_port; }, 32767},
      {{"-P", "COM70000"}, "nForcedPort", [] { return nForcedPort; }, 32767},
      {{"-P", "COM-99999999999999999999"}, "com_port", [] { return od_control.com_port; }, -32768},
      {{"-L"}, "nForcedPort", [] { return nForcedPort; }, -1},
      // Conversion as the system library does it; an 8-bit field is cut.
      {{"-N", "7"}, "node_number", [] { return od_control.node_number; }, 7},
      {{"-NODE", " 12abc"}, "node_number", [] { return od_control.node_number; }, 12},
      {{"-NODE", "70000"}, "node_number", [] { return od_control.node_number; }, 32767},
      {{"-SECURITY", "abc"}, "user_security", [] { return od_control.user_security; }, 0},
      {{"-SECURITY", "100"}, "user_security", [] { return od_control.user_security; }, 100},
      {{"-MAXTIME", "30"}, "maxtime", [] { return od_control.maxtime; }, 30},
      {{"-ADDRESS", "3F8"}, "com_port_address", [] { return od_control.com_port_address; }, 0x3F8},
      {{"-ADDRESS", "0x2f8"}, "com_port_address", [] { return od_control.com_port_address; }, 0x2F8},
      {{"-IRQ", "4"}, "port_irq", [] { return od_control.port_irq; }, 4},
      {{"-IRQ", "260"}, "port_irq", [] { return od_control.port_irq; }, 4},
      // Switches; plain words anywhere are skipped.
      {{"-LOCAL"}, "local_mode", [] { return od_control.local_mode; }, 1},
      {{"/local"}, "local_mode", [] { return od_control.local_mode; }, 1},
      {{"-l"}, "local_mode", [] { return od_control.local_mode; }, 1},
      {{"--LOCAL"}, "local_mode", [] { return od_control.local_mode; }, 0},
      {{"LOCAL"}, "local_mode", [] { return od_control.local_mode; }, 0},
      {{"-PERSONALITY", "Standard", "-L"}, "local_mode", [] { return od_control.local_mode; }, 1},
      {{"-NOFOSSIL"}, "no_fossil", [] { return od_control.no_fossil; }, 1},
      {{"-NOFIFO"}, "no_fifo", [] { return od_control.no_fifo; }, 1},
      {{"-SILENT"}, "silent_mode", [] { return od_control.silent_mode; }, 1},
      {{"-CP437UTF8"}, "cp437_to_utf8", [] { return od_control.cp437_to_utf8; }, 1},
      // A one-word value is taken even when it looks like an option.
      {{"-N", "-L"}, "local_mode", [] { return od_control.local_mode; }, 0},
      {{"-N", "-L", "-SILENT"}, "silent_mode", [] { return od_control.silent_mode; }, 1},
  };
  // Each case starts from Reset, so the defaults checked by the empty-word cases (60 minutes, ANSI
  // on) are the parser's own and not left over from an earlier case.
  for (const auto &c : cases) {
    Reset();
    Parse(c.words);
    EXPECT_EQ(c.value(), c.expected) << Joined(c.words) << ": " << c.field;
  }
}

// Every numeric option with numbers at and beyond the ends of every width:
// converted as the system library does, then held within the field (the
// 16-bit fields) or cut to its width (speed and IRQ); descriptors are taken
// only whole.
TEST_F(CmdLine, ExtremeNumbersInEveryNumericOption) {
  // This is how the 16-bit fields keep an out-of-range value: held at the nearer end. For example,
  // a read of 40000 with the range INT16_MIN to INT16_MAX gives 32767.
  auto held = [](long long read, long long lowest, long long highest) {
    return std::clamp(read, lowest, highest);
  };
  // Each entry names an option, the text written before the number in the same word, and the check
  // run on the fields afterwards. The check is given the ExtremeNumber's text and its read value.
  const struct {
    const char *option;
    std::string prefix;  // written before the number in the value word
    std::function<void(const ExtremeNumber &)> check;
  } options[] = {
      {"-BPS", "", [](const ExtremeNumber &n) { EXPECT_EQ(od_control.baud, (uint32_t)n.read); }},
      {"-PORT", "", [held](const ExtremeNumber &n) {
         // A bare port number is stored as read and held to the signed 16-bit range, and the
         // forced port mirrors it.
         EXPECT_EQ(od_control.com_port, held(n.read, INT16_MIN, INT16_MAX));
         EXPECT_EQ(nForcedPort, od_control.com_port);
       }},
      {"-PORT", "COM", [](const ExtremeNumber &n) {  // n - 1, held
         // A "COM" number is one-based, so one is taken off before holding. The first branch
         // handles reads at or below INT16_MIN, where subtracting would land outside the range
         // that min() alone can hold. For example, a read of 3 gives 2, a read of 70000 gives
         // 32767, and a read of INT16_MIN gives INT16_MIN.
         long long port = n.read <= INT16_MIN ? INT16_MIN : std::min<long long>(n.read - 1, INT16_MAX);
         EXPECT_EQ(od_control.com_port, port);
         EXPECT_EQ(nForcedPort, port);
       }},
      {"-NODE", "", [held](const ExtremeNumber &n) { EXPECT_EQ(od_control.node_number, held(n.read, 0, INT16_MAX)); }},
      {"-MAXTIME", "", [held](const ExtremeNumber &n) { EXPECT_EQ(od_control.maxtime, held(n.read, 0, INT16_MAX)); }},
      {"-IRQ", "", [](const ExtremeNumber &n) { EXPECT_EQ(od_control.port_irq, (uint8_t)n.read); }},
      {"-TIMELEFT", "", [held](const ExtremeNumber &n) {
         // The time left is signed, so it holds at both ends of the 16-bit range.
         EXPECT_EQ(od_control.minutes_left, held(n.read, INT16_MIN, INT16_MAX));
       }},
      {"-SECURITY", "", [held](const ExtremeNumber &n) {
         // Security holds at 0 below, like the node number.
         EXPECT_EQ(od_control.user_security, held(n.read, 0, INT16_MAX));
       }},
      {"-GRAPHICS", "", [](const ExtremeNumber &n) { EXPECT_EQ(od_control.ansi_mode, n.read != 0); }},
      {"-SOCKET", "", [](const ExtremeNumber &n) {
         // Here a value counts as whole only if it is non-empty, made only of decimal digits, and
         // read no larger than INT_MAX. Then the handle and forced socket take that number and no
         // error is set. Otherwise the handle keeps its preset 99, the forced socket stays -1, and
         // ERR_PARAMETER is set.
         const std::string text = n.text;
         bool whole = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos && n.read <= INT_MAX;
         EXPECT_EQ(od_control.com_handle, whole ? (uint64_t)n.read : 99u);
         EXPECT_EQ(nForcedSocket, whole ? n.read : -1);
         EXPECT_EQ(od_control.last_error, whole ? 0 : ERR_PARAMETER);
       }},
  };
  // Every option is crossed with every extreme number. Each run starts from Reset with the handle
  // preset to 99, so a refused descriptor shows as an unchanged handle.
  for (const auto &option : options) {
    for (const ExtremeNumber &number : kExtremeNumbers) {
      Reset();
      od_control.com_handle = 99;
      // The prefix and number form one value word, with "-SILENT" after it. If the parser consumed
      // more or fewer than one word, silent_mode would not end at 1.
      Parse({option.option, option.prefix + number.text, "-SILENT"});
      // The trace adds the option and its value word to any failure raised inside check.
      SCOPED_TRACE(std::string(option.option) + " \"" + option.prefix + number.text + "\"");
      option.check(number);
      EXPECT_EQ(od_control.silent_mode, 1);  // the value was one word, and parsing went on
    }
  }

  // ADDRESS is hexadecimal.
  const struct {
    // These addresses are read as hexadecimal and held to 0 through 0xFFFF. "10000" and longer
    // values give 0xFFFF, and negatives give 0. "0x" and "" have no digits and give 0. In "
    // +3f8x", the leading space and sign are accepted and the trailing 'x' ends the number,
    // leaving 0x3F8.
    const char *word;
    uint16_t address;
  } addresses[] = {
      {"FFFF", 0xFFFF}, {"10000", 0xFFFF}, {"7FFFFFFFFFFFFFFF", 0xFFFF}, {"8000000000000000", 0xFFFF},
      {"FFFFFFFFFFFFFFFFFFFF", 0xFFFF}, {"-8000000000000001", 0}, {"-1", 0}, {"0x", 0}, {"", 0}, {" +3f8x", 0x3F8},
  };
  for (const auto &c : addresses) {
    Reset();
    Parse({"-ADDRESS", c.word});
    EXPECT_EQ(od_control.com_port_address, c.address) << c.word;
  }
}

// GRAPHICS consumes the word after it whatever that word is, even "-LOCAL", and turns ANSI off
// unless the word starts with a nonzero number. With no word after it, it does not exit. Instead
// it turns ANSI on: "-G 0 -GRAPHICS" ends with ansi_mode 1.
TEST_F(CmdLine, GraphicsTakesAnyZeroWordAsItsValue) {
  const struct {
    std::vector<std::string> words;
    int ansi, local;
  } cases[] = {
      {{"-G", "0"}, 0, 0},
      {{"-G", "N"}, 0, 0},
      {{"-G", "NO"}, 0, 0},
      {{"-G", "Y"}, 0, 0},  // every word without a leading nonzero number
      {{"-G", "-LOCAL"}, 0, 0},  // consumed as the value
      {{"-G", "1"}, 1, 0},
      {{"-G", "2", "-L"}, 1, 1},
      {{"-G"}, 1, 0},
      {{"-G", "0", "-GRAPHICS"}, 1, 0},
  };
  // Each case starts fresh, so the ANSI default of 1 seen in "{-G}" is the parser's.
  for (const auto &c : cases) {
    Reset();
    Parse(c.words);
    EXPECT_EQ(od_control.ansi_mode, c.ansi) << Joined(c.words);
    EXPECT_EQ(od_control.local_mode, c.local) << Joined(c.words);
  }
}

// Single-word options such as -D take the next word even if it looks like an option. Name,
// location and BBS name join the following words with single spaces until the next option word.
// Each field is cut: drop path to 59 characters, config name to 79, user name to 35, location to
// 25 (e.g. "A " plus 23 x's), system name to 39.
TEST_F(CmdLine, TextValuesAreJoinedAndCut) {
  const std::string long_word(70, 'x');
  const struct {
    std::vector<std::string> words;
    const char *field;
    std::function<const char *()> value;
    std::string expected;
  } cases[] = {
      {{"-D", "/bbs/node1"}, "drop_file_path", [] { return od_control.drop_file_path; }, "/bbs/node1"},
      {{"-D", long_word}, "drop_file_path", [] { return od_control.drop_file_path; }, long_word.substr(0, 59)},
      {{"-D", "-L"}, "drop_file_path", [] { return od_control.drop_file_path; }, "-L"},
      {{"-C", "door.cfg"}, "config_file_name", [] { return od_control.config_file_name; }, "door.cfg"},
      {{"-CONFIG", long_word + long_word}, "szConfigFilename", [] { return szConfigFilename; },
       (long_word + long_word).substr(0, 79)},
      {{"-USERNAME", "John", "Smith", "-LOCAL"}, "user_name", [] { return od_control.user_name; }, "John Smith"},
      {{"-USERNAME", "-LOCAL"}, "user_name", [] { return od_control.user_name; }, ""},
      {{"-USERNAME", long_word, "more", "-N", "3"}, "user_name", [] { return od_control.user_name; },
       long_word.substr(0, 35)},
      {{"-LOCATION", "Ottawa,", "Canada"}, "user_location", [] { return od_control.user_location; },
       "Ottawa, Canada"},
      {{"-LOCATION", "A", long_word}, "user_location", [] { return od_control.user_location; },
       "A " + long_word.substr(0, 23)},
      {{"-BBSNAME", "The", "Dark", "Tower"}, "system_name", [] { return od_control.system_name; },
       "The Dark Tower"},
      {{"-BBSNAME", long_word}, "system_name", [] { return od_control.system_name; }, long_word.substr(0, 39)},
  };
  for (const auto &c : cases) {
    Reset();
    // The preset name shows that "-USERNAME -LOCAL" really writes an empty name rather than
    // leaving the field alone.
    strcpy(od_control.user_name, "preset");
    Parse(c.words);
    // A null pointer is ruled out before it is made into a std::string.
    ASSERT_NE(c.value(), nullptr) << Joined(c.words);
    EXPECT_EQ(std::string(c.value()), c.expected) << Joined(c.words) << ": " << c.field;
  }

  // The words past the cut are consumed up to the next option, which is then parsed.
  Reset();
  // The 70-character name is cut to 35, "more" is consumed with it, and "-N 3" is then parsed. The
  // second -USERNAME meets "-L" at once, so it writes an empty name and "-L" still turns on local
  // mode.
  Parse({"-USERNAME", long_word, "more", "-N", "3", "-USERNAME", "-L"});
  EXPECT_EQ(od_control.node_number, 3);
  EXPECT_STREQ(od_control.user_name, "");
  EXPECT_EQ(od_control.local_mode, 1);
}

// The index starts on the option word. The call joins the words after it until an option word or
// the end of argv, and leaves the index on the last word it consumed. With size 4, only "ab " fits
// beside the terminator. "cd" is still consumed, so the index is 3. The char arrays give the
// mutable char pointers argv needs.
TEST_F(CmdLine, JoinedValueLeavesTheIndexOnTheLastWordConsumed) {
  char prog[] = "gourlo", option[] = "-USERNAME", a[] = "ab", b[] = "cd", local[] = "-L";
  const struct {
    std::vector<char *> argv;
    int size, index;
    const char *value;
  } cases[] = {
      {{prog, option, a, b, local}, 36, 3, "ab cd"},
      {{prog, option, a, b}, 36, 4, "ab cd"},  // past the last argument
      {{prog, option, local, a}, 36, 1, ""},
      {{prog, option, a, b, local}, 4, 3, "ab "},  // what does not fit is dropped
      {{prog, option, a, b, local}, 3, 3, "ab"},
  };
  for (const auto &c : cases) {
    int index = 1;
    // "stale" proves the value is always overwritten, even when nothing is joined. The 36 bytes
    // match the largest size any case passes.
    char value[36] = "stale";
    std::vector<char *> argv = c.argv;
    ODGetNextArgName(&index, (int)argv.size(), argv.data(), value, c.size);
    EXPECT_EQ(index, c.index) << c.value;
    EXPECT_STREQ(value, c.value);
  }
}

// SOCKET and HANDLE both set the descriptor, but only SOCKET sets socket_flag. A single leading
// '+' and leading zeros are accepted. A leading space, a minus sign, a doubled sign, trailing text
// and empty text are refused. So is anything above 2147483648 - 1. For example, 4294967299 is
// refused even though cutting it to 32 bits would give 4294967299 - 4294967296 = 3.
TEST_F(CmdLine, DescriptorNumbers) {
  const struct {
    std::vector<std::string> words;
    bool valid;
    uint64_t handle;
    int socket_flag;
  } cases[] = {
      {{"-SOCKET", "5"}, true, 5, 1},
      {{"-SOCKET", "+5"}, true, 5, 1},
      {{"-SOCKET", "0005"}, true, 5, 1},
      {{"-HANDLE", "7"}, true, 7, 0},
      {{"-SOCKET", "2147483647"}, true, 2147483647, 1},
      {{"-SOCKET", "5x"}, false, 0, 0},
      {{"-SOCKET", "+"}, false, 0, 0},
      {{"-SOCKET", ""}, false, 0, 0},
      {{"-SOCKET", "++5"}, false, 0, 0},
      {{"-SOCKET", "-5"}, false, 0, 0},
      {{"-SOCKET", " 5"}, false, 0, 0},
      {{"-SOCKET", "123456789012345678901"}, false, 0, 0},
      // Past what a descriptor can be: refused, never cut to a small number.
      {{"-SOCKET", "2147483648"}, false, 0, 0},
      {{"-HANDLE", "4294967299"}, false, 0, 0},
      {{"-HANDLE", "18446744073709551615"}, false, 0, 0},
  };
  for (const auto &c : cases) {
    Reset();
    // With the handle preset to 99, a refused value shows as a handle left untouched.
    od_control.com_handle = 99;
    Parse(c.words);
    EXPECT_EQ(od_control.com_handle, c.valid ? c.handle : 99u) << Joined(c.words);
    EXPECT_EQ(od_control.socket_flag, c.socket_flag) << Joined(c.words);
    // Only a valid SOCKET names the caller's connection over the drop file's.
    EXPECT_EQ(nForcedSocket, c.valid && c.socket_flag ? (int32_t)c.handle : -1) << Joined(c.words);
    // last_error starts at 0 from Reset, so a refused value is what sets ERR_PARAMETER.
    EXPECT_EQ(od_control.last_error, c.valid ? 0 : ERR_PARAMETER) << Joined(c.words);
  }

  // The value word is consumed either way and parsing goes on.
  Reset();
  // "-L" is taken as the socket's (refused) value, so local mode stays off. "-SILENT" is still
  // parsed, so a refused descriptor does not end parsing.
  Parse({"-SOCKET", "-L", "-SILENT"});
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
  EXPECT_EQ(od_control.local_mode, 0);
  EXPECT_EQ(od_control.silent_mode, 1);
}

// An option that needs a value but ends the words makes the parser print the option exactly as
// typed (e.g. "/bbsname"), followed by "\r\n", and exit with code 1. Switches such as "-L" need no
// value. "-N 1 -c" shows the check holds after earlier options too.
TEST_F(CmdLine, MissingValueEndsTheProcessNamingTheOption) {
  const struct {
    std::vector<std::string> words;
    const char *option;
  } cases[] = {
      {{"-NODE"}, "-NODE"},
      {{"-L", "/bbsname"}, "/bbsname"},
      {{"-USERNAME"}, "-USERNAME"},
      {{"-SOCKET"}, "-SOCKET"},
      {{"-N", "1", "-c"}, "-c"},
      {{"-TIMELEFT"}, "-TIMELEFT"},
  };
  for (const auto &c : cases) {
    // The child writes the capture file. The parent then reads it, and each child's "w" reopen
    // replaces the previous child's text. The empty pattern accepts any standard error output.
    EXPECT_EXIT(ParseCapturingStdout(c.words), ::testing::ExitedWithCode(1), "") << Joined(c.words);
    EXPECT_EQ(Captured(), std::string("Missing parameter for option: ") + c.option + "\r\n");
  }
}

TEST_F(CmdLine, HelpPrintsTheListOrDefersToTheProgram) {
  // Help is acted on when it is reached, so the trailing "-N" never gets to report its missing
  // value. The output begins with the header, and the default list has 24 newlines in all.
  EXPECT_EXIT(ParseCapturingStdout({"-L", "/h", "-N"}), ::testing::ExitedWithCode(1), "");
  const std::string list = Captured();
  EXPECT_EQ(list.rfind("AVALIABLE COMMAND LINE OPTIONS \r\n(Some can be overriden by config/drop file)\r\n", 0), 0u);
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 24);

  // The parent sets help_text before forking, so the child sees it. It replaces the list after the
  // header line, and nothing follows it.
  od_control.help_text = "Use the sysop guide.";
  EXPECT_EXIT(ParseCapturingStdout({"-HELP"}), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(Captured(), "AVALIABLE COMMAND LINE OPTIONS \r\nUse the sysop guide.");

  // help_text is still set here, yet only the function's output appears and the exit code is 0.
  // When help_function is set, it is used instead of the text.
  od_control.help_function = [] { fputs("own help", stdout); };
  EXPECT_EXIT(ParseCapturingStdout({"-?"}), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Captured(), "own help");
}

// The captureless hook lambdas below record what they were given in these globals.
std::vector<std::string> gFiltered;
std::vector<std::pair<std::string, std::string>> gHandled;

// "-FOO" and the word "bar" after it are skipped, which is why "-L" is still parsed.
TEST_F(CmdLine, UnknownOptionsGoToTheProgramsHooks) {
  // Without hooks an unknown option is skipped, and so is the word after it.
  Parse({"-FOO", "bar", "-L"});
  EXPECT_EQ(od_control.local_mode, 1);

  // These globals outlive any one test, so they are emptied before use.
  gFiltered.clear();
  gHandled.clear();
  // The filter sees each unknown option word. "-KEEP", the only word it returns true for, never
  // reaches the handler and takes no value word: "-FOO" after it is still seen. Words the filter
  // refuses go to the handler with a joined value cut to 79 characters. For "-FOO", that value is
  // "a b", stopped by "-L".
  od_control.option_filter = [](const char *word) {
    gFiltered.push_back(word);
    return strcmp(word, "-KEEP") == 0;
  };
  od_control.option_handler = [](const char *word, const char *value) { gHandled.push_back({word, value}); };
  const std::string long_value(100, 'v');
  Parse({"-KEEP", "-FOO", "a", "b", "-L", "-BAR", long_value, "-KEEP"});
  EXPECT_EQ(gFiltered, (std::vector<std::string>{"-KEEP", "-FOO", "-BAR", "-KEEP"}));
  ASSERT_EQ(gHandled.size(), 2u);
  EXPECT_EQ(gHandled[0], (std::pair<std::string, std::string>{"-FOO", "a b"}));
  EXPECT_EQ(gHandled[1], (std::pair<std::string, std::string>{"-BAR", long_value.substr(0, 79)}));

  // With a handler, an unknown option needs a value.
  EXPECT_EXIT(ParseCapturingStdout({"-FOO"}), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(Captured(), "Missing parameter for option: -FOO\r\n");
}

// Parsing before start-up leaves the lifecycle at not-started. A null argv is refused with
// ERR_PARAMETER, and the parse is not marked done. Once the runtime has ended, parsing fails with
// ERR_GENERALFAILURE and sets nothing, not even the 60-minute default. Splitting is refused too.
TEST_F(CmdLine, LightGate) {
  // Before start-up the parser works without starting the runtime.
  Parse({"-N", "2"});
  EXPECT_EQ(eODLifecycleState, kODStateNotStarted);
  EXPECT_EQ(od_control.node_number, 2);

  Reset();
  od_parse_cmd_line(1, nullptr);
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
  EXPECT_EQ(bParsedCmdLine, 0);

  Reset();
  eODLifecycleState = kODStateEnded;
  Parse({"-N", "2"});
  EXPECT_EQ(od_control.last_error, ERR_GENERALFAILURE);
  EXPECT_EQ(od_control.node_number, 0);
  EXPECT_EQ(od_control.minutes_left, 0);
  int count = 7;
  EXPECT_EQ(od_split_cmd_line("a", &count), nullptr);
}

// Entry 0 is an empty program name, and the array ends with a null after count entries. Words
// split at spaces, tabs, CR and LF, and quotes do not group words. Two leading spaces give one
// empty entry, trailing whitespace gives none, and an empty line gives only the name.
TEST_F(CmdLine, SplitLine) {
  const std::string many = [] {
    std::string text;
    // Builds 5000 words, "w1" through "w5000", each followed by a space.
    for (int i = 1; i <= 5000; i++) text.append("w").append(std::to_string(i)).append(" ");
    return text;
  }();
  const struct {
    std::string line;
    std::vector<std::string> entries;
  } cases[] = {
      {"  a b", {"", "", "a", "b"}},
      {"", {""}},
      {"-NODE 4\t\n-LOCAL\r\n", {"", "-NODE", "4", "-LOCAL"}},
      {"\"quoted words\"", {"", "\"quoted", "words\""}},
  };
  for (const auto &c : cases) {
    int count = -1;
    char **argv = od_split_cmd_line(c.line.c_str(), &count);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(count, (int)c.entries.size()) << c.line;
    for (int i = 0; i < count; i++) EXPECT_STREQ(argv[i], c.entries[i].c_str()) << c.line << " #" << i;
    EXPECT_EQ(argv[count], nullptr);
    od_free_split_cmd_line(argv);
  }

  // The program name and 4095 words at most; the rest is not split.
  int count = 0;
  char **argv = od_split_cmd_line(many.c_str(), &count);
  ASSERT_NE(argv, nullptr);
  // The name plus 4095 words makes 4096 entries. Entry i holds word i, so entry 4095 is "w4095",
  // and the null comes right after.
  EXPECT_EQ(count, 4096);
  EXPECT_STREQ(argv[4095], "w4095");
  EXPECT_EQ(argv[4096], nullptr);
  od_free_split_cmd_line(argv);

  // A split line is what the parser takes.
  argv = od_split_cmd_line("-NODE 4 -USERNAME Jo Doe", &count);
  od_parse_cmd_line(count, argv);
  od_free_split_cmd_line(argv);
  EXPECT_EQ(od_control.node_number, 4);
  EXPECT_STREQ(od_control.user_name, "Jo Doe");
}

TEST_F(CmdLine, SplitRefusesNullArguments) {
  // A null line returns null, sets count to 0, and sets ERR_PARAMETER. last_error is cleared
  // between calls so that each call's own error is the one seen. A null count pointer and freeing
  // a null array are refused the same way.
  int count = 5;
  EXPECT_EQ(od_split_cmd_line(nullptr, &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
  od_control.last_error = 0;
  EXPECT_EQ(od_split_cmd_line("a", nullptr), nullptr);
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
  od_control.last_error = 0;
  od_free_split_cmd_line(nullptr);
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
}

}  // namespace
