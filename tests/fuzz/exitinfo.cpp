// Fuzz target of the EXITINFO.BBS reader: the record file as the BBS host
// wrote it (its size chooses the form), with a valid DORINFO1.DEF beside it.
// The record's field maps must also be stable both ways: once a record has
// been stored from od_control and read again, a second round changes nothing.
#include <cstdint>

#include "door/ODInEx.h"
#include "tests/fuzz/door_fuzz.h"

static const char kDorinfo[] =
    "THE GRAVEYARD BBS\nJOHN\nSYSOPSON\nCOM2\n38400 BAUD\n8,N,1\nMARY\nCALLER\nSALEM, MA\n1\n50\n45\n";

// Stores od_control into the record buffers of the form that was read and
// reads them back.
static void round_trip(void) {
  switch (od_control.drop_file_type) {
    case DROP_EXITINFO_BASIC:
    case DROP_EXITINFO_EXTENDED:
      ODExitInfoStore(&kODExitInfoBasicMap, pExitInfoRecord, nullptr);
      ODExitInfoStore(&kODExitInfoShortTailMap, pExitInfoRecord, nullptr);
      ODExitInfoLoad(&kODExitInfoBasicMap, pExitInfoRecord);
      ODExitInfoLoad(&kODExitInfoShortTailMap, pExitInfoRecord);
      if (pExtendedExitInfo != nullptr) {
        ODExitInfoStore(&kODExitInfoExtendedMap, pExtendedExitInfo, nullptr);
        ODExitInfoLoad(&kODExitInfoExtendedMap, pExtendedExitInfo);
      }
      break;
    case DROP_EXITINFO_LONG:
      ODExitInfoStore(&kODExitInfoBasicMap, pExitInfoRecord, nullptr);
      ODExitInfoStoreLongTail(pExitInfoRecord, nullptr);
      ODExitInfoLoad(&kODExitInfoBasicMap, pExitInfoRecord);
      ODExitInfoLoadLongTail(pExitInfoRecord);
      break;
    case DROP_EXITINFO_RA2:
      ODExitInfoStoreRA2(pRA2ExitInfoRecord, nullptr);
      ODExitInfoLoadRA2(pRA2ExitInfoRecord);
      break;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool made = false;
  if (!made) {
    fuzz_write("dorinfo1.def", kDorinfo, sizeof kDorinfo - 1);
    made = true;
  }
  fuzz_reset_startup();
  fuzz_write("exitinfo.bbs", data, size);
  ODStringCopy(szExitinfoBBSPath, fuzz_directory().c_str(), kODDropPathSize);

  bool read = ODInitReadFoundDropFile(0);
  FUZZ_CHECK(read == (od_control.drop_file_type != DROP_NONE));
  fuzz_check_text_fields();
  if (read) {
    FUZZ_CHECK(od_control.exitinfo_present == 1);
    round_trip();
    static tODControl settled;
    settled = od_control;
    round_trip();
    FUZZ_CHECK(memcmp(&settled, &od_control, sizeof settled) == 0);
    if (pExitInfoRecord != nullptr) ODExitInfoStorePrimitive(nullptr);
  }
  fuzz_reset_startup();
  ODDropFileInfoFree();
  return 0;
}
