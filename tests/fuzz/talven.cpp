// Fuzz target of the TALVEN.DRP reader: the whole file as the BBS host wrote
// it. A refused file leaves od_control exactly as it was; an accepted one
// fills every text within its field without cutting a UTF-8 character.
#include <cstdint>

#include "door/ODInEx.h"
#include "tests/fuzz/door_fuzz.h"

// Whether text is whole UTF-8 characters (the lines were checked for the
// finer rules already; a cut copy would end inside a character).
static bool whole_utf8(const char *text) {
  const unsigned char *p = (const unsigned char *)text;
  while (*p != 0) {
    int continuation = *p < 0x80 ? 0 : *p >= 0xF0 ? 3 : *p >= 0xE0 ? 2 : *p >= 0xC0 ? 1 : -1;
    if (continuation < 0) return false;
    p++;
    for (int i = 0; i < continuation; i++, p++) {
      if ((*p & 0xC0) != 0x80) return false;
    }
  }
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_reset_startup();
  std::string path = fuzz_write("talven.drp", data, size);
  static tODControl before;
  before = od_control;

  bool read = ODInitReadTalvenDropFile(path.c_str());
  if (!read) {
    FUZZ_CHECK(memcmp(&before, &od_control, sizeof before) == 0);
    FUZZ_CHECK(pszTalvenStorage == nullptr && !bTalvenSession && !bTalvenDeadlineSet);
  } else {
    FUZZ_CHECK(od_control.drop_file_type == DROP_TALVENDRP);
    FUZZ_CHECK(pszTalvenUserID != nullptr && pszTalvenUserID[0] != '\0');
    fuzz_check_text_fields();
    for (const char *text : {od_control.user_name, od_control.user_alias, od_control.system_name,
                             od_control.sysop_name}) {
      FUZZ_CHECK(text[0] != '\0' && whole_utf8(text));
    }
  }
  fuzz_reset_startup();
  ODDropFileInfoFree();
  return 0;
}
