// Fuzz target of the text drop-file readers: the first byte chooses the name
// (and so the reader) among DORINFO, CHAIN.TXT, SFDOORS.DAT and its variants,
// DOOR.SYS, CALLINFO.BBS, TRIBBS.SYS and DOOR32.SYS; the rest is the file as
// the BBS host wrote it. Whatever the file holds, every text field stays
// within its bounds, and every line kept for the write-back lies inside the
// file as read, the lines in file order.
#include <cstdint>

#include "door/ODInEx.h"
#include "tests/fuzz/door_fuzz.h"

// Highest line number of any text format (DOOR.SYS long form).
static const int kLastLine = 52;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  fuzz_reset_startup();
  // Index 0 is EXITINFO.BBS, which has a target of its own.
  int index = 1 + data[0] % (kODDropFileNameCount - 1);
  std::string path = fuzz_write(apszDropFileNames[index], data + 1, size - 1);
  ODStringCopy(szDropFilePath, path.c_str(), kODDropPathSize);

  bool read = ODInitReadFoundDropFile(index);
  FUZZ_CHECK(read == (od_control.drop_file_type != DROP_NONE));
  fuzz_check_text_fields();
  const char *end_of_last = pszDropFileText;
  for (int line = 1; line <= kLastLine; line++) {
    ODDropFileLine read = ODDropFileLineAsRead(line);
    FUZZ_CHECK((read.text != nullptr) == (line <= nDropFileLinesRead));
    if (read.text == nullptr) continue;
    FUZZ_CHECK(read.text >= end_of_last && read.value_length <= read.length && read.length > 0);
    FUZZ_CHECK(read.text + read.length <= pszDropFileText + nDropFileTextLength);
    end_of_last = read.text + read.length;
  }
  ODDropFileInfoFree();
  return 0;
}
