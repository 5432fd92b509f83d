// The door's command line: reads the door options into od_control before
// od_init runs, prints the option list or the missing-value message (the only
// runtime call that prints and ends the process on bad input), and splits a
// text line into an argument vector. How the options combine with a drop file
// is start-up's business (ODInEx1).
#include <cassert>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "ODCmdLn.h"
#include "ODCore.h"

uint8_t bParsedCmdLine = 0;
uint16_t wPreSetInfo = 0;
int32_t nForcedPort = -1;
int32_t nForcedSocket = -1;
char szConfigFilename[80];

// The split array has room for the program name and 4095 words, plus the
// null entry after the last word.
enum { kODSplitMaxEntries = 4096 };

static bool ODIsOptionWord(const char *word);
static const char *ODOneWordValue(int *index, int argc, char *argv[]);
static long long ODCmdLineNumber(const char *word, int base);
static long long ODCmdLineField16(const char *word, int base, long long lowest, long long highest = INT16_MAX);
static bool ODCmdLineDescriptor(const char *word, uint64_t *descriptor);
[[noreturn]] static void ODCmdLineHelp(void);

// Option words, compared without regard to case after the leading "-" or "/".
// A code may have several words; codes 22 and 24 have none.
static const struct {
  const char *pszWord;
  int nCode;
} aODOptionWords[] = {
    // Configuration file.
    {"C", kODParamConfig},
    {"CONFIG", kODParamConfig},
    {"CONFIGFILE", kODParamConfig},
    {"CFGFILE", kODParamConfig},
    {"CFG", kODParamConfig},
    // Session kind and line.
    {"L", kODParamLocal},
    {"LOCAL", kODParamLocal},
    {"B", kODParamBPS},
    {"BPS", kODParamBPS},
    {"BAUD", kODParamBPS},
    {"P", kODParamPort},
    {"PORT", kODParamPort},
    {"N", kODParamNode},
    {"NODE", kODParamNode},
    // Help.
    {"?", kODParamHelp},
    {"H", kODParamHelp},
    {"HELP", kODParamHelp},
    {"PERSONALITY", kODParamPersonality},
    {"MAXTIME", kODParamMaxTime},
    // Serial port details.
    {"ADDRESS", kODParamAddress},
    {"IRQ", kODParamIRQ},
    {"NOFOSSIL", kODParamNoFossil},
    {"NOFIFO", kODParamNoFIFO},
    // Drop file and caller facts.
    {"D", kODParamDropFile},
    {"DROPFILE", kODParamDropFile},
    {"USERNAME", kODParamUserName},
    {"TIMELEFT", kODParamTimeLeft},
    {"SECURITY", kODParamSecurity},
    {"LOCATION", kODParamLocation},
    {"G", kODParamGraphics},
    {"GRAPHICS", kODParamGraphics},
    {"BBSNAME", kODParamBBSName},
    // Inherited connection and output.
    {"HANDLE", kODParamHandle},
    {"SOCKET", kODParamSocket},
    {"SILENT", kODParamSilent},
    {"CP437UTF8", kODParamCP437UTF8},
};

// The option list printed by the help options, line by line. Each text is
// written with a line feed after its carriage return. The spellings are the
// door's own and stay as they are.
static const char *const pszODHelpHeading = "AVALIABLE COMMAND LINE OPTIONS \r";
static const char *const apszODHelpLines[] = {
    "(Some can be overriden by config/drop file)\r",
    " -C or -CONFIG    - Specfies configuration filename.\r",
    " -L or -LOCAL     - Causes door to operate in local mode, without requiring a\r",
    "                    door information (drop) file.\r",
    " -D or -DROPFILE  - Door information file directory and/or filename.\r",
    " -N x or -NODE x  - Sets the node number to use.\r",
    " -B x or -BPS x   - Sets the serial port <---> modem bps (baud) rate to use.\r",
    " -P x or -PORT x  - Sets serial port to use. For COM1: use -P 0 or -P COM1, for\r",
    "                    COM2: use -P 1 or -P COM2, etc.\r",
    " -ADDRESS x       - Sets serial port address in HEXIDECIMAL (if no FOSSIL).\r",
    " -IRQ x           - Sets the serial port IRQ line (if FOSSIL is not used).\r",
    " -NOFOSSIL        - Disables use of FOSSIL driver, even if available.\r",
    " -NOFIFO          - Disables use of 16550 FIFO buffers (only if no FOSSIL).\r",
    " -MAXTIME x       - Sets the maximum number of minutes that any user will be\r",
    "                    permitted to access the door, regardless of time left.\r",
    " -SILENT          - Operate in silent mode, with no local display.\r",
    " -G or -GRAPHICS  - Unless followed by 0 or N, turns on ANSI display mode.\r",
    " -BBSNAME x       - Name of BBS.\r",
    " -USERNAME x      - Name of user who is currently online.\r",
    " -TIMELEFT x      - User's time remaining online.\r",
    " -SECURITY x      - User's security level.\r",
    " -LOCATION x      - Location from which user is calling.\r",
    " -?, -H or -HELP  - Displays command-line help and exits.\r",
};

