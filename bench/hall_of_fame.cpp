// The hall of fame and the exports on long score files: with 100,000 rows
// in each of "data/story.tsv" and "data/daily.tsv", drawing a board
// (read_scores of one mode) and rewriting the four exports (export_scores)
// should each take less time than `sort` and `head` take to find the best
// 20 rows of the same file(s). The files are made in a temporary game
// directory from a fixed seed.
//
//   build/bench/hall_of_fame [rows]     (default 100000)
//
// Prints the best of several runs of each; exit status 1 when the game is
// not faster.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "game/game.h"

static const int kRuns = 7;

static double Seconds(void) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A score file of `rows` rows from a fixed linear congruential sequence:
// names of 4 to 24 characters, scores up to 99,999, stages 1 to 8.
static void WriteScoreFile(const char *path, int rows, int mode, uint32_t seed) {
  FILE *file = fopen(path, "w");
  if (!file) {
    perror(path);
    exit(2);
  }
  uint32_t state = seed;
  auto next = [&state]() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (int i = 0; i < rows; i++) {
    char name[25];
    int length = 4 + (int)(next() % 21);
    for (int k = 0; k < length; k++) name[k] = (char)('A' + next() % 26);
    name[length] = '\0';
    fprintf(file, "2026%02d%02d\t%s\t%d\t%d\t%d\n", 1 + (int)(next() % 12), 1 + (int)(next() % 28), name,
            (int)(next() % 100000), 1 + (int)(next() % 8), mode);
  }
  fclose(file);
}

// The best time of kRuns runs of a step.
template <typename Step>
static double Best(Step step) {
  double best = 1e9;
  for (int run = 0; run < kRuns; run++) {
    double start = Seconds();
    step();
    double took = Seconds() - start;
    if (took < best) best = took;
  }
  return best;
}

static void Sh(const std::string &command) {
  if (system(command.c_str()) != 0) {
    fprintf(stderr, "failed: %s\n", command.c_str());
    exit(2);
  }
}

int main(int argc, char *argv[]) {
  int rows = argc > 1 ? atoi(argv[1]) : 100000;
  char directory[] = "/tmp/gourlo-bench-XXXXXX";
  if (!mkdtemp(directory) || chdir(directory) != 0) {
    perror("temporary game directory");
    return 2;
  }
  mkdir("data", 0755);
  WriteScoreFile("data/story.tsv", rows, 0, 12345);
  WriteScoreFile("data/daily.tsv", rows, 1, 67890);

  static score_row board[score_rows_max];
  double hall = Best([] { read_scores(board, 0); });
  double exports = Best([] {
    if (!export_scores()) {
      fprintf(stderr, "export_scores failed\n");
      exit(2);
    }
  });
  // The same questions for the system tools, in the byte order locale that
  // makes sort fastest.
  const std::string top = "LC_ALL=C sort -t \"$(printf '\\t')\" -k3,3nr ";
  double sort_one = Best([&] { Sh(top + "data/story.tsv | head -n 20 >/dev/null"); });
  double sort_both = Best([&] {
    Sh(top + "data/story.tsv | head -n 20 >/dev/null");
    Sh(top + "data/daily.tsv | head -n 20 >/dev/null");
  });

  printf("%d rows per score file, best of %d runs\n", rows, kRuns);
  printf("board (read_scores):       %8.2f ms   sort | head, one file:   %8.2f ms\n", hall * 1e3, sort_one * 1e3);
  printf("exports (export_scores):   %8.2f ms   sort | head, both files: %8.2f ms\n", exports * 1e3, sort_both * 1e3);

  if (chdir("/") == 0) std::filesystem::remove_all(directory);
  bool met = hall < sort_one && exports < sort_both;
  printf("%s\n", met ? "goal met: faster than sort and head" : "goal missed");
  return met ? 0 : 1;
}
