// Fuzz target of the game's text search of gourlo.json: the file as it
// stands in the game directory. Whatever it holds, the BBS name stays a
// terminated text of 1 to 63 bytes and the sharing switch 0 or 1.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "game/game.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_directory();
  FILE *file = fopen("gourlo.json", "wb");
  FUZZ_CHECK(file != nullptr && fwrite(data, 1, size, file) == size && fclose(file) == 0);

  snprintf(bbs_name, sizeof bbs_name, "ZULMAR ONLINE");
  interbbs_enabled = 0;
  load_config();
  size_t length = strnlen(bbs_name, sizeof bbs_name);
  FUZZ_CHECK(length >= 1 && length <= 63);
  FUZZ_CHECK(interbbs_enabled == 0 || interbbs_enabled == 1);
  return 0;
}
