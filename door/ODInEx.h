// Start-up and exit state of the door runtime: the steps of od_init that find
// and read the drop file (door/ODInEx1.cpp), and what they leave for the exit
// write-back: the drop file's path and directory, the file as read with the
// place of each line the format knows, and the values of drop-file lines that
// od_control has no field for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <termios.h>

struct passwd;

enum {
  kODDropPathSize = 4096,  // drop-file path and directory, absolute once found
  kODDropFileNameCount = 12,
  kODDropFileLineBufferSize = 256,  // szIFTemp: a value longer than 255 characters is cut
  kODDropFileMaxLines = 52,         // lines of the longest text format (DOOR.SYS)
};

// Fatal start-up messages about the drop file, written by od_init.
inline constexpr char kODTalvenFailureText[] = "Unable to read or validate TALVEN.DRP.";
inline constexpr char kODNoDropFileText[] = "Unable to read door information (drop) file.";

// Names searched for, in order; the index found chooses the reader. Entry 1 is
// the node's DORINFO name once ODInitSetDorinfoName has run.
extern const char *apszDropFileNames[kODDropFileNameCount];
// Environment variables that name further directories to search, in order.
extern const char *const apszEnvVarNames[6];

// Kept for the exit write-back.
extern char szDropFilePath[kODDropPathSize];     // the drop file that was read
extern char szExitinfoBBSPath[kODDropPathSize];  // the directory it was found in
extern char *pszDropFileText;       // the text drop file as read, byte for byte
extern size_t nDropFileTextLength;
extern int nDropFileLinesRead;      // lines of the format the reader took
extern uint8_t btDoorSYSLock;  // DOOR.SYS line 5: 0 a number, 1 "N", 2 "Y"
extern uint8_t bIsSysop;       // CHAIN.TXT line 12, TALVEN.DRP "sysop"
extern uint8_t bIsCoSysop;     // CHAIN.TXT line 13, TALVEN.DRP "cosysop"

// Start-up state set by the readers.
extern uint8_t bTelnetSocket;  // DOOR32.SYS comm type 2: the socket speaks telnet
extern uint8_t bDoor32StdinSocket;  // DOOR32.SYS comm type 2, handle 0: adopt the socket on descriptor 0
extern uint8_t bUserEightBit;  // the caller's terminal takes 8-bit characters
extern uint16_t wODNodeNumber;  // node preset by the program; 0xFFFF none
extern char szIFTemp[kODDropFileLineBufferSize];  // the readers' line buffer

// Results of the TALVEN.DRP reader.
extern uint8_t bTalvenSession;
extern uint8_t bTalvenOpenHandleSet;  // line 3 names a descriptor to adopt
extern uint8_t bTalvenDeadlineSet;
extern uint8_t nTalvenComMethod;      // 5 socket, 6 standard streams
extern int64_t nTalvenDeadline;       // Unix time of line 11
extern const char *pszTalvenUserID;   // line 5, inside pszTalvenStorage
extern char *pszTalvenStorage;        // the whole file, its line ends made NUL

// Frees the text drop file as read and forgets its lines.
void ODDropFileInfoFree(void);

// The node number from "TASK", "SBBSNNUM", wODNodeNumber or the NODE option
// (1 when none gives one), stored in od_control.node_number.
void ODInitNodeNumber(void);
// Puts the node's DORINFO file name into entry 1 of apszDropFileNames.
void ODInitSetDorinfoName(void);

// Reads the drop file named by the drop-file option or found by the search.
// An option that is not an existing directory names the file itself: that
// file is read or there is no drop file, and nothing is searched. True when
// a reader took it; false leaves drop_file_type at 100 (no drop file).
bool ODInitReadDropFile(void);
// A socket descriptor given on the command line is the caller's connection,
// whatever the drop file says about the connection.
void ODInitApplyForcedSocket(void);
// Looks for the names in drop_file_path, "./" and the environment directories;
// returns the index found (path and directory made absolute), or -1.
int ODSearchForDropFile(const char *const *names, int count, char *path, char *directory);
// Reads szDropFilePath (EXITINFO.BBS: szExitinfoBBSPath) with the reader of a
// name-table index; false leaves drop_file_type at 100.
bool ODInitReadFoundDropFile(int index);

// One line of the text drop file as read: its bytes, line end included, and
// how many of them are its value (the bytes before the line end).
struct ODDropFileLine {
  const char *text;  // inside pszDropFileText; none for a line the reader did not take
  size_t length;
  size_t value_length;
};

// The file line that the format's line n (from 1) was read from. Line n is
// the file's line n, except where DOOR.SYS skipped lines with a comma before
// its line 24.
ODDropFileLine ODDropFileLineAsRead(int line);

// After leading blanks the framing text begins with "8" or contains ",8,".
bool ODFramingIsEightBit(const char *text);

// Reads the TALVEN.DRP at an absolute path. True when the whole file is valid
// and its values are in od_control; false with od_control unchanged.
bool ODInitReadTalvenDropFile(const char *path);
// Copies at most size - 1 bytes, never cutting a UTF-8 character, and terminates.
void ODTalvenCopyText(char *destination, size_t size, const char *source);

// ---- od_init ----

extern uint8_t bPreset;             // the process-exit hook is not registered yet
extern uint8_t bPromptForUserName;  // a local session takes its facts from the OS account
extern uint8_t bCalledFromConfig;   // a configuration reader goes on with the start-up
extern uint32_t dwForcedBPS;        // speed preset before start-up; 1 none
extern char szUserID[48];           // the caller identity od_get_user_id returns

// The second half of start-up: defaults, the connection, the screens and the
// kernel.
void ODInitPartTwo(void);
// Keeps nInitialRemaining and cuts minutes_left to maxtime (1 to 1440),
// remembering the minutes withheld.
void ODInitApplyMaxTime(void);
// Turns the TALVEN.DRP deadline into minutes left and the kernel's next
// minute deduction, as seen at the Unix time now, and switches the limit on.
void ODInitApplyTalvenDeadline(int64_t now);
// Bits per second of a terminal speed code (0 for B0 and unknown codes); the
// input speed, else the output speed, else 19200.
uint32_t ODInitTerminalSpeedToBaud(speed_t code);
uint32_t ODInitSelectTerminalBaud(speed_t input, speed_t output);
// user_alias and user_name from an account's name and comment field.
void ODInitApplyUserInfo(const struct passwd *account);
// Writes a fatal start-up message to standard error exactly as it stands.
void ODInitError(const char *text);
