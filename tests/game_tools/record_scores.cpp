// Records adventures in the current directory as a door process finishing
// them would, so that tests can run several at once on one game directory:
//
//   record_scores PLAYER COUNT story|daily FIRST_SCORE
//
// The adventures are of today's UTC date, as in a door process; the caller
// identity is the player name; the adventures score FIRST_SCORE,
// FIRST_SCORE + 1, ... and reach stage 1, 2, ... 8, 1 .... Prints one save
// status per adventure; exits with 0 when every one was saved in full.
#include <climits>
#include <cstdio>
#include <cstring>

#include "game/game.h"

int main(int argc, char *argv[]) {
  if (argc != 5) {
    fprintf(stderr, "usage: record_scores PLAYER COUNT story|daily FIRST_SCORE\n");
    return 2;
  }
  const char *count_text = argv[2], *first_text = argv[4];
  int count = 0, first = 0;
  if (!scan_int(&count_text, &count) || !scan_int(&first_text, &first) || *count_text || *first_text || count < 0 ||
      first > INT_MAX - count) {
    fprintf(stderr, "record_scores: COUNT from 0 and FIRST_SCORE with FIRST_SCORE + COUNT within int\n");
    return 2;
  }
  int mode = strcmp(argv[3], "daily") == 0;
  storage_ok = 1;
  season_bind();
  snprintf(player, sizeof player, "%s", argv[1]);
  profile_path_set(argv[1]);
  int failures = 0;
  for (int i = 0; i < count; i++) {
    score = first + i;
    level = i % stage_count;
    int status = save_score(mode);
    printf("%d\n", status);
    failures += status != 1;
  }
  return failures == 0 ? 0 : 1;
}
