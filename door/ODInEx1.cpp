// Session start-up: od_init, which turns the process the BBS host started into
// a running door session (node number, drop file or local session, defaults,
// the connection, the screens, the kernel), with the caller identity and the
// fatal start-up messages; then the drop-file side: the search for the BBS
// host's newest drop file, the text drop-file readers (each one a table of
// its lines), the EXITINFO.BBS reader with its DORINFO1.DEF, and the strict
// TALVEN.DRP reader. What the exit write-back needs stays in ODInEx.h's globals.
#include <algorithm>
#include <cassert>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ODCmdLn.h"
#include "ODCom.h"
#include "ODCore.h"
#include "ODExitInfo.h"
#include "ODGraph.h"
#include "ODInEx.h"
#include "ODInEx2.h"
#include "ODInQue.h"
#include "ODKrnl.h"
#include "ODLog.h"
#include "ODPlat.h"
#include "ODRsv.h"
#include "ODScrn.h"

char szDropFilePath[kODDropPathSize];
char szExitinfoBBSPath[kODDropPathSize];
char *pszDropFileText = nullptr;
size_t nDropFileTextLength = 0;
int nDropFileLinesRead = 0;
uint8_t btDoorSYSLock = 0;
uint8_t bIsSysop = 0;
uint8_t bIsCoSysop = 0;
uint8_t bTelnetSocket = 0;
uint8_t bDoor32StdinSocket = 0;
uint8_t bUserEightBit = 0;
uint16_t wODNodeNumber = 0xFFFF;
char szIFTemp[kODDropFileLineBufferSize];

uint8_t bTalvenSession = 0;
uint8_t bTalvenOpenHandleSet = 0;
uint8_t bTalvenDeadlineSet = 0;
uint8_t nTalvenComMethod = 0;
int64_t nTalvenDeadline = 0;
const char *pszTalvenUserID = nullptr;
char *pszTalvenStorage = nullptr;

// The node's DORINFO name: "dorinfo1.def" to "dorinfo9.def", "dorinfo0.def",
// "dorinfoA.def" to "dorinfoZ.def".
static char szDorinfoName[16] = "dorinfo1.def";

const char *apszDropFileNames[kODDropFileNameCount] = {
    "exitinfo.bbs", szDorinfoName, "chain.txt",  "sfdoors.dat", "door.sys",   "callinfo.bbs",
    "sfmain.dat",   "sffile.dat",  "sfmess.dat", "sfsysop.dat", "tribbs.sys", "door32.sys",
};

// Indexes of apszDropFileNames that choose a reader of their own.
enum {
  kNameExitinfo = 0,
  kNameDorinfo = 1,
  kNameChainTxt = 2,
  kNameSFDoors = 3,
  kNameDoorSys = 4,
  kNameCallinfo = 5,
  kNameSFMain = 6,
  kNameSFFile = 7,
  kNameSFMess = 8,
  kNameSFSysop = 9,
  kNameTribbs = 10,
  kNameDoor32 = 11,
};

const char *const apszEnvVarNames[6] = {"RA", "QUICK", "PCB", "BBS", "WCNODEID", "SBBSNODE"};

// ---------------------------------------------------------------------------
// Line tables of the text drop files.

// What a reader does with the text of one line (its line end removed).
enum {
  kLineIgnore,          // no value is taken from the line
  kLineNumber,          // decimal number into the target, keeping its low bits
  kLineText,            // the first `param` characters (0: as many as the target holds)
  kLineAppendName,      // when not empty: a blank and the text, the target within `param` characters
  kLinePortChar,        // com_port = character number `param` minus "1"
  kLinePortNumber,      // com_port = the number minus 1
  kLineSpeed,           // baud = 1 when com_port is -1, else the number
  kLineEightBit,        // the caller's 8-bit flag from a framing text
  kLineFlag,            // target = 1 when the text starts with `param`, else 0
  kLineFlagUnless,      // target = 0 when the text starts with `param`, else 1
  kLineFirstChar,       // target = the first character
  kLineMinutesLeft,     // minutes_left = the number, held within the field
  kLineSecondsLeft,     // minutes_left = the seconds / 60, held within the field
  kLineDoorSysPort,     // DOOR.SYS line 1: COMn: and its COM0: forms
  kLineDoorSysLock,     // DOOR.SYS line 5: speed lock
  kLineDoorSysGraphics, // DOOR.SYS line 20: RIP, G or neither
  kLineCallTime,        // SFDOORS.DAT line 15: minutes after midnight
  kLineBirthday,        // TRIBBS.SYS line 10: 8 characters, "-" as separators
  kLineTribbsConnect,   // TRIBBS.SYS line 13: connect speed, 0 without a port
  kLineTribbsSpeed,     // TRIBBS.SYS line 14: line speed, else the connect speed
  kLineFlowControl,     // TRIBBS.SYS line 15: 1 hardware, 2 none
  kLineCommType,        // DOOR32.SYS line 1
  kLineHandle,          // DOOR32.SYS line 2: descriptor, none beyond an int
  kLineEmulation,       // DOOR32.SYS line 10
};

// How a line's value is prepared before its action.
enum {
  kLineUpper = 0x01,       // upper-cased
  kLineName = 0x02,        // normalised as a person's name
  kLineSkipCommas = 0x04,  // lines holding a comma are passed over first
};

// One line of a format. Every line is read whole, whatever its length; the
// value (the line without its line end, at most 255 characters) is cut to
// its field, so a long line never spills into the next one.
struct ODDropLine {
  uint8_t line;
  uint8_t action;
  uint8_t flags;
  uint8_t param;
  void *target;
  uint16_t size;
};

struct ODDropFormat {
  const ODDropLine *lines;
  int count;
  int required;  // lines that must be present
};

#define OD_LINE(line, action, flags, param, field) \
  {line, action, flags, param, &od_control.field, sizeof(od_control.field)}
#define OD_GLOBAL(line, action, flags, param, global) {line, action, flags, param, &global, sizeof(global)}
#define OD_DO(line, action, flags, param) {line, action, flags, param, nullptr, 0}
#define OD_NO_VALUE(line) OD_DO(line, kLineIgnore, 0, 0)

// The COM0: forms of DOOR.SYS line 1 that name how the caller is reached.
struct ODDoorSysComForm {
  const char *prefix;
  uint8_t method;
  bool socket;
  bool descriptor;  // a decimal descriptor number follows the prefix
};

static const ODDoorSysComForm kDoorSysComForms[] = {
    {"COM0:STDIO", 6, false, false},
    {"COM0:SOCKET", 5, true, true},
    {"COM0:HANDLE", 3, false, true},
};

// DOOR.SYS lines 32, 35 and 36 are held until line 36 shows they all belong
// to the long form.
static char szHeldBirthday[9];
static char szHeldSysopName[40];
static char szHeldAlias[36];
static const int kDoorSysHeldUntil = 36;

// DORINFOn.DEF, also the DORINFO1.DEF beside EXITINFO.BBS.
static const ODDropLine kDorinfoLines[] = {
    OD_LINE(1, kLineText, 0, 39, system_name),
    OD_LINE(2, kLineText, kLineName, 18, sysop_name),
    OD_LINE(3, kLineAppendName, kLineName, 18, sysop_name),
    OD_DO(4, kLinePortChar, 0, 4),
    OD_DO(5, kLineSpeed, 0, 0),
    OD_DO(6, kLineEightBit, 0, 0),
    OD_LINE(7, kLineText, kLineName, 16, user_name),
    OD_LINE(8, kLineAppendName, kLineName, 16, user_name),
    OD_LINE(9, kLineText, kLineName, 24, user_location),
    OD_LINE(10, kLineFlagUnless, 0, '0', ansi_mode),
    OD_LINE(11, kLineNumber, 0, 0, user_security),
    OD_DO(12, kLineMinutesLeft, 0, 0),
};

// CHAIN.TXT.
static const ODDropLine kChainTxtLines[] = {
    OD_LINE(1, kLineNumber, 0, 0, user_number),
    OD_LINE(2, kLineText, kLineName, 0, user_alias),
    OD_LINE(3, kLineText, kLineName, 0, user_name),
    OD_LINE(4, kLineText, kLineName, 0, user_callsign),
    OD_NO_VALUE(5),
    OD_LINE(6, kLineFirstChar, 0, 0, user_sex),
    OD_NO_VALUE(7),
    OD_LINE(8, kLineText, 0, 8, user_last_call_date),
    OD_LINE(9, kLineNumber, 0, 0, screen_width),
    OD_LINE(10, kLineNumber, 0, 0, screen_length),
    OD_LINE(11, kLineNumber, 0, 0, user_security),
    OD_GLOBAL(12, kLineNumber, 0, 0, bIsSysop),
    OD_GLOBAL(13, kLineNumber, 0, 0, bIsCoSysop),
    OD_LINE(14, kLineNumber, 0, 0, ansi_mode),
    OD_NO_VALUE(15),
    OD_DO(16, kLineSecondsLeft, 0, 0),
    OD_NO_VALUE(17),
    OD_NO_VALUE(18),
    OD_NO_VALUE(19),
    OD_LINE(20, kLineNumber, 0, 0, baud),
    OD_DO(21, kLinePortNumber, 0, 0),
    OD_NO_VALUE(22),
    OD_LINE(23, kLineText, kLineName, 0, user_password),
    OD_NO_VALUE(24),
    OD_NO_VALUE(25),
    OD_NO_VALUE(26),
    OD_NO_VALUE(27),
    OD_NO_VALUE(28),
    OD_NO_VALUE(29),
    OD_DO(30, kLineEightBit, 0, 0),
};

// DOOR.SYS, long form: lines 1 to 31 required.
static const ODDropLine kDoorSysLines[] = {
    OD_DO(1, kLineDoorSysPort, 0, 0),
    OD_LINE(2, kLineNumber, 0, 0, connect_speed),
    OD_DO(3, kLineEightBit, 0, 0),
    OD_LINE(4, kLineNumber, 0, 0, node_number),
    OD_DO(5, kLineDoorSysLock, kLineUpper, 0),
    OD_NO_VALUE(6),
    OD_NO_VALUE(7),
    OD_NO_VALUE(8),
    OD_NO_VALUE(9),
    OD_LINE(10, kLineText, kLineName, 35, user_name),
    OD_LINE(11, kLineText, 0, 25, user_location),
    OD_LINE(12, kLineText, kLineName, 15, user_home_phone),
    OD_LINE(13, kLineText, kLineName, 15, user_data_phone),
    OD_LINE(14, kLineText, 0, 15, user_password),
    OD_LINE(15, kLineNumber, 0, 0, user_security),
    OD_LINE(16, kLineNumber, 0, 0, user_calls),
    OD_LINE(17, kLineText, kLineName, 8, user_last_call_date),
    OD_NO_VALUE(18),
    OD_DO(19, kLineMinutesLeft, 0, 0),
    OD_DO(20, kLineDoorSysGraphics, kLineUpper, 0),
    OD_LINE(21, kLineNumber, 0, 0, screen_length),
    OD_NO_VALUE(22),
    OD_NO_VALUE(23),
    OD_DO(24, kLineIgnore, kLineSkipCommas, 0),
    OD_LINE(25, kLineText, kLineName, 8, user_expiry_date),
    OD_LINE(26, kLineNumber, 0, 0, user_number),
    OD_NO_VALUE(27),
    OD_LINE(28, kLineNumber, 0, 0, user_uploads),
    OD_LINE(29, kLineNumber, 0, 0, user_downloads),
    OD_LINE(30, kLineNumber, 0, 0, user_download_kb_today),
    OD_NO_VALUE(31),
    OD_GLOBAL(32, kLineText, 0, 8, szHeldBirthday),
    OD_NO_VALUE(33),
    OD_NO_VALUE(34),
    OD_GLOBAL(35, kLineText, kLineName, 39, szHeldSysopName),
    OD_GLOBAL(36, kLineText, kLineName, 35, szHeldAlias),
    OD_LINE(37, kLineText, 0, 5, event_time),
    OD_LINE(38, kLineFlag, kLineUpper, 'Y', error_free_connection),
    OD_NO_VALUE(39),
    OD_NO_VALUE(40),
    OD_NO_VALUE(41),
    OD_NO_VALUE(42),
    OD_NO_VALUE(43),
    OD_LINE(44, kLineText, 0, 5, user_call_time),
    OD_LINE(45, kLineText, 0, 5, user_last_call_time),
    OD_NO_VALUE(46),
    OD_NO_VALUE(47),
    OD_LINE(48, kLineNumber, 0, 0, user_upload_kb),
    OD_LINE(49, kLineNumber, 0, 0, user_download_kb),
    OD_LINE(50, kLineText, 0, 79, user_comment),
    OD_NO_VALUE(51),
    OD_LINE(52, kLineNumber, 0, 0, user_messages),
};

