// Fuzz target of the survivor profile reading: the profile file as it stands
// in the data directory (written by an earlier session, or damaged). A
// profile taken gives a class 0 to 4, a handle of 1 to 127 characters and a
// player name of 1 to 24 printable characters without "|" or backslash, and
// neither begins nor ends with a blank.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "game/game.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (profile_path[0] == '\0') {
    snprintf(profile_path, sizeof profile_path, "%s/profile.tsv", fuzz_directory().c_str());
  }
  FILE *file = fopen(profile_path, "wb");
  FUZZ_CHECK(file != nullptr && fwrite(data, 1, size, file) == size && fclose(file) == 0);

  if (!profile_load()) return 0;
  FUZZ_CHECK(player_class >= 0 && player_class <= 4);
  size_t handle = strnlen(display_handle, sizeof display_handle);
  FUZZ_CHECK(handle >= 1 && handle <= 127);
  FUZZ_CHECK(display_handle[0] != ' ' && display_handle[handle - 1] != ' ');
  size_t name = strnlen(player, sizeof player);
  FUZZ_CHECK(name >= 1 && name <= 24);
  FUZZ_CHECK(player[0] != ' ' && player[name - 1] != ' ');
  for (size_t i = 0; i < name; i++) {
    FUZZ_CHECK(player[i] >= 0x20 && player[i] <= 0x7E && player[i] != '|' && player[i] != '\\');
  }
  return 0;
}
