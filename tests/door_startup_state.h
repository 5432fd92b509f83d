// Puts the door's start-up globals back as a fresh process has them: the
// drop-file and EXITINFO records freed, the TALVEN.DRP session forgotten,
// the found paths, the caller's flags and the command line's socket cleared.
// Unit fixtures and fuzz targets both read drop files again and again in one
// process.
#pragma once

#include <cstdlib>

#include "door/ODCmdLn.h"
#include "door/ODCore.h"
#include "door/ODExitInfo.h"
#include "door/ODInEx.h"

inline void ResetDoorStartupState(void) {
  ODDropFileInfoFree();
  ODExitInfoFreeRecords();
  free(pszTalvenStorage);
  pszTalvenStorage = nullptr;
  pszTalvenUserID = nullptr;
  bTalvenSession = bTalvenOpenHandleSet = bTalvenDeadlineSet = nTalvenComMethod = 0;
  nTalvenDeadline = 0;
  szDropFilePath[0] = szExitinfoBBSPath[0] = '\0';
  btDoorSYSLock = bIsSysop = bIsCoSysop = bTelnetSocket = bDoor32StdinSocket = bUserEightBit = 0;
  wODNodeNumber = 0xFFFF;
  nForcedSocket = -1;
}