// DOOR.SYS, short form (line 1 is not a COM port line).
static const ODDropLine kDoorSysShortLines[] = {
    OD_LINE(1, kLineText, kLineName, 35, user_name),
    OD_DO(2, kLinePortChar, 0, 1),
    OD_DO(3, kLineSpeed, 0, 0),
    OD_DO(4, kLineMinutesLeft, 0, 0),
    OD_LINE(5, kLineFlag, 0, 'G', ansi_mode),
};

// SFDOORS.DAT and its variants: lines 1 to 32 required.
static const ODDropLine kSFDoorsLines[] = {
    OD_LINE(1, kLineNumber, 0, 0, user_number),
    OD_LINE(2, kLineText, kLineName, 35, user_name),
    OD_LINE(3, kLineText, kLineName, 15, user_password),
    OD_NO_VALUE(4),
    OD_LINE(5, kLineNumber, 0, 0, baud),
    OD_DO(6, kLinePortNumber, 0, 0),
    OD_DO(7, kLineMinutesLeft, 0, 0),
    OD_NO_VALUE(8),
    OD_NO_VALUE(9),
    OD_LINE(10, kLineFlag, kLineUpper, 'T', ansi_mode),
    OD_LINE(11, kLineNumber, 0, 0, user_security),
    OD_LINE(12, kLineNumber, 0, 0, user_uploads),
    OD_LINE(13, kLineNumber, 0, 0, user_downloads),
    OD_NO_VALUE(14),
    OD_DO(15, kLineCallTime, 0, 0),
    OD_NO_VALUE(16),
    OD_LINE(17, kLineFlag, kLineUpper, 'T', sysop_next),
    OD_NO_VALUE(18),
    OD_NO_VALUE(19),
    OD_NO_VALUE(20),
    OD_LINE(21, kLineFlag, kLineUpper, 'T', error_free_connection),
    OD_LINE(22, kLineNumber, 0, 0, sfdoors_fields.value[0]),
    OD_LINE(23, kLineNumber, 0, 0, sfdoors_fields.value[1]),
    OD_LINE(24, kLineNumber, 0, 0, node_number),
    OD_NO_VALUE(25),
    OD_NO_VALUE(26),
    OD_NO_VALUE(27),
    OD_LINE(28, kLineNumber, 0, 0, user_download_kb_today),
    OD_LINE(29, kLineNumber, 0, 0, user_upload_kb),
    OD_LINE(30, kLineNumber, 0, 0, user_download_kb),
    OD_LINE(31, kLineText, kLineName, 15, user_home_phone),
    OD_LINE(32, kLineText, kLineName, 25, user_location),
    OD_NO_VALUE(33),
    OD_LINE(34, kLineFlag, kLineUpper, 'T', rip_mode),
    OD_LINE(35, kLineFlag, kLineUpper, 'T', user_wants_chat),
    OD_NO_VALUE(36),
    OD_LINE(37, kLineNumber, 0, 0, port_irq),
    OD_LINE(38, kLineNumber, 0, 0, com_port_address),
    OD_NO_VALUE(39),
};

// CALLINFO.BBS: nothing is kept, nothing written back.
static const ODDropLine kCallinfoLines[] = {
    OD_LINE(1, kLineText, kLineName, 35, user_name),
    OD_NO_VALUE(2),
    OD_LINE(3, kLineText, kLineName, 25, user_location),
    OD_LINE(4, kLineNumber, 0, 0, user_security),
    OD_DO(5, kLineMinutesLeft, 0, 0),
    OD_LINE(6, kLineFlagUnless, 0, 'M', ansi_mode),
    OD_LINE(7, kLineText, kLineName, 15, user_password),
    OD_NO_VALUE(8),
    OD_NO_VALUE(9),
    OD_NO_VALUE(10),
    OD_NO_VALUE(11),
    OD_NO_VALUE(12),
    OD_NO_VALUE(13),
    OD_NO_VALUE(14),
    OD_NO_VALUE(15),
    OD_NO_VALUE(16),
    OD_LINE(17, kLineText, kLineName, 15, user_home_phone),
    OD_NO_VALUE(18),
    OD_NO_VALUE(19),
    OD_NO_VALUE(20),
    OD_NO_VALUE(21),
    OD_NO_VALUE(22),
    OD_LINE(23, kLineNumber, 0, 0, screen_length),
    OD_NO_VALUE(24),
    OD_NO_VALUE(25),
    OD_NO_VALUE(26),
    OD_NO_VALUE(27),
    OD_NO_VALUE(28),
    OD_DO(29, kLinePortChar, 0, 4),
    OD_NO_VALUE(30),
    OD_LINE(31, kLineNumber, 0, 0, baud),
};

// TRIBBS.SYS: lines 1 to 18 required; the alias and RIP lines came with
// later versions.
static const ODDropLine kTribbsLines[] = {
    OD_LINE(1, kLineNumber, 0, 0, user_number),
    OD_LINE(2, kLineText, kLineName, 0, user_name),
    OD_LINE(3, kLineText, 0, 0, user_password),
    OD_LINE(4, kLineNumber, 0, 0, user_security),
    OD_LINE(5, kLineFlag, 0, 'Y', user_tribbs_flag),
    OD_LINE(6, kLineFlag, 0, 'Y', ansi_mode),
    OD_DO(7, kLineMinutesLeft, 0, 0),
    OD_LINE(8, kLineText, kLineName, 15, user_home_phone),
    OD_LINE(9, kLineText, kLineName, 24, user_location),
    OD_DO(10, kLineBirthday, 0, 0),
    OD_LINE(11, kLineNumber, 0, 0, node_number),
    OD_DO(12, kLinePortNumber, 0, 0),
    OD_DO(13, kLineTribbsConnect, 0, 0),
    OD_DO(14, kLineTribbsSpeed, 0, 0),
    OD_DO(15, kLineFlowControl, 0, 0),
    OD_LINE(16, kLineFlag, 0, 'Y', error_free_connection),
    OD_LINE(17, kLineText, kLineName, 39, system_name),
    OD_LINE(18, kLineText, kLineName, 39, sysop_name),
    OD_LINE(19, kLineText, kLineName, 0, user_alias),
    OD_LINE(20, kLineFlag, 0, 'Y', rip_mode),
};

// DOOR32.SYS: nothing written back.
static const ODDropLine kDoor32Lines[] = {
    OD_DO(1, kLineCommType, 0, 0),
    OD_DO(2, kLineHandle, 0, 0),
    OD_DO(3, kLineSpeed, 0, 0),
    OD_NO_VALUE(4),
    OD_LINE(5, kLineNumber, 0, 0, user_number),
    OD_LINE(6, kLineText, kLineName, 0, user_name),
    OD_LINE(7, kLineText, kLineName, 0, user_alias),
    OD_LINE(8, kLineNumber, 0, 0, user_security),
    OD_DO(9, kLineMinutesLeft, 0, 0),
    OD_DO(10, kLineEmulation, 0, 0),
    OD_LINE(11, kLineNumber, 0, 0, node_number),
};

static const ODDropFormat kDorinfo = {kDorinfoLines, (int)std::size(kDorinfoLines), 12};
static const ODDropFormat kChainTxt = {kChainTxtLines, (int)std::size(kChainTxtLines), 30};
static const ODDropFormat kDoorSys = {kDoorSysLines, (int)std::size(kDoorSysLines), 31};
static const ODDropFormat kDoorSysShort = {kDoorSysShortLines, (int)std::size(kDoorSysShortLines), 5};
static const ODDropFormat kSFDoors = {kSFDoorsLines, (int)std::size(kSFDoorsLines), 32};
static const ODDropFormat kCallinfo = {kCallinfoLines, (int)std::size(kCallinfoLines), 31};
static const ODDropFormat kTribbs = {kTribbsLines, (int)std::size(kTribbsLines), 18};
static const int kTribbsAliasLine = 19;
static const int kTribbsRipLine = 20;
static const ODDropFormat kDoor32 = {kDoor32Lines, (int)std::size(kDoor32Lines), 11};

// ---------------------------------------------------------------------------
// Reading the lines.

static void safe_strcpy(char *destination, int size);
static void safe_strcat(char *destination, int size);
static void ODStoreNumber(void *target, size_t size, long value);
static void ODDoor32Connection(long comm_type, int32_t handle);
static void ODApplyLine(const ODDropLine &row);
static ODDropFileLine ODLineAt(size_t start);
static bool ODTakeLine(size_t *position, ODDropFileLine *line);
static int ODReadLines(const ODDropFormat &format);
static bool ODReadWholeFile(FILE *file);
static int ODReadFormat(const ODDropFormat &format);
static bool ODOpenTextDropFile(const char *path);
static bool ODReadTextDropFile(const char *path, const ODDropFormat &format);

// Copies the current line into a field, at most size - 1 characters.
static void safe_strcpy(char *destination, int size) { ODStringCopy(destination, szIFTemp, size); }

// Appends the current line to a field of size bytes, keeping it terminated.
static void safe_strcat(char *destination, int size) {
  size_t length = strlen(destination);
  if (length + 1 >= (size_t)size) return;
  ODStringCopy(destination + length, szIFTemp, size - (int)length);
}

// Stores the low bits of a number into a target of 1, 2 or 4 bytes.
static void ODStoreNumber(void *target, size_t size, long value) {
  switch (size) {
    case 1: *(uint8_t *)target = (uint8_t)value; break;
    case 2: *(uint16_t *)target = (uint16_t)value; break;
    default: assert(size == 4); *(uint32_t *)target = (uint32_t)value; break;
  }
}

static long ODLineNumber(void) { return strtol(szIFTemp, nullptr, 10); }

// The caller's time left, held within the minutes field rather than wrapped:
// hosts write a sysop's 999 or 1440 minutes (59940 or 86400 seconds), which
// cut to 16 bits would end the session at once or cut it short.
static int16_t ODHeldMinutes(long minutes) { return (int16_t)std::clamp(minutes, (long)INT16_MIN, (long)INT16_MAX); }

// Whether a descriptor number from a drop file can name a descriptor. One
// beyond an int names none: cut to its low 32 bits it would name some other
// descriptor the door has open.
static bool ODDescriptorFits(long descriptor) { return descriptor >= INT32_MIN && descriptor <= INT32_MAX; }

// DOOR32.SYS line 1, for the handle on line 2.
static long lDoor32CommType = 0;

