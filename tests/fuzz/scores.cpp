// Fuzz target of the score-file reading behind the hall of fame and its
// exports: the first byte chooses the file ("data/story.tsv" or
// "data/daily.tsv"), the rest is the file as sessions appended it (or as it
// was damaged). The rows taken are at most the limit, best first, and every
// text is terminated within its field.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "game/game.h"
#include "tests/fuzz/fuzz_check.h"

static const char *const kScorePaths[2] = {"data/story.tsv", "data/daily.tsv"};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static bool made = false;
  if (!made) {
    mkdir((fuzz_directory() + "/data").c_str(), 0700);
    made = true;
  }
  int mode = data[0] & 1;
  FILE *file = fopen(kScorePaths[mode], "wb");
  FUZZ_CHECK(file != nullptr && fwrite(data + 1, 1, size - 1, file) == size - 1 && fclose(file) == 0);

  static score_row rows[score_rows_max];
  int count = read_scores(rows, mode);
  FUZZ_CHECK(count >= 0 && count <= score_rows_max);
  for (int i = 0; i < count; i++) {
    FUZZ_CHECK(strnlen(rows[i].date, sizeof rows[i].date) < sizeof rows[i].date);
    FUZZ_CHECK(strnlen(rows[i].player, sizeof rows[i].player) < sizeof rows[i].player);
    if (i > 0) FUZZ_CHECK(rows[i - 1].score >= rows[i].score);
  }
  return 0;
}
