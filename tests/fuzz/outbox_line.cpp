// Fuzz target of the sync's validation of a score outbox line, as it is read
// with its line feed. A line taken gives a player of 1 to 32 bytes without
// TAB, CR or LF, the mode "story" or "daily", and a score of 0 to 100,000,000;
// its event id is 64 lowercase hexadecimal characters.
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_check.h"
#include "tool/tool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The reader refuses a line over 8,192 bytes or one holding a NUL.
  if (size > 8192 || memchr(data, '\0', size) != nullptr) return 0;
  std::string line((const char *)data, size);

  char player[33], mode[6];
  long score = -1;
  if (!outbox_line_valid(line.c_str(), "gourlo", player, mode, &score)) return 0;
  size_t length = strlen(player);
  FUZZ_CHECK(length >= 1 && length <= 32 && strcspn(player, "\t\r\n") == length);
  FUZZ_CHECK(strcmp(mode, "story") == 0 || strcmp(mode, "daily") == 0);
  FUZZ_CHECK(score >= 0 && score <= 100000000);

  char id[65];
  event_id("Moon BBS", (int64_t)size, line.data(), line.size(), id);
  FUZZ_CHECK(strlen(id) == 64 && strspn(id, "0123456789abcdef") == 64);
  return 0;
}