// How the host hands the caller over. Hosts write comm type 0 for remote
// callers on standard input and output (whatever handle they add), a negative
// handle when there is no descriptor to adopt, and comm type 2 with handle 0
// for a caller on descriptor 0, which is a telnet socket only when it is a
// socket at all. Every other pair names the descriptor to adopt.
static void ODDoor32Connection(long comm_type, int32_t handle) {
  od_control.com_handle = (uint64_t)(int64_t)handle;
  bool standard_streams = comm_type == 0 || handle < 0;
  if (comm_type == 2 && handle == 0) {
    struct stat status;
    bDoor32StdinSocket = fstat(STDIN_FILENO, &status) == 0 && S_ISSOCK(status.st_mode);
    standard_streams = !bDoor32StdinSocket;
  }
  if (standard_streams) {
    od_control.com_handle = 0;
    od_control.socket_flag = 0;
    bTelnetSocket = 0;
  }
}

// Character number n (from 1) of the current line, NUL when it is shorter.
static char ODLineChar(size_t n) { return strlen(szIFTemp) >= n ? szIFTemp[n - 1] : '\0'; }

// Acts on the prepared text of one line in szIFTemp.
static void ODApplyLine(const ODDropLine &row) {
  uint8_t *flag = (uint8_t *)row.target;
  switch (row.action) {
    case kLineIgnore:
      break;
    case kLineNumber:
      ODStoreNumber(row.target, row.size, ODLineNumber());
      break;
    case kLineText: {
      int size = row.size;
      if (row.param != 0 && row.param + 1 < size) size = row.param + 1;
      safe_strcpy((char *)row.target, size);
      break;
    }
    case kLineAppendName: {
      char *field = (char *)row.target;
      size_t length = strlen(field);
      if (szIFTemp[0] != '\0' && length < row.param) {
        field[length] = ' ';
        field[length + 1] = '\0';
        safe_strcat(field, row.param + 1);
      }
      break;
    }
    case kLinePortChar:
      od_control.com_port = (int16_t)(ODLineChar(row.param) - '1');
      break;
    case kLinePortNumber:
      // n - 1 in unsigned arithmetic, keeping its low bits: a line beyond a
      // long reads as LONG_MIN, which has no n - 1 of its own.
      od_control.com_port = (int16_t)((unsigned long)ODLineNumber() - 1);
      break;
    case kLineSpeed:
      od_control.baud = od_control.com_port == -1 ? 1 : (uint32_t)ODLineNumber();
      break;
    case kLineEightBit:
      od_set_user_8bit(ODFramingIsEightBit(szIFTemp));
      break;
    case kLineFlag:
      *flag = szIFTemp[0] == (char)row.param;
      break;
    case kLineFlagUnless:
      *flag = szIFTemp[0] != (char)row.param;
      break;
    case kLineFirstChar:
      *flag = (uint8_t)szIFTemp[0];
      break;
    case kLineMinutesLeft:
      od_control.minutes_left = ODHeldMinutes(ODLineNumber());
      break;
    case kLineSecondsLeft:
      od_control.minutes_left = ODHeldMinutes(ODLineNumber() / 60);
      break;
    case kLineDoorSysPort:
      od_control.com_port = (int16_t)(ODLineChar(4) - '1');
      for (const ODDoorSysComForm &form : kDoorSysComForms) {
        size_t length = strlen(form.prefix);
        if (strncmp(szIFTemp, form.prefix, length) != 0) continue;
        char *end = nullptr;
        long descriptor = form.descriptor ? strtol(szIFTemp + length, &end, 10) : 0;
        // No number, or one that is no descriptor: the line names none.
        if (form.descriptor && (end == szIFTemp + length || !ODDescriptorFits(descriptor))) break;
        od_control.channel_method = form.method;
        if (form.socket) od_control.socket_flag = 1;
        if (form.descriptor) od_control.com_handle = (uint64_t)(int64_t)(int32_t)descriptor;
        break;
      }
      break;
    case kLineDoorSysLock:
      if (strchr(szIFTemp, 'N') != nullptr) {
        btDoorSYSLock = 1;
        od_control.baud = od_control.connect_speed;
      } else if (strchr(szIFTemp, 'Y') != nullptr) {
        btDoorSYSLock = 2;
        od_control.baud = 19200;
      } else {
        btDoorSYSLock = 0;
        od_control.baud = (uint32_t)ODLineNumber();
      }
      if (od_control.com_port == -1) od_control.baud = 1;
      break;
    case kLineDoorSysGraphics:
      if (strcmp(szIFTemp, "RIP") == 0) {
        od_control.ansi_mode = 1;
        od_control.rip_mode = 1;
      } else {
        od_control.ansi_mode = szIFTemp[0] == 'G';
        od_control.rip_mode = 0;
      }
      break;
    case kLineCallTime: {
      long minutes = ODLineNumber();
      if (minutes < 0) minutes = 0;
      if (minutes > 5999) minutes = 5999;
      snprintf(od_control.user_call_time, sizeof od_control.user_call_time, "%02u:%02u",
               (unsigned)(minutes / 60), (unsigned)(minutes % 60));
      break;
    }
    case kLineBirthday: {
      // Only separators that are there are replaced: a shorter text keeps its end.
      safe_strcpy(od_control.user_birthday, sizeof od_control.user_birthday);
      size_t length = strlen(od_control.user_birthday);
      if (length > 2) od_control.user_birthday[2] = '-';
      if (length > 5) od_control.user_birthday[5] = '-';
      break;
    }
    case kLineTribbsConnect:
      od_control.connect_speed = od_control.com_port == -1 ? 0 : (uint32_t)ODLineNumber();
      break;
    case kLineTribbsSpeed: {
      long speed = ODLineNumber();
      od_control.baud = speed != 0 ? (uint32_t)speed : od_control.connect_speed;
      break;
    }
    case kLineFlowControl:
      od_control.com_flow_control = szIFTemp[0] == 'Y' ? 1 : 2;
      break;
    case kLineCommType:
      lDoor32CommType = ODLineNumber();
      switch (lDoor32CommType) {
        case 0: od_control.local_mode = 1; break;
        case 2:
          od_control.socket_flag = 1;
          bTelnetSocket = 1;
          break;
        default: break;
      }
      break;
    case kLineHandle: {
      long handle = ODLineNumber();
      ODDoor32Connection(lDoor32CommType, ODDescriptorFits(handle) ? (int32_t)handle : -1);
      break;
    }
    case kLineEmulation:
      od_control.ansi_mode = 1;
      switch (ODLineNumber()) {
        case 0: od_control.ansi_mode = 0; break;
        case 2: od_control.avatar_mode = 1; break;
        case 3: od_control.rip_mode = 1; break;
        default: break;
      }
      break;
  }
}

// The line of the file as read that starts at byte `start`: its bytes up to
// and including the line feed (or the end of the file), and its value, the
// bytes before one line feed and then one carriage return.
static ODDropFileLine ODLineAt(size_t start) {
  ODDropFileLine line = {pszDropFileText + start, 0, 0};
  size_t rest = nDropFileTextLength - start;
  const char *line_feed = (const char *)memchr(line.text, '\n', rest);
  line.value_length = line_feed != nullptr ? (size_t)(line_feed - line.text) : rest;
  line.length = line_feed != nullptr ? line.value_length + 1 : rest;
  if (line.value_length > 0 && line.text[line.value_length - 1] == '\r') line.value_length--;
  return line;
}

// Takes the line at *position, whole: its value, cut to 255 characters, goes
// to szIFTemp and *position moves to the next line. False at the end of the
// file.
static bool ODTakeLine(size_t *position, ODDropFileLine *line) {
  if (*position >= nDropFileTextLength) return false;
  *line = ODLineAt(*position);
  size_t length = std::min(line->value_length, sizeof szIFTemp - 1);
  memcpy(szIFTemp, line->text, length);
  szIFTemp[length] = '\0';
  *position += line->length;
  return true;
}

// Where each line of the format starts in the file as read, from line 1.
static size_t anLineStart[kODDropFileMaxLines + 1];

// Reads the lines of a format in order and acts on each. Returns the number
// of lines read, or -1 when a required line is missing.
static int ODReadLines(const ODDropFormat &format) {
  assert(format.count <= kODDropFileMaxLines);
  size_t position = 0;
  for (int i = 0; i < format.count; i++) {
    const ODDropLine &row = format.lines[i];
    assert(row.line == i + 1);
    ODDropFileLine line;
    bool present;
    do {
      anLineStart[row.line] = position;
      present = ODTakeLine(&position, &line);
    } while (present && (row.flags & kLineSkipCommas) && memchr(line.text, ',', line.value_length) != nullptr);
    if (!present) return i < format.required ? -1 : i;
    if (row.flags & kLineUpper) od_strupr(szIFTemp);
    if (row.flags & kLineName) ODStringToName(szIFTemp);
    ODApplyLine(row);
  }
  return format.count;
}

// Keeps the whole file, byte for byte, so the write-back can give the host
// its own lines back. False when the file cannot be read or memory runs out.
static bool ODReadWholeFile(FILE *file) {
  ODDropFileInfoFree();
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
    char *grown = (char *)realloc(pszDropFileText, nDropFileTextLength + got);
    if (grown == nullptr) return false;
    pszDropFileText = grown;
    memcpy(pszDropFileText + nDropFileTextLength, chunk, got);
    nDropFileTextLength += got;
  }
  return !ferror(file);
}

// Reads a format from the file as read. Returns the number of the format's
// lines read, or -1 when the file does not do.
static int ODReadFormat(const ODDropFormat &format) {
  int lines = ODReadLines(format);
  nDropFileLinesRead = std::max(lines, 0);
  return lines;
}

// Opens a text drop file and keeps it whole.
static bool ODOpenTextDropFile(const char *path) {
  FILE *file = ODFileOpenRegular(path, "r");
  if (file == nullptr) return false;
  bool read = ODReadWholeFile(file);
  fclose(file);
  return read;
}

// Opens a text drop file and reads a format from it.
static bool ODReadTextDropFile(const char *path, const ODDropFormat &format) {
  return ODOpenTextDropFile(path) && ODReadFormat(format) >= 0;
}

// ---------------------------------------------------------------------------
// The readers.

static bool ODDoorSysIsLongForm(void);
static bool ODInitReadDoorSys(void);
static bool ODInitReadSFDoorsDAT(void);
static bool ODInitReadExitInfo(void);

// Line 1, in szIFTemp, decides the form. "COMn:" and its COM0: forms are
// the long form; "COM" and digits without the colon, as some hosts write it,
// only in a file of at least the long form's required lines, so that a
// caller whose name is COM1 keeps the short form.
static bool ODDoorSysIsLongForm(void) {
  const char *line = szIFTemp;
  if (strncmp(line, "COM", 3) != 0 || line[3] == '\0') return false;
  if (line[4] == ':') return true;
  const char *end = line + 3;
  while (*end >= '0' && *end <= '9') end++;
  if (end == line + 3) return false;
  if (*end == ':') end++;
  if (*end != '\0') return false;

  int lines = 0;
  ODDropFileLine counted;
  for (size_t position = 0; lines < kDoorSys.required && ODTakeLine(&position, &counted);) lines++;
  return lines == kDoorSys.required;
}

static bool ODInitReadDoorSys(void) {
  size_t position = 0;
  ODDropFileLine first;
  if (!ODOpenTextDropFile(szDropFilePath) || !ODTakeLine(&position, &first)) return false;
  bool long_form = ODDoorSysIsLongForm();
  szHeldBirthday[0] = szHeldSysopName[0] = szHeldAlias[0] = '\0';
  int lines = ODReadFormat(long_form ? kDoorSys : kDoorSysShort);
  if (lines < 0) return false;
  if (!long_form) {
    od_control.drop_file_type = DROP_DOORSYS_NOCOM;
    return true;
  }
  if (lines >= kDoorSysHeldUntil) {
    ODCopyField(od_control.user_birthday, szHeldBirthday);
    ODCopyField(od_control.sysop_name, szHeldSysopName);
    ODCopyField(od_control.user_alias, szHeldAlias);
  }
  od_control.drop_file_type = lines == kDoorSys.count ? DROP_DOORSYS_LONG : DROP_DOORSYS;
  return true;
}

