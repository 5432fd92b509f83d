// What the command-line parser leaves for start-up: whether it ran, which
// line facts were forced, and the kept configuration file name; plus the
// parser's own steps, which the tests drive one at a time.
#pragma once

#include <cstdint>

// Bits of wPreSetInfo.
enum {
  kODPreSetBPS = 0x01,   // a speed was given (BPS)
  kODPreSetPort = 0x02,  // a port was given (PORT)
};

extern uint8_t bParsedCmdLine;
extern uint16_t wPreSetInfo;
extern int32_t nForcedPort;
extern int32_t nForcedSocket;  // SOCKET descriptor, the caller's connection whatever the drop file says; -1 none
extern char szConfigFilename[80];

// Option codes of ODGetCommandLineParameter.
enum {
  kODParamConfig = 0,
  kODParamLocal = 1,
  kODParamBPS = 2,
  kODParamPort = 3,
  kODParamNode = 4,
  kODParamHelp = 5,
  kODParamPersonality = 6,
  kODParamMaxTime = 7,
  kODParamAddress = 8,
  kODParamIRQ = 9,
  kODParamNoFossil = 10,
  kODParamNoFIFO = 11,
  kODParamDropFile = 12,
  kODParamUserName = 13,
  kODParamTimeLeft = 14,
  kODParamSecurity = 15,
  kODParamLocation = 16,
  kODParamGraphics = 17,
  kODParamBBSName = 18,
  kODParamHandle = 19,
  kODParamSocket = 20,
  kODParamSilent = 21,
  kODParamNotAnOption = 22,
  kODParamCP437UTF8 = 23,
  kODParamUnknown = 24,
};

int ODGetCommandLineParameter(const char *word);
void ODGetNextArgName(int *index, int argc, char *argv[], char *destination, int size);
[[noreturn]] void ODAdvanceToNextArg(const char *option_word);