void od_parse_cmd_line(int argc, char *argv[]) {
  if (!ODSyncPublicCallAllowed()) return;
  if (argv == nullptr) {
    od_control.last_error = ERR_PARAMETER;
    return;
  }

  // Defaults that any option may then override.
  od_control.minutes_left = 60;
  bParsedCmdLine = 1;
  od_control.ansi_mode = 1;

  for (int i = 1; i < argc; i++) {
    const char *word = argv[i];
    int code = ODGetCommandLineParameter(word);
    switch (code) {
      case kODParamConfig:
        ODCopyField(szConfigFilename, ODOneWordValue(&i, argc, argv));
        od_control.config_file_name = szConfigFilename;
        break;
      case kODParamLocal:
        od_control.local_mode = 1;
        break;
      case kODParamBPS:
        od_control.baud = (uint32_t)ODCmdLineNumber(ODOneWordValue(&i, argc, argv), 10);
        wPreSetInfo |= kODPreSetBPS;
        break;
      case kODParamPort: {
        // COMn counts from 1: n held one above the field's range gives an
        // n - 1 within it.
        const char *value = ODOneWordValue(&i, argc, argv);
        long long port = strncasecmp(value, "COM", 3) == 0
                             ? ODCmdLineField16(value + 3, 10, INT16_MIN + 1, INT16_MAX + 1) - 1
                             : ODCmdLineField16(value, 10, INT16_MIN);
        od_control.com_port = (int16_t)port;
        nForcedPort = od_control.com_port;
        wPreSetInfo |= kODPreSetPort;
        break;
      }
      case kODParamNode:
        od_control.node_number = (uint16_t)ODCmdLineField16(ODOneWordValue(&i, argc, argv), 10, 0);
        break;
      case kODParamHelp:
        ODCmdLineHelp();
      case kODParamMaxTime:
        od_control.maxtime = (uint16_t)ODCmdLineField16(ODOneWordValue(&i, argc, argv), 10, 0);
        break;
      case kODParamAddress:
        // A port address takes the whole 16 bits.
        od_control.com_port_address =
            (uint16_t)ODCmdLineField16(ODOneWordValue(&i, argc, argv), 16, 0, UINT16_MAX);
        break;
      case kODParamIRQ:
        od_control.port_irq = (uint8_t)ODCmdLineNumber(ODOneWordValue(&i, argc, argv), 10);
        break;
      case kODParamNoFossil:
        od_control.no_fossil = 1;
        break;
      case kODParamNoFIFO:
        od_control.no_fifo = 1;
        break;
      case kODParamDropFile:
        ODCopyField(od_control.drop_file_path, ODOneWordValue(&i, argc, argv));
        break;
      case kODParamUserName:
        ODGetNextArgName(&i, argc, argv, od_control.user_name, sizeof od_control.user_name);
        break;
      case kODParamTimeLeft:
        od_control.minutes_left = (int16_t)ODCmdLineField16(ODOneWordValue(&i, argc, argv), 10, INT16_MIN);
        break;
      case kODParamSecurity:
        od_control.user_security = (uint16_t)ODCmdLineField16(ODOneWordValue(&i, argc, argv), 10, 0);
        break;
      case kODParamLocation:
        ODGetNextArgName(&i, argc, argv, od_control.user_location, sizeof od_control.user_location);
        break;
      case kODParamGraphics:
        // Any following word whose number is 0 switches ANSI off and is taken
        // as the value, whatever it says; anything else is parsed on its own.
        if (i + 1 < argc && ODCmdLineNumber(argv[i + 1], 10) == 0) {
          od_control.ansi_mode = 0;
          i++;
        } else {
          od_control.ansi_mode = 1;
        }
        break;
      case kODParamBBSName:
        ODGetNextArgName(&i, argc, argv, od_control.system_name, sizeof od_control.system_name);
        break;
      case kODParamHandle:
      case kODParamSocket: {
        uint64_t descriptor;
        if (!ODCmdLineDescriptor(ODOneWordValue(&i, argc, argv), &descriptor)) {
          od_control.last_error = ERR_PARAMETER;
          break;
        }
        od_control.com_handle = descriptor;
        if (code == kODParamSocket) {
          od_control.socket_flag = 1;
          nForcedSocket = (int32_t)descriptor;
        }
        break;
      }
      case kODParamSilent:
        od_control.silent_mode = 1;
        break;
      case kODParamPersonality:  // ignored; a value after it is skipped as a plain word
      case kODParamNotAnOption:
        break;
      case kODParamCP437UTF8:
        od_control.cp437_to_utf8 = 1;
        break;
      case kODParamUnknown:
        if (od_control.option_filter != nullptr && od_control.option_filter(word)) break;
        if (od_control.option_handler != nullptr) {
          char szValue[80];
          ODGetNextArgName(&i, argc, argv, szValue, sizeof szValue);
          od_control.option_handler(word, szValue);
        }
        break;
    }
  }
}