// SFDOORS.DAT and its variants; true once line 32 has been read.
static bool ODInitReadSFDoorsDAT(void) {
  if (!ODReadTextDropFile(szDropFilePath, kSFDoors)) return false;
  od_control.drop_file_type = DROP_SFDOORSDAT;
  return true;
}

// EXITINFO.BBS in szExitinfoBBSPath, its form chosen by the file size, and
// the DORINFO1.DEF beside it, whose values win where both give one.
static bool ODInitReadExitInfo(void) {
  od_control.drop_file_type = DROP_NONE;
  od_control.exitinfo_present = 0;
  od_control.exitinfo_extended = 0;
  ODExitInfoFreeRecords();

  char path[kODDropPathSize];
  FILE *file = nullptr;
  if (ODMakeFilename(path, szExitinfoBBSPath, "exitinfo.bbs", sizeof path) == kODRCSuccess) {
    file = ODFileOpenRegular(path, "rb");
  }
  if (file != nullptr) {
    uint32_t size = ODFileSize(file);
    if (size >= kODExitInfoFirstRA2) {
      pRA2ExitInfoRecord = (uint8_t *)malloc(kODExitInfoRA2Size);
      if (pRA2ExitInfoRecord != nullptr &&
          fread(pRA2ExitInfoRecord, 1, kODExitInfoRA2Size, file) == kODExitInfoRA2Size) {
        ODExitInfoLoadRA2(pRA2ExitInfoRecord);
        od_control.drop_file_type = DROP_EXITINFO_RA2;
        od_control.exitinfo_extended = 1;
      } else {
        ODExitInfoFreeRecords();
      }
    } else if (size >= kODExitInfoFirstExtended) {
      if (ODReadExitInfoPrimitive(file, kODExitInfoBasicSize)) {
        pExtendedExitInfo = (uint8_t *)malloc(kODExitInfoExtendedSize);
        if (pExtendedExitInfo != nullptr &&
            fread(pExtendedExitInfo, 1, kODExitInfoExtendedSize, file) == kODExitInfoExtendedSize) {
          ODExitInfoLoad(&kODExitInfoShortTailMap, pExitInfoRecord);
          ODExitInfoLoad(&kODExitInfoExtendedMap, pExtendedExitInfo);
          od_control.drop_file_type = DROP_EXITINFO_EXTENDED;
          od_control.exitinfo_extended = 1;
        } else {
          free(pExtendedExitInfo);
          pExtendedExitInfo = nullptr;
        }
      }
    } else if (size >= kODExitInfoFirstLongTail) {
      size_t count = size;
      if (count > kODExitInfoBasicBufferSize) count = kODExitInfoBasicBufferSize;
      if (ODReadExitInfoPrimitive(file, count)) {
        ODExitInfoLoadLongTail(pExitInfoRecord);
        od_control.drop_file_type = DROP_EXITINFO_LONG;
      }
    } else if (size >= kODExitInfoSmallestFile) {
      if (ODReadExitInfoPrimitive(file, size)) {
        ODExitInfoLoad(&kODExitInfoShortTailMap, pExitInfoRecord);
        od_control.drop_file_type = DROP_EXITINFO_BASIC;
      }
    }
    if (od_control.drop_file_type != DROP_NONE) od_control.exitinfo_present = 1;
    od_control.page_pausing = od_control.user_attribute & 0x04;
    fclose(file);
  }
  if (od_control.drop_file_type == DROP_NONE) return false;
  if (ODMakeFilename(path, szExitinfoBBSPath, "dorinfo1.def", sizeof path) != kODRCSuccess) return false;
  return ODReadTextDropFile(path, kDorinfo);
}

bool ODInitReadFoundDropFile(int index) {
  bool read = false;
  switch (index) {
    case kNameExitinfo:
      read = ODInitReadExitInfo();
      break;
    case kNameDorinfo:
      read = ODReadTextDropFile(szDropFilePath, kDorinfo);
      if (read) od_control.drop_file_type = DROP_DORINFO;
      break;
    case kNameChainTxt:
      read = ODReadTextDropFile(szDropFilePath, kChainTxt);
      if (read) od_control.drop_file_type = DROP_CHAINTXT;
      break;
    case kNameSFDoors:
    case kNameSFMain:
    case kNameSFFile:
    case kNameSFMess:
    case kNameSFSysop:
      read = ODInitReadSFDoorsDAT();
      break;
    case kNameDoorSys:
      read = ODInitReadDoorSys();
      break;
    case kNameCallinfo:
      read = ODReadTextDropFile(szDropFilePath, kCallinfo);
      if (read) od_control.drop_file_type = DROP_CALLINFO;
      break;
    case kNameTribbs:
      read = ODReadTextDropFile(szDropFilePath, kTribbs);
      if (read) {
        // Without the alias or RIP line the caller has neither.
        if (nDropFileLinesRead < kTribbsAliasLine) od_control.user_alias[0] = '\0';
        if (nDropFileLinesRead < kTribbsRipLine) od_control.rip_mode = 0;
        od_control.drop_file_type = DROP_TRIBBSSYS;
      }
      break;
    case kNameDoor32:
      read = ODReadTextDropFile(szDropFilePath, kDoor32);
      if (read) od_control.drop_file_type = DROP_DOOR32SYS;
      break;
    default:
      break;
  }
  if (!read) od_control.drop_file_type = DROP_NONE;
  return read;
}

ODDropFileLine ODDropFileLineAsRead(int line) {
  if (line < 1 || line > nDropFileLinesRead) return {nullptr, 0, 0};
  return ODLineAt(anLineStart[line]);
}

bool ODFramingIsEightBit(const char *text) {
  while (*text == ' ' || *text == '\t') text++;
  return *text == '8' || strstr(text, ",8,") != nullptr;
}

bool od_set_user_8bit(bool eight_bit) {
  if (!ODSyncPublicCallAllowed()) return false;
  bUserEightBit = eight_bit;
  return true;
}

bool od_get_user_8bit(void) {
  if (!ODSyncPublicCallAllowed()) return false;
  return bUserEightBit != 0;
}

void ODDropFileInfoFree(void) {
  free(pszDropFileText);
  pszDropFileText = nullptr;
  nDropFileTextLength = 0;
  nDropFileLinesRead = 0;
}

// ---------------------------------------------------------------------------
// Node number and the search.

// A node from the environment is held within the field rather than wrapped,
// so that node 65536 does not become node 0.
void ODInitNodeNumber(void) {
  const char *task = getenv("TASK");
  const char *sbbs_node = getenv("SBBSNNUM");
  if (task != nullptr) {
    od_control.node_number = (uint16_t)ODStringToBoundedNumber(task, 10, 0, UINT16_MAX);
  } else if (sbbs_node != nullptr) {
    od_control.node_number = (uint16_t)ODStringToBoundedNumber(sbbs_node, 10, 0, UINT16_MAX);
  } else if (wODNodeNumber != 0xFFFF) {
    od_control.node_number = wODNodeNumber;
  } else if (od_control.node_number == 0) {
    od_control.node_number = 1;
  }
}

void ODInitSetDorinfoName(void) {
  unsigned node = od_control.node_number;
  if (node <= 9) {
    snprintf(szDorinfoName, sizeof szDorinfoName, "dorinfo%u.def", node);
  } else if (node <= 35) {
    snprintf(szDorinfoName, sizeof szDorinfoName, "dorinfo%c.def", (char)('A' + node - 10));
  } else {
    snprintf(szDorinfoName, sizeof szDorinfoName, "dorinfo1.def");
  }
}

static bool ODMakeAbsolute(char *path);
static int ODSearchInDir(const char *const *names, int count, char *path, const char *directory);

// The game changes to its own directory after start-up, so a path found
// relative to the start directory is anchored there for the write-back.
static bool ODMakeAbsolute(char *path) {
  if (path[0] == '/') return true;
  char directory[kODDropPathSize];
  ODDirGetCurrent(directory, sizeof directory);
  if (directory[0] == '\0') return false;
  const char *relative = path;
  while (strncmp(relative, "./", 2) == 0) relative += 2;
  char joined[kODDropPathSize];
  if (ODMakeFilename(joined, directory, relative, sizeof joined) != kODRCSuccess) return false;
  ODStringCopy(path, joined, kODDropPathSize);
  return true;
}

// The first readable name of the list wins; a later one displaces it only
// when its file is more than 10 seconds newer. A chosen DORINFO file hides
// CHAIN.TXT. Names are matched exactly, case included.
static int ODSearchInDir(const char *const *names, int count, char *path, const char *directory) {
  int best = -1;
  int64_t best_time = 0;
  for (int i = 0; i < count; i++) {
    if (i == kNameChainTxt && best == kNameDorinfo) continue;
    char candidate[80];
    if (ODMakeFilename(candidate, directory, names[i], sizeof candidate) != kODRCSuccess) continue;
    // Mask 0x20: only files that are no directory and whose owner may read them.
    ODDirHandle *search = nullptr;
    if (ODDirOpen(candidate, 0x20, &search) != kODRCSuccess) continue;
    ODDirEntry entry;
    if (ODDirRead(search, &entry) == kODRCSuccess && (best == -1 || entry.modified > best_time + 10) &&
        ODFileAccessMode(candidate, 4) == kODRCSuccess) {
      best = i;
      best_time = entry.modified;
    }
    ODDirClose(search);
  }
  if (best == -1) return -1;
  ODMakeFilename(path, directory, names[best], kODDropPathSize);
  return best;
}

int ODSearchForDropFile(const char *const *names, int count, char *path, char *directory) {
  const char *directories[2 + std::size(apszEnvVarNames)];
  int directory_count = 0;
  if (od_control.drop_file_path[0] != '\0') directories[directory_count++] = od_control.drop_file_path;
  directories[directory_count++] = "./";
  for (const char *variable : apszEnvVarNames) {
    const char *value = getenv(variable);
    if (value != nullptr) directories[directory_count++] = value;
  }
  for (int i = 0; i < directory_count; i++) {
    int index = ODSearchInDir(names, count, path, directories[i]);
    if (index < 0) continue;
    if (!ODMakeAbsolute(path)) return -1;
    if (directory != nullptr) {
      ODStringCopy(directory, directories[i], kODDropPathSize);
      if (!ODMakeAbsolute(directory)) return -1;
    }
    return index;
  }
  return -1;
}

// The reader of a file named by the drop-file option: a name ending in
// ".def" whose last 12 characters begin with "dorinfo", or whose last 13 are
// "dorinfo", two hexadecimal digits and ".def" (hosts that name the file by
// the node in hex write DORINFO10.DEF for node 16), is DORINFO, else the
// first name of the table it ends with (any case); -1 for none.
static int ODDropFileOptionIndex(const char *option) {
  size_t length = strlen(option);
  if (length >= 12 && ODStringHasTail(option, ".def")) {
    if (strncasecmp(option + length - 12, "dorinfo", 7) == 0) return kNameDorinfo;
    if (length >= 13 && strncasecmp(option + length - 13, "dorinfo", 7) == 0 &&
        isxdigit((unsigned char)option[length - 6]) && isxdigit((unsigned char)option[length - 5])) {
      return kNameDorinfo;
    }
  }
  for (int i = 0; i < kODDropFileNameCount; i++) {
    if (ODStringHasTail(option, apszDropFileNames[i])) return i;
  }
  return -1;
}

