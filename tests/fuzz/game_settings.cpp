// Fuzz target of the game's text search of gourlo.json: the file as it
// stands in the game directory. Whatever it holds, the BBS name stays a
// terminated text of 1 to 63 bytes and the sharing switch 0 or 1.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "game/game.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string directory;
  if (directory.empty()) {
    const char *tmp = getenv("TMPDIR");
    directory = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/gourlo-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(directory.data()) != nullptr && chdir(directory.c_str()) == 0);
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(directory, ignored);
    });
  }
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