// Option code of one argument word.
int ODGetCommandLineParameter(const char *word) {
  if (!ODIsOptionWord(word)) return kODParamNotAnOption;
  for (const auto &option : aODOptionWords) {
    if (strcasecmp(word + 1, option.pszWord) == 0) return option.nCode;
  }
  return kODParamUnknown;
}

// Reads the words after the option word at *index, up to the next option
// word, joined with single blanks and cut to fit size bytes. Leaves *index on
// the last word consumed, or past the last argument when they ran out.
void ODGetNextArgName(int *index, int argc, char *argv[], char *destination, int size) {
  if (*index + 1 >= argc) ODAdvanceToNextArg(argv[*index]);
  size_t room = (size_t)size - 1;
  size_t length = 0;
  destination[0] = '\0';
  int next = *index + 1;
  for (; next < argc && !ODIsOptionWord(argv[next]); next++) {
    if (next > *index + 1 && length < room) destination[length++] = ' ';
    for (const char *p = argv[next]; *p != '\0' && length < room; p++) destination[length++] = *p;
    destination[length] = '\0';
  }
  *index = next < argc ? next - 1 : argc;
}

// The exit for an option that stands last without its value.
void ODAdvanceToNextArg(const char *option_word) {
  printf("Missing parameter for option: %s\r\n", option_word);
  exit(1);
}

char **od_split_cmd_line(const char *line, int *count) {
  if (!ODSyncPublicCallAllowed()) return nullptr;
  if (line == nullptr || count == nullptr) {
    od_control.last_error = ERR_PARAMETER;
    if (count != nullptr) *count = 0;
    return nullptr;
  }

  *count = 0;
  char **argv = (char **)calloc(kODSplitMaxEntries + 1, sizeof(char *));
  if (argv == nullptr) {
    od_control.last_error = ERR_MEMORY;
    return nullptr;
  }
  argv[0] = (char *)calloc(1, 1);
  char *copy = strdup(line);
  if (argv[0] == nullptr || copy == nullptr) {
    free(argv[0]);
    free(copy);
    free(argv);
    od_control.last_error = ERR_MEMORY;
    return nullptr;
  }
  *count = 1;

  // Entry 1, when there is one, points at the start of the copy, which is how
  // od_free_split_cmd_line finds it again.
  char *position = copy;
  while (*position != '\0' && *count < kODSplitMaxEntries) {
    argv[(*count)++] = position;
    while (*position != '\0' && !isspace((unsigned char)*position)) position++;
    while (*position != '\0' && isspace((unsigned char)*position)) *position++ = '\0';
  }
  // An empty line gives no word, so nothing would point at the copy.
  if (*count == 1) free(copy);

  char **shrunk = (char **)realloc(argv, ((size_t)*count + 1) * sizeof(char *));
  return shrunk != nullptr ? shrunk : argv;
}

void od_free_split_cmd_line(char **argv) {
  if (!ODSyncPublicCallAllowed()) return;
  if (argv == nullptr) {
    od_control.last_error = ERR_PARAMETER;
    return;
  }
  free(argv[0]);
  free(argv[1]);
  free(argv);
}

static bool ODIsOptionWord(const char *word) { return word[0] == '-' || word[0] == '/'; }

// The word after the option word at *index, which it consumes; the
// missing-value exit when there is none.
static const char *ODOneWordValue(int *index, int argc, char *argv[]) {
  if (*index + 1 >= argc) ODAdvanceToNextArg(argv[*index]);
  return argv[++*index];
}

// A number as the system library converts it: leading blanks and a sign
// allowed, digits up to the first other character, 0 without any. The caller
// cuts it to the width of its field.
static long long ODCmdLineNumber(const char *word, int base) { return strtoll(word, nullptr, base); }

// A number for a 16-bit field, held between lowest and highest rather than
// wrapped: -TIMELEFT 40000 is a long session, not a negative one.
static long long ODCmdLineField16(const char *word, int base, long long lowest, long long highest) {
  assert(highest <= UINT16_MAX);
  return ODStringToBoundedNumber(word, base, lowest, highest);
}

// An optional "+" and decimal digits only. A descriptor is an int, so a
// number above INT_MAX cannot name one and is refused rather than cut down to
// some other, small descriptor.
static bool ODCmdLineDescriptor(const char *word, uint64_t *descriptor) {
  const char *p = word[0] == '+' ? word + 1 : word;
  if (*p == '\0') return false;
  uint64_t value = 0;
  for (; *p != '\0'; p++) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (uint64_t)(*p - '0');
    if (value > INT_MAX) return false;
  }
  *descriptor = value;
  return true;
}

// The help options: the program's own help (status 0), else the option list
// (status 1).
static void ODCmdLineHelp(void) {
  if (od_control.help_function != nullptr) {
    od_control.help_function();
    exit(0);
  }
  puts(pszODHelpHeading);
  if (od_control.help_text != nullptr) {
    fputs(od_control.help_text, stdout);
  } else {
    for (const char *line : apszODHelpLines) puts(line);
  }
  exit(1);
}