bool ODInitReadDropFile(void) {
  const char *option = od_control.drop_file_path;
  struct stat status;
  bool directory = stat(option, &status) == 0 && S_ISDIR(status.st_mode);
  if (option[0] != '\0' && !directory) {
    // The option names the file itself: that file or none, never another
    // caller's file found elsewhere. Its directory is where EXITINFO.BBS
    // finds its DORINFO1.DEF and where the write-back goes.
    od_control.drop_file_type = DROP_NONE;
    int index = ODDropFileOptionIndex(option);
    if (index < 0 || ODFileAccessMode(option, 4) != kODRCSuccess) return false;
    ODStringCopy(szDropFilePath, option, kODDropPathSize);
    ODStringCopy(szExitinfoBBSPath, option, kODDropPathSize);
    char *slash = strrchr(szExitinfoBBSPath, '/');
    if (slash != nullptr) {
      slash[1] = '\0';
    } else {
      ODStringCopy(szExitinfoBBSPath, "./", kODDropPathSize);
    }
    if (!ODMakeAbsolute(szDropFilePath) || !ODMakeAbsolute(szExitinfoBBSPath)) return false;
    return ODInitReadFoundDropFile(index);
  }
  int index = ODSearchForDropFile(apszDropFileNames, kODDropFileNameCount, szDropFilePath, szExitinfoBBSPath);
  if (index < 0) {
    od_control.drop_file_type = DROP_NONE;
    return false;
  }
  return ODInitReadFoundDropFile(index);
}

void ODInitApplyForcedSocket(void) {
  if (nForcedSocket < 0) return;
  od_control.com_handle = (uint64_t)nForcedSocket;
  od_control.socket_flag = 1;
  // A DOOR32.SYS comm type 0 called the session local, and comm type 2 with
  // handle 0 pointed at standard input; the socket replaces both. Comm type
  // 2 still says that the caller's connection speaks telnet, whatever handle
  // came with it.
  od_control.local_mode = 0;
  bDoor32StdinSocket = 0;
  bTelnetSocket = od_control.drop_file_type == DROP_DOOR32SYS && lDoor32CommType == 2;
}

// ---------------------------------------------------------------------------
// TALVEN.DRP.

enum {
  kTalvenLines = 19,
  kTalvenFirstBufferSize = 512,
  kTalvenMaxBufferSize = 4096,  // a file must be smaller than this
};

// Lines of TALVEN.DRP, counted from 0.
enum {
  kTalvenVersion,
  kTalvenKind,
  kTalvenDescriptor,
  kTalvenUserName,
  kTalvenUserID,
  kTalvenWidth,
  kTalvenHeight,
  kTalvenAnsi,
  kTalvenRip,
  kTalvenDottedVersion,
  kTalvenDeadline,
  kTalvenCharset,
  kTalvenLanguage,
  kTalvenLine14,
  kTalvenBBSName,
  kTalvenSysopName,
  kTalvenStanding,
  kTalvenNode,
  kTalvenLocalDisplay,
};

// Connection kinds of line 2.
struct ODTalvenKind {
  const char *name;
  uint8_t method;
  bool descriptor;  // line 3 names a descriptor to adopt
  bool local;
  bool socket;
  bool serial;
};

static const ODTalvenKind kTalvenKinds[] = {
    {"local", 6, false, true, false, false},
    {"stdio", 6, false, false, false, false},
    {"socket", 5, true, false, true, false},
    {"serial", 6, true, false, false, true},
};

// Language tags that RFC 5646 keeps whole, compared in any case.
static const char *const apszGrandfathered[] = {
    "art-lojban", "cel-gaulish", "en-GB-oed", "i-ami",      "i-bnn",     "i-default", "i-enochian",
    "i-hak",      "i-klingon",   "i-lux",     "i-mingo",    "i-navajo",  "i-pwn",     "i-tao",
    "i-tay",      "i-tsu",       "no-bok",    "no-nyn",     "sgn-BE-FR", "sgn-BE-NL", "sgn-CH-DE",
    "zh-guoyu",   "zh-hakka",    "zh-min",    "zh-min-nan", "zh-xiang",
};

// Code points that may not begin or end a line.
static const uint32_t kTalvenBlanks[] = {0x20,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                         0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029,
                                         0x202F, 0x205F, 0x3000};

static bool ODTalvenNextCodePoint(const uint8_t **cursor, uint32_t *code_point);
static bool ODTalvenLineIsClean(const char *line);
static bool ODTalvenNumber(const char *text, uint64_t maximum, uint64_t *value);
static bool ODTalvenIsDigits(const char *text);
static bool ODTalvenDottedVersion(const char *text);
static bool ODTalvenDeadline(const char *text, int64_t *unix_time);
static bool ODTalvenLanguageTag(const char *text);
static bool ODTalvenYesNo(const char *text);
static bool ODTalvenReadFile(FILE *file, char **storage, size_t *length);

// Decodes one well-formed UTF-8 character.
static bool ODTalvenNextCodePoint(const uint8_t **cursor, uint32_t *code_point) {
  const uint8_t *p = *cursor;
  uint8_t lead = p[0];
  int continuation;
  uint8_t low = 0x80, high = 0xBF;  // range of the first continuation byte
  if (lead < 0x80) {
    *code_point = lead;
    *cursor = p + 1;
    return true;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return false;
  }
  uint32_t value = lead & (0x3F >> continuation);
  for (int i = 1; i <= continuation; i++) {
    uint8_t byte = p[i];
    if (i == 1 ? (byte < low || byte > high) : (byte < 0x80 || byte > 0xBF)) return false;
    value = (value << 6) | (byte & 0x3F);
  }
  *code_point = value;
  *cursor = p + 1 + continuation;
  return true;
}

static bool ODTalvenIsBlank(uint32_t code_point) {
  for (uint32_t blank : kTalvenBlanks) {
    if (code_point == blank) return true;
  }
  return false;
}

// Well-formed UTF-8 without C0 or C1 controls or DEL, and no blank at either end.
static bool ODTalvenLineIsClean(const char *line) {
  const uint8_t *cursor = (const uint8_t *)line;
  uint32_t code_point = 0;
  bool first = true;
  while (*cursor != '\0') {
    if (!ODTalvenNextCodePoint(&cursor, &code_point)) return false;
    if (code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F)) return false;
    if (first && ODTalvenIsBlank(code_point)) return false;
    first = false;
  }
  return first || !ODTalvenIsBlank(code_point);
}

// Digits only, at least one, and no leading zero in a number of two or more digits.
static bool ODTalvenIsDigits(const char *text) {
  if (text[0] == '\0' || (text[0] == '0' && text[1] != '\0')) return false;
  for (const char *p = text; *p != '\0'; p++) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

static bool ODTalvenNumber(const char *text, uint64_t maximum, uint64_t *value) {
  if (!ODTalvenIsDigits(text)) return false;
  uint64_t result = 0;
  for (const char *p = text; *p != '\0'; p++) {
    if (__builtin_mul_overflow(result, 10u, &result) || __builtin_add_overflow(result, (unsigned)(*p - '0'), &result)) {
      return false;
    }
  }
  if (result > maximum) return false;
  *value = result;
  return true;
}

// Empty, or numbers joined by single full stops.
static bool ODTalvenDottedVersion(const char *text) {
  if (text[0] == '\0') return true;
  char part[kTalvenMaxBufferSize];
  const char *start = text;
  for (;;) {
    const char *stop = strchr(start, '.');
    size_t length = stop != nullptr ? (size_t)(stop - start) : strlen(start);
    memcpy(part, start, length);
    part[length] = '\0';
    if (!ODTalvenIsDigits(part)) return false;
    if (stop == nullptr) return true;
    start = stop + 1;
  }
}

static unsigned ODTalvenDigitsAt(const char *text, size_t at, size_t digits) {
  unsigned value = 0;
  for (size_t i = 0; i < digits; i++) value = value * 10 + (unsigned)(text[at + i] - '0');
  return value;
}

static bool ODTalvenIsLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// YYYY-MM-DDTHH:MM:SSZ of a real UTC moment; a year before 1970 gives 0.
static bool ODTalvenDeadline(const char *text, int64_t *unix_time) {
  static const char kShape[] = "dddd-dd-ddTdd:dd:ddZ";
  static const unsigned kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (strlen(text) != sizeof kShape - 1) return false;
  for (size_t i = 0; kShape[i] != '\0'; i++) {
    if (kShape[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != kShape[i]) return false;
  }
  unsigned year = ODTalvenDigitsAt(text, 0, 4), month = ODTalvenDigitsAt(text, 5, 2);
  unsigned day = ODTalvenDigitsAt(text, 8, 2), hour = ODTalvenDigitsAt(text, 11, 2);
  unsigned minute = ODTalvenDigitsAt(text, 14, 2), second = ODTalvenDigitsAt(text, 17, 2);
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return false;
  unsigned month_days = kMonthDays[month - 1] + (month == 2 && ODTalvenIsLeapYear(year) ? 1 : 0);
  if (day < 1 || day > month_days) return false;
  if (year < 1970) {
    *unix_time = 0;
    return true;
  }
  int64_t days = 0;
  for (unsigned y = 1970; y < year; y++) days += ODTalvenIsLeapYear(y) ? 366 : 365;
  for (unsigned m = 1; m < month; m++) days += kMonthDays[m - 1] + (m == 2 && ODTalvenIsLeapYear(year) ? 1 : 0);
  days += day - 1;
  *unix_time = days * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

// Character classes of language tags: ASCII only, whatever the locale.
enum { kTagAlpha = 1, kTagDigit = 2, kTagAlnum = 3 };

static bool ODTalvenAllOf(const char *text, size_t length, int classes) {
  for (size_t i = 0; i < length; i++) {
    char c = text[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    if (!((alpha && (classes & kTagAlpha)) || (digit && (classes & kTagDigit)))) return false;
  }
  return true;
}

// The subtag is the single letter x that starts a private-use part.
static bool ODTalvenIsPrivateUse(const char *subtag, size_t length) {
  return length == 1 && (subtag[0] == 'x' || subtag[0] == 'X');
}

// An RFC 5646 language tag or private-use tag (syntax only), or a
// grandfathered tag.
static bool ODTalvenLanguageTag(const char *text) {
  for (const char *tag : apszGrandfathered) {
    if (strcasecmp(text, tag) == 0) return true;
  }
  // Split into subtags of 1 to 8 letters or digits.
  const char *subtags[kTalvenMaxBufferSize / 2];
  size_t lengths[kTalvenMaxBufferSize / 2];
  size_t count = 0;
  const char *start = text;
  for (;;) {
    const char *stop = strchr(start, '-');
    size_t length = stop != nullptr ? (size_t)(stop - start) : strlen(start);
    if (length < 1 || length > 8 || !ODTalvenAllOf(start, length, kTagAlnum)) return false;
    subtags[count] = start;
    lengths[count] = length;
    count++;
    if (stop == nullptr) break;
    start = stop + 1;
  }

  size_t i = 0;
  if (!ODTalvenIsPrivateUse(subtags[0], lengths[0])) {
    // Language, extended language subtags, script, region, variants.
    if (lengths[0] < 2 || !ODTalvenAllOf(subtags[0], lengths[0], kTagAlpha)) return false;
    i = 1;
    if (lengths[0] <= 3) {
      for (int extended = 0; extended < 3 && i < count && lengths[i] == 3 && ODTalvenAllOf(subtags[i], 3, kTagAlpha);
           extended++) {
        i++;
      }
    }
    if (i < count && lengths[i] == 4 && ODTalvenAllOf(subtags[i], 4, kTagAlpha)) i++;
    if (i < count && ((lengths[i] == 2 && ODTalvenAllOf(subtags[i], 2, kTagAlpha)) ||
                      (lengths[i] == 3 && ODTalvenAllOf(subtags[i], 3, kTagDigit)))) {
      i++;
    }
    size_t first_variant = i;
    while (i < count && (lengths[i] >= 5 || (lengths[i] == 4 && ODTalvenAllOf(subtags[i], 1, kTagDigit)))) {
      for (size_t earlier = first_variant; earlier < i; earlier++) {
        if (lengths[earlier] == lengths[i] && strncasecmp(subtags[earlier], subtags[i], lengths[i]) == 0) return false;
      }
      i++;
    }
    // Extensions: a singleton other than x and one or more subtags of 2 to 8.
    char singletons[64] = "";
    size_t singleton_count = 0;
    while (i < count && lengths[i] == 1 && !ODTalvenIsPrivateUse(subtags[i], 1)) {
      char singleton = subtags[i][0] | 0x20;  // ASCII lower case
      if (memchr(singletons, singleton, singleton_count) != nullptr) return false;
      singletons[singleton_count++] = singleton;
      i++;
      size_t first = i;
      while (i < count && lengths[i] >= 2) i++;
      if (i == first) return false;
    }
    if (i == count) return true;
    if (!ODTalvenIsPrivateUse(subtags[i], lengths[i])) return false;
  }
  // Private use: x and one or more subtags; anything after it is accepted.
  return i + 1 < count;
}

static bool ODTalvenYesNo(const char *text) { return strcmp(text, "Y") == 0 || strcmp(text, "N") == 0; }

// Reads the whole file into a growing buffer: no NUL byte, fewer than 4096
// bytes, at least one.
static bool ODTalvenReadFile(FILE *file, char **storage, size_t *length) {
  size_t capacity = kTalvenFirstBufferSize;
  size_t used = 0;
  char *buffer = (char *)malloc(capacity);
  if (buffer == nullptr) return false;
  int c;
  while ((c = fgetc(file)) != EOF) {
    if (c == 0) break;
    if (used + 1 == capacity) {
      if (capacity == kTalvenMaxBufferSize) break;
      capacity *= 2;
      char *grown = (char *)realloc(buffer, capacity);
      if (grown == nullptr) break;
      buffer = grown;
    }
    buffer[used++] = (char)c;
  }
  if (c != EOF || ferror(file) || used == 0) {
    free(buffer);
    return false;
  }
  buffer[used] = '\0';
  *storage = buffer;
  *length = used;
  return true;
}

void ODTalvenCopyText(char *destination, size_t size, const char *source) {
  if (size == 0) return;
  size_t length = strlen(source);
  if (length > size - 1) {
    length = size - 1;
    while (length > 0 && ((unsigned char)source[length] & 0xC0) == 0x80) length--;
  }
  memcpy(destination, source, length);
  destination[length] = '\0';
}

bool ODInitReadTalvenDropFile(const char *path) {
  free(pszTalvenStorage);
  pszTalvenStorage = nullptr;
  pszTalvenUserID = nullptr;
  if (path == nullptr || path[0] != '/') return false;
  FILE *file = ODFileOpenRegular(path, "rb");
  if (file == nullptr) return false;

  char *storage = nullptr;
  size_t length = 0;
  const char *lines[kTalvenLines];
  size_t line_count = 0;
  const ODTalvenKind *kind = nullptr;
  uint64_t descriptor = 0, width = 0, height = 0, standing = 0, node = 0;
  bool valid = ODTalvenReadFile(file, &storage, &length);

  // File rules: a final line feed, no byte order mark, no lone carriage return.
  if (valid) {
    valid = storage[length - 1] == '\n' && !(length >= 3 && memcmp(storage, "\xEF\xBB\xBF", 3) == 0);
    for (size_t i = 0; valid && i < length; i++) {
      if (storage[i] == '\r' && storage[i + 1] != '\n') valid = false;
    }
  }
  // Split into lines at each line feed.
  if (valid) {
    char *start = storage;
    for (size_t i = 0; i < length; i++) {
      if (storage[i] != '\n') continue;
      storage[i] = '\0';
      if (i > 0 && storage[i - 1] == '\r') storage[i - 1] = '\0';
      if (line_count < kTalvenLines) lines[line_count] = start;
      line_count++;
      start = storage + i + 1;
    }
    valid = line_count >= kTalvenLines;
  }
  for (size_t i = 0; valid && i < kTalvenLines; i++) valid = ODTalvenLineIsClean(lines[i]);

  if (valid) {
    const char *version = lines[kTalvenVersion];
    if (strcmp(version, "1.0") == 0) {
      valid = line_count == kTalvenLines;
    } else {
      valid = strncmp(version, "1.", 2) == 0 && ODTalvenIsDigits(version + 2);
    }
  }
  if (valid) {
    for (const ODTalvenKind &entry : kTalvenKinds) {
      if (strcmp(lines[kTalvenKind], entry.name) == 0) kind = &entry;
    }
    valid = kind != nullptr;
  }
  if (valid) {
    const char *text = lines[kTalvenDescriptor];
    valid = kind->descriptor ? ODTalvenNumber(text, 2147483647, &descriptor) : text[0] == '\0';
  }
  bTalvenDeadlineSet = 0;
  valid = valid && lines[kTalvenUserName][0] != '\0' && lines[kTalvenUserID][0] != '\0' &&
          ODTalvenNumber(lines[kTalvenWidth], 65535, &width) && width >= 1 &&
          ODTalvenNumber(lines[kTalvenHeight], 65535, &height) && height >= 1 && ODTalvenYesNo(lines[kTalvenAnsi]) &&
          ODTalvenYesNo(lines[kTalvenRip]) && ODTalvenDottedVersion(lines[kTalvenDottedVersion]);
  if (valid && lines[kTalvenDeadline][0] != '\0') {
    valid = ODTalvenDeadline(lines[kTalvenDeadline], &nTalvenDeadline);
    bTalvenDeadlineSet = valid;
  }
  valid = valid &&
          (strcasecmp(lines[kTalvenCharset], "IBM437") == 0 || strcasecmp(lines[kTalvenCharset], "UTF-8") == 0) &&
          lines[kTalvenLanguage][0] != '\0' && ODTalvenLanguageTag(lines[kTalvenLanguage]) &&
          lines[kTalvenLine14][0] != '\0' && lines[kTalvenBBSName][0] != '\0' && lines[kTalvenSysopName][0] != '\0';
  bool sysop = valid && strcmp(lines[kTalvenStanding], "sysop") == 0;
  bool cosysop = valid && strcmp(lines[kTalvenStanding], "cosysop") == 0;
  valid = valid && (sysop || cosysop || ODTalvenNumber(lines[kTalvenStanding], UINT64_MAX, &standing)) &&
          ODTalvenNumber(lines[kTalvenNode], UINT64_MAX, &node) && ODTalvenYesNo(lines[kTalvenLocalDisplay]);

  fclose(file);
  if (!valid) {
    free(storage);
    bTalvenDeadlineSet = 0;
    bTalvenOpenHandleSet = 0;
    nTalvenComMethod = 0;
    bTalvenSession = 0;
    return false;
  }

  ODTalvenCopyText(od_control.user_name, sizeof od_control.user_name, lines[kTalvenUserName]);
  ODTalvenCopyText(od_control.user_alias, sizeof od_control.user_alias, lines[kTalvenUserName]);
  ODTalvenCopyText(od_control.system_name, sizeof od_control.system_name, lines[kTalvenBBSName]);
  ODTalvenCopyText(od_control.sysop_name, sizeof od_control.sysop_name, lines[kTalvenSysopName]);
  od_control.screen_length = (uint16_t)height;
  od_control.screen_width = width > 255 ? 255 : (uint8_t)width;
  od_control.ansi_mode = lines[kTalvenAnsi][0] == 'Y';
  od_control.rip_mode = lines[kTalvenRip][0] == 'Y';
  od_control.minutes_left = bTalvenDeadlineSet ? 32767 : 0;
  if (lines[kTalvenLocalDisplay][0] == 'N') od_control.silent_mode = 1;
  od_control.com_handle = descriptor;
  od_control.socket_flag = kind->socket;
  nTalvenComMethod = kind->method;
  bTalvenOpenHandleSet = kind->descriptor;
  bTalvenSession = 1;
  od_control.local_mode = kind->local;
  if (sysop) {
    bIsSysop = 1;
  } else if (cosysop) {
    bIsCoSysop = 1;
  } else {
    od_control.user_security = standing > 65535 ? 65535 : (uint16_t)standing;
  }
  od_control.node_number = node > 65535 ? 65535 : (uint16_t)node;
  od_control.cp437_to_utf8 = strcasecmp(lines[kTalvenCharset], "UTF-8") == 0;
  od_set_user_8bit(true);
  od_control.baud = 1;
  if (kind->serial) od_control.disable_flags |= DIS_BPS_SETTING;
  od_control.drop_file_type = DROP_TALVENDRP;
  pszTalvenStorage = storage;
  pszTalvenUserID = lines[kTalvenUserID];
  return true;
}

// ---------------------------------------------------------------------------
// Start-up: od_init and the session it leaves running.

uint8_t bPreset = 1;
uint8_t bPromptForUserName = 0;
uint8_t bCalledFromConfig = 0;
uint32_t dwForcedBPS = 1;
char szUserID[48];

// Fatal start-up messages, written to standard error exactly as they stand.
static const char kODMemoryText[] = "Insufficient memory available to start up program.";
static const char kODReservationText[] = "Unable to initialize shared reservations.";
static const char kODHandleText[] = "Unable to use provided serial port handle.";
static const char kODPortAddressText[] = "Serial port address is unknown, cannot continue.";
static const char kODNoUARTText[] = "No UART at specified port address, cannot continue.\n";
static const char kODSerialAccessText[] = "Unable to access serial port, cannot continue.\n";
static const char kODNoMethodText[] = "No method of accessing serial port, cannot continue.\n";
static const char kODLocalDisplayText[] = "Unable to initialize the door runtime local display.";

// ---- Default contents of od_control ----

// Colour words of od_color_config, by entry.
static const char *const apszDefaultColourNames[12] = {
    "BLACK", "BLUE", "GREEN", "CYAN", "RED", "MAGENTA", "YELLOW", "WHITE", "BROWN", "GREY", "BRIGHT", "FLASHING",
};

// Keywords of a configuration file.
static const char *const apszDefaultConfigKeywords[49] = {
    // Node, directories and the log.
    "Node", "BBSDir", "DoorDir", "LogFileName", "DisableLogging",
    // Paging hours, Sunday to Saturday.
    "SundayPagingHours", "MondayPagingHours", "TuesdayPagingHours", "WednesdayPagingHours", "ThursdayPagingHours",
    "FridayPagingHours", "SaturdayPagingHours",
    // Session and system.
    "MaximumDoorTime", "SysopName", "SystemName", "SwappingDisable", "SwappingDir", "SwappingNoEMS", "LockedBPS",
    "SerialPort", "CustomFileName", "CustomFileLine", "InactivityTimeout", "PageDuration",
    // Colours.
    "ChatUserColour", "ChatSysopColour", "FileListTitleColour", "FileListNameColour", "FileListSizeColour",
    "FileListDescriptionColour", "FileListOfflineColour",
    // Serial port, then the page prompt colour and local mode.
    "Personality", "NoFossil", "PortAddress", "PortIRQ", "ReceiveBuffer", "TransmitBuffer", "PagePromptColour",
    "LocalMode",
    // Pop-up menu colours.
    "PopupMenuTitleColour", "PopupMenuBorderColour", "PopupMenuTextColour", "PopupMenuKeyColour",
    "PopupMenuHighlightColour", "PopupMenuHighKeyColour",
    // FIFO and DTR.
    "NoFIFO", "FIFOTriggerSize", "DisableDTR", "NoDTRDisable",
};

// Keywords of a custom drop-file line description.
static const char *const apszDefaultCustomLineKeywords[25] = {
    // Line kinds: ignored, the port and the line speed, local mode.
    "Ignore", "ComPort", "FossilPort", "ModemBPS", "LocalMode",
    // The caller and the time left.
    "UserName", "UserFirstName", "UserLastName", "Alias", "HoursLeft", "MinutesLeft", "SecondsLeft",
    // The terminal.
    "ANSI", "AVATAR", "PagePausing", "ScreenLength", "ScreenClearing",
    // The caller's standing, the node and the system.
    "Security", "City", "Node", "SysopName", "SysopFirstName", "SysopLastName", "SystemName", "RIP",
};

static const char *const apszDefaultDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
static const char *const apszDefaultMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 69 blanks, then the node label.
#define OD_STATUS_NODE_BLANKS "                                                                     "
static_assert(sizeof OD_STATUS_NODE_BLANKS - 1 == 69);

// The texts of od_control, set at every start-up.
struct ODDefaultText {
  const char **field;
  const char *text;
};

static const ODDefaultText kODDefaultTexts[] = {
    // Sysop chat and waiting.
    {&od_control.chat_end_text, "\r\nChat mode ended.\r\n\r\n"},
    {&od_control.wait_over_text, "\r\n...Thanks for waiting\r\n\r\n"},
    {&od_control.chat_start_text, "\r\nThe system operator has placed you in chat mode to talk with you:\r\n\r\n"},
    {&od_control.wait_text, "\r\nPlease wait a moment...\r\n"},
    // Paging and page pausing.
    {&od_control.page_reason_prompt, "               Why would you like to chat? (Blank line to cancel)\r\n"},
    {&od_control.continue_prompt, "Continue? [Y/n/=]"},
    {&od_control.page_unavailable_text, "\r\nSorry, the system operator is not available at this time.\r\n"},
    {&od_control.page_no_response_text, " No response.\r\n\r\n"},
    {&od_control.paging_text, "\r\nPaging system operator for chat"},
    {&od_control.press_enter_text, "Press [Enter] to continue"},
    // Exit.
    {&od_control.hangup_message, "Ending call..."},
    {&od_control.exiting_message, "Program is exiting..."},
    // Kernel warnings and exits.
    {&od_control.inactivity_exit_text, "\r\nMaximum user inactivity time has elapsed, please call again.\r\n\r\n"},
    {&od_control.inactivity_warning_text,
     "\r\nWARNING: Inactivity timeout in 10 seconds, press a key now to remain online.\r\n\r\n"},
    {&od_control.time_expired_text, "\r\nSorry, you have used up all of your time for this session.\r\n\r\n"},
    {&od_control.time_warning_format, "\r\nWARNING: You only have %d minute(s) remaining for this session.\r\n\r\n"},
    // Status line and banner.
    {&od_control.status_help_text,
     "  Alt: [C]hat [H]angup [L]ockout [J]Dos [K]eyboard-Off [D]rop to BBS            "},
    {&od_control.banner_text, "Door runtime for Linux BBS doors"},
    {&od_control.status_keyboard_text, "[Keyboard]"},
    {&od_control.status_offline_text, "[OFFLINE] "},
    {&od_control.rip_sending_text, "Sending RIP file: "},
    {&od_control.status_node_text, OD_STATUS_NODE_BLANKS "[Node:     "},
    {&od_control.status_connection_format, "%s of %s at %lu BPS"},
    {&od_control.status_security_text,
     "Security:        Time:                                               [F9]=Help "},
    {&od_control.status_sysop_next_text, "[SN] "},
    {&od_control.status_minutes_format, "%4d mins  "},
    {&od_control.status_want_chat_text, "[Want-Chat]"},
};

static const char kODDefaultDisableDTRString[] = "~+++~  AT&D0|  ATO|";
static_assert(sizeof kODDefaultDisableDTRString - 1 == 19);

static const uint8_t kODDefaultFileListColours[5] = {3, 14, 12, 13, 15};
static const uint8_t kODDefaultPopupMenuColours[6] = {116, 112, 112, 127, 7, 15};
static const uint8_t kODBoxChars[6] = {0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xD9};

// Terminal speed codes and their speeds.
struct ODTerminalSpeed {
  speed_t code;
  uint32_t bps;
};

static const ODTerminalSpeed kODTerminalSpeeds[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},         {B150, 150},
    {B200, 200},         {B300, 300},         {B600, 600},         {B1200, 1200},       {B1800, 1800},
    {B2400, 2400},       {B4800, 4800},       {B9600, 9600},       {B19200, 19200},     {B38400, 38400},
    {B57600, 57600},     {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000}, {B1500000, 1500000},
    {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000}, {B3500000, 3500000}, {B4000000, 4000000},
};

// Serial FIFO trigger levels and the FIFO setting each gives the channel.
struct ODFifoTrigger {
  uint8_t level;
  uint8_t setting;
};

static const ODFifoTrigger kODFifoTriggers[] = {{1, 0x01}, {4, 0x41}, {8, 0x81}, {14, 0xC1}};
static const uint8_t kODDefaultFifoTrigger = 4;

// ---- Start-up steps ----

[[noreturn]] static void ODInitFatal(const char *text);
static void ODInitDefaults(void);
static void ODInitMainPart(void);
static void ODInitChooseSource(void);
static void ODInitNoDropFile(void);
static void ODInitLocalSetup(void);
static uint8_t ODInitFifoSetting(void);
static void ODInitOpenChannel(void);
static void ODInitLocalAccount(void);
static void ODInitFinish(void);

void ODInitError(const char *text) { fputs(text, stderr); }

// Ends the process with the critical-failure level, whatever
// custom_errorlevels says.
[[noreturn]] static void ODInitFatal(const char *text) {
  ODInitError(text);
  ODProcessExit(od_control.errorlevels[0]);
}

// Fills each empty text of a keyword or colour-word table from its defaults.
static void ODInitFillTexts(char (*texts)[33], const char *const *defaults, size_t count) {
  for (size_t i = 0; i < count; i++) {
    if (texts[i][0] == '\0') ODStringCopy(texts[i], defaults[i], (int)sizeof *texts);
  }
}

// The defaults applied at the very start, where the field is empty.
static void ODInitDefaults(void) {
  if (od_control.program_name[0] == '\0') ODCopyField(od_control.program_name, "Door Runtime");
  ODInitFillTexts(od_control.colour_names, apszDefaultColourNames, std::size(apszDefaultColourNames));
  ODInitFillTexts(od_control.custom_line_keywords, apszDefaultCustomLineKeywords,
                  std::size(apszDefaultCustomLineKeywords));
  ODInitFillTexts(od_control.config_keywords, apszDefaultConfigKeywords, std::size(apszDefaultConfigKeywords));
}

void od_init(void) {
  if (eODLifecycleState >= kODStateExitPending) {
    od_control.last_error = ERR_GENERALFAILURE;
    return;
  }
  if (bCalledFromConfig) {
    // A configuration reader goes on with the start-up; the flag is used up,
    // so start-up still runs only once.
    bCalledFromConfig = 0;
    ODInitMainPart();
    return;
  }
  if (bODInitialized) return;

  bTalvenSession = bTalvenOpenHandleSet = bTalvenDeadlineSet = 0;
  nTalvenComMethod = 0;
  bTelnetSocket = 0;
  bDoor32StdinSocket = 0;
  ODSyncSessionInitialize();

  eODLifecycleState = kODStateInitializing;
  bODInitialized = 1;
  ODSessionTimeInitialize();
  ODPlatInit();
  ODInitDefaults();

  if (od_control.baud != 0) dwForcedBPS = od_control.baud;
  if (od_control.com_port != 0) nForcedPort = od_control.com_port;
  if (od_control.config_reader != nullptr) {
    od_control.config_reader();
  } else {
    ODInitMainPart();
  }
  ODInitFinish();
}

// The main part: node number, drop file or local session, then the second half.
static void ODInitMainPart(void) {
  nStartupUnixTime = (int64_t)time(nullptr);
  ODInitNodeNumber();

  if (od_control.drop_file_type != DROP_PRESET) {
    od_control.user_attribute = 6;
    od_control.avatar_mode = 0;
    od_control.rip_mode = 0;
    if (od_control.screen_length == 0) od_control.screen_length = 23;
    if (od_control.screen_width == 0) od_control.screen_width = 80;
    od_control.page_pausing = 1;
    od_control.page_duration = 15;
  } else {
    if (od_control.minutes_left == 0) od_control.minutes_left = 60;
    if (od_control.com_port == -1) od_control.baud = 1;
  }

  int32_t slots = od_control.input_queue_size != 0 ? od_control.input_queue_size : 256;
  if (ODInQueueAlloc(&hODInputQueue, slots) != kODRCSuccess) ODInitFatal(kODMemoryText);
  od_control.user_keyboard_on = 1;

  ODInitChooseSource();
  ODInitPartTwo();
}

// Where the session's facts come from; the first match wins.
static void ODInitChooseSource(void) {
  const char *talven = getenv("TALVEN_DRP");
  if (od_control.disable_flags & DIS_NO_DROP_FILE) {
    od_control.drop_file_type = DROP_NONE;
  } else if (talven != nullptr) {
    if (!ODInitReadTalvenDropFile(talven)) ODInitFatal(kODTalvenFailureText);
  } else if (od_control.local_mode) {
    ODInitLocalSetup();
  } else if (od_control.drop_file_type != DROP_PRESET) {
    ODInitSetDorinfoName();
    bool read = ODInitReadDropFile();
    ODInitApplyForcedSocket();
    if (!read) ODInitNoDropFile();
  }
}

// No drop file could be read: a hook, local mode, or speed and port both given
// on the command line still make a session.
static void ODInitNoDropFile(void) {
  od_control.drop_file_type = DROP_NONE;
  if (od_control.no_drop_file_hook != nullptr) od_control.no_drop_file_hook();
  if (od_control.local_mode) {
    ODInitLocalSetup();
    return;
  }
  if (od_control.drop_file_type != DROP_NONE) return;
  if ((wPreSetInfo & (kODPreSetBPS | kODPreSetPort)) == (kODPreSetBPS | kODPreSetPort)) return;
  ODInitFatal(kODNoDropFileText);
}

// A session on the console: the locale decides whether CP437 goes out as UTF-8.
static void ODInitLocalSetup(void) {
  od_control.drop_file_type = DROP_NONE;
  const char *locale = setlocale(LC_ALL, "");
  if (locale != nullptr && strstr(locale, "UTF-8") != nullptr) od_control.cp437_to_utf8 = 1;
  od_control.baud = 1;
  if (!bParsedCmdLine) {
    od_control.minutes_left = 60;
    od_control.ansi_mode = 1;
  }
  ODCopyField(od_control.user_location,
              od_control.system_name[0] != '\0' ? od_control.system_name : "Unknown Location");
}

void ODInitApplyMaxTime(void) {
  nInitialRemaining = od_control.minutes_left;
  if (od_control.maxtime >= 1 && od_control.maxtime <= 1440 && od_control.minutes_left > (int16_t)od_control.maxtime) {
    od_control.maxtime_withheld = (uint16_t)(od_control.minutes_left - od_control.maxtime);
    od_control.minutes_left = (int16_t)od_control.maxtime;
  }
}

void ODInitApplyTalvenDeadline(int64_t now) {
  int64_t seconds = nTalvenDeadline - now;
  int64_t minutes = 0;
  if (seconds <= 0) {
    nNextTimeDeductTime = now;
  } else {
    minutes = (seconds + 59) / 60;
    if (minutes > INT16_MAX) minutes = INT16_MAX;
    nNextTimeDeductTime = nTalvenDeadline - (minutes - 1) * 60;
  }
  od_control.disable_flags &= (uint16_t)~DIS_TIMEOUT;
  od_control.minutes_left = (int16_t)minutes;
  nInitialRemaining = (int16_t)minutes;
}

void ODInitPartTwo(void) {
  // Colours where the field is 0.
  if (std::all_of(std::begin(od_control.file_list_colours), std::end(od_control.file_list_colours),
                  [](uint8_t colour) { return colour == 0; })) {
    memcpy(od_control.file_list_colours, kODDefaultFileListColours, sizeof kODDefaultFileListColours);
  }
  if (od_control.message_colour == 0) od_control.message_colour = 25;
  if (od_control.continue_prompt_colour == 0) od_control.continue_prompt_colour = 15;
  if (std::all_of(std::begin(od_control.popup_menu_colours), std::end(od_control.popup_menu_colours),
                  [](uint8_t colour) { return colour == 0; })) {
    memcpy(od_control.popup_menu_colours, kODDefaultPopupMenuColours, sizeof kODDefaultPopupMenuColours);
  }

  // Switches set at every start-up.
  od_control.inactivity_seconds = 200;
  od_control.inactivity_warning_seconds = 10;
  od_control.clear_on_exit = 1;
  od_control.reserved_switch_3 = 1;
  od_control.clear_screen_allowed = 1;
  od_control.page_mode = 2;
  od_control.page_start_minute = 480;
  od_control.page_end_minute = 1320;
  od_control.current_attrib = -1;
  od_control.colour_char = 0;
  od_control.colour_delimiter = '`';
  if (od_control.chat_sysop_colour == 0) od_control.chat_sysop_colour = 12;
  if (od_control.chat_user_colour == 0) od_control.chat_user_colour = 15;
  for (const ODDefaultText &text : kODDefaultTexts) *text.field = text.text;
  std::copy(std::begin(apszDefaultDayNames), std::end(apszDefaultDayNames), od_control.day_names);
  std::copy(std::begin(apszDefaultMonthNames), std::end(apszDefaultMonthNames), od_control.month_names);
  od_control.continue_yes_key = 'y';
  od_control.continue_no_key = 'n';
  od_control.continue_nonstop_key = '=';
  if (od_control.disable_dtr_string[0] == '\0') ODCopyField(od_control.disable_dtr_string, kODDefaultDisableDTRString);

  ODInitApplyMaxTime();
  if (od_control.sysop_name[0] == '\0') ODCopyField(od_control.sysop_name, "Sysop");
  if (od_control.local_mode && od_control.user_name[0] == '\0') {
    if (!(od_control.disable_flags & DIS_LOCAL_ACCOUNT)) bPromptForUserName = 1;
    ODCopyField(od_control.user_name, od_control.sysop_name);
  }

  dwFileBPS = od_control.baud;
  if (dwForcedBPS != 1 && (od_control.baud != 0 || (od_control.disable_flags & DIS_BPS_SETTING_OVERRIDE))) {
    od_control.baud = dwForcedBPS;
  }

  if (ODReserveSessionInitialize() != 0) ODInitFatal(kODReservationText);
  if (ODComAlloc(&hSerialPort) != kODRCSuccess) ODInitFatal(kODMemoryText);
  ODKrnlCatchConsoleSignals();
  ODInitOpenChannel();
  ODComSetDTR(hSerialPort, true);
  int32_t method = 0;
  ODComGetMethod(hSerialPort, &method);
  if (method < 1 || method > 6) ODInitFatal(kODNoMethodText);
  od_control.channel_method = (uint8_t)method;

  if (od_control.baud == 0) od_control.silent_mode = 0;

  if (ODScrnInitialize() != kODRCSuccess) {
    od_control.last_error = ERR_GENERALFAILURE;
    ODInitFatal(kODLocalDisplayText);
  }
  ODScrnSetBoundary(1, 1, kODScrnColumns, kODScrnRows);
  ODSessionScreenInitialize(kODScrnColumns, kODScrnRows);

  if (bPreset) {
    atexit(ODAtExitCallback);
    bPreset = 0;
  }

  // The kernel counts time from here on. It starts, and a TALVEN.DRP
  // deadline is applied, before the first output can run a kernel pass: the
  // RIP screen clear below already may.
  ODKrnlInitialize();
  if (bTalvenSession) {
    if (bTalvenDeadlineSet) {
      ODInitApplyTalvenDeadline((int64_t)time(nullptr));
    } else {
      od_control.disable_flags |= DIS_TIMEOUT;
    }
  }
  if (od_control.rip_mode) od_clr_scr();

  if (bPromptForUserName) ODInitLocalAccount();

  if (od_control.connect_speed == 0) od_control.connect_speed = od_control.baud;
  memcpy(od_control.box_chars, kODBoxChars, sizeof kODBoxChars);
  od_control.reserved_switch_1 = 1;
  od_control.reserved_switch_2 = 1;
  ODLogSetDefaults();
  if (od_control.log_open_hook != nullptr) od_control.log_open_hook();
  ODExitKeepControlAtStart();
}

// The channel's FIFO setting for fifo_trigger; an unknown level becomes the
// default one.
static uint8_t ODInitFifoSetting(void) {
  for (const ODFifoTrigger &trigger : kODFifoTriggers) {
    if (trigger.level == od_control.fifo_trigger) return trigger.setting;
  }
  od_control.fifo_trigger = kODDefaultFifoTrigger;
  return ODInitFifoSetting();
}

// Adopts the descriptor the host handed over, or opens the standard input
// and output.
static void ODInitOpenChannel(void) {
  if (bTalvenSession && nTalvenComMethod != 0) {
    ODComSetPreferredMethod(hSerialPort, nTalvenComMethod);
  } else if (od_control.socket_flag) {
    ODComSetPreferredMethod(hSerialPort, bTelnetSocket ? kODComMethodTelnet : kODComMethodSocket);
  }

  if (od_control.com_handle != 0 || bTalvenOpenHandleSet || bDoor32StdinSocket) {
    if (ODComOpenFromExistingHandle(hSerialPort, od_control.com_handle) != kODRCSuccess) ODInitFatal(kODHandleText);
    return;
  }

  switch (od_control.com_flow_control) {
    case 1: ODComSetFlowControl(hSerialPort, 2); break;
    case 2: ODComSetFlowControl(hSerialPort, 0); break;
    default: break;
  }
  if (nForcedPort != -1) od_control.com_port = (int16_t)nForcedPort;
  ODComSetPort(hSerialPort, (uint8_t)od_control.com_port);
  if (od_control.com_port_address != 0) ODComSetPortAddress(hSerialPort, od_control.com_port_address);
  if (od_control.port_irq >= 1 && od_control.port_irq <= 14) ODComSetIRQ(hSerialPort, od_control.port_irq);
  ODComSetSpeed(hSerialPort, (od_control.disable_flags & DIS_BPS_SETTING) ? 0 : od_control.baud);
  if (od_control.no_fossil) ODComSetPreferredMethod(hSerialPort, 2);
  if (od_control.rx_buffer_size == 0) od_control.rx_buffer_size = 256;
  if (od_control.tx_buffer_size == 0) od_control.tx_buffer_size = 3072;
  ODComSetRXBuf(hSerialPort, od_control.rx_buffer_size);
  ODComSetTXBuf(hSerialPort, od_control.tx_buffer_size);
  ODComSetFIFO(hSerialPort, od_control.no_fifo ? 0 : ODInitFifoSetting());

  switch (ODComOpen(hSerialPort)) {
    case kODRCSuccess: break;
    case kODRCUnknownPortAddress: ODInitFatal(kODPortAddressText);
    case kODRCNoUART: ODInitFatal(kODNoUARTText);
    case kODRCNoMemory: ODInitFatal(kODMemoryText);
    default: ODInitFatal(kODSerialAccessText);
  }
}

uint32_t ODInitTerminalSpeedToBaud(speed_t code) {
  for (const ODTerminalSpeed &speed : kODTerminalSpeeds) {
    if (speed.code == code) return speed.bps;
  }
  return 0;
}

uint32_t ODInitSelectTerminalBaud(speed_t input, speed_t output) {
  uint32_t bps = ODInitTerminalSpeedToBaud(input);
  if (bps == 0) bps = ODInitTerminalSpeedToBaud(output);
  return bps != 0 ? bps : 19200;
}

void ODInitApplyUserInfo(const struct passwd *account) {
  if (account == nullptr) return;
  if (account->pw_name != nullptr) ODStringCopy(od_control.user_alias, account->pw_name, 36);
  if (account->pw_gecos != nullptr) ODStringCopy(od_control.user_name, account->pw_gecos, 36);
}

// A local session without a user name runs on the console of a logged-in
// user and takes the user's facts from the operating system. The channel
// and the screens already exist, so the speed set here changes neither.
static void ODInitLocalAccount(void) {
  od_control.baud = 19200;
  od_control.channel_method = kODComMethodStdIO;
  char host[256];
  if (gethostname(host, sizeof host) == 0) {
    host[sizeof host - 1] = '\0';
    ODCopyField(od_control.system_name, host);
  }
  struct termios settings;
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &settings) == 0) {
    od_control.baud = ODInitSelectTerminalBaud(cfgetispeed(&settings), cfgetospeed(&settings));
  }
  ODInitApplyUserInfo(getpwuid(getuid()));
}

// The session runs; an exit asked for meanwhile is carried out now.
static void ODInitFinish(void) {
  if (!bODInitialized) return;
  eODLifecycleState = kODStateRunning;
  if (bODExitRequestedDuringInitialization) {
    bODExitRequestedDuringInitialization = 0;
    od_exit(nODPendingExitErrorLevel, bODPendingExitTermCall);
  }
}

// ---- Caller identity and the forced port ----

const char *od_get_user_id(void) {
  if (!ODSyncPublicCallAllowed()) return "";
  const char *name = od_control.user_name[0] != '\0' ? od_control.user_name : od_control.user_alias;
  bool numbered;
  switch (od_control.drop_file_type) {
    case DROP_TALVENDRP:
      return pszTalvenUserID != nullptr ? pszTalvenUserID : "";
    case DROP_EXITINFO_BASIC:
    case DROP_EXITINFO_EXTENDED:
    case DROP_CHAINTXT:
    case DROP_SFDOORSDAT:
    case DROP_DOORSYS:
    case DROP_EXITINFO_LONG:
    case DROP_DOORSYS_LONG:
    case DROP_EXITINFO_RA2:
    case DROP_TRIBBSSYS:
    case DROP_DOOR32SYS:
      numbered = true;
      break;
    case DROP_PRESET:
      numbered = od_control.user_number != 0;
      break;
    default:
      numbered = false;
      break;
  }
  if (numbered) {
    snprintf(szUserID, sizeof szUserID, "%u:%s", (unsigned)od_control.user_number, name);
  } else if (name[0] == '\0') {
    szUserID[0] = '\0';
  } else {
    snprintf(szUserID, sizeof szUserID, ":%s", name);
  }
  return szUserID;
}

bool od_set_port(unsigned port) {
  if (!ODSyncPublicCallAllowed()) return false;
  if (port > 255 || bODInitialized) {
    od_control.last_error = ERR_PARAMETER;
    return false;
  }
  nForcedPort = (int32_t)port;
  od_control.com_port = (int16_t)port;
  return true;
}
