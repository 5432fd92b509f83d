// The hall of fame, the exports and the score save on long score files.
//
//   build/bench/hall_of_fame [rows]            (default 100000)
//
// With that many rows in each of "data/story.tsv" and "data/daily.tsv",
// drawing a board (read_scores of one mode) and rewriting the four exports
// (export_scores) should each take less time than `sort` and `head` take to
// find the best 20 rows of the same file(s); exit status 1 when the game is
// not faster.
//
//   build/bench/hall_of_fame save ROWS...
//
// A story-mode save (save_score) on score files of each number of rows,
// whose exports are current as recordings leave them: prints the median
// time of the whole save and the time under the write lock (the save less
// an uncontended take and release of the lock, measured alone), one line
// per number of rows. bench/run.sh compares them with the smallest files.
//
// The files are made in a temporary game directory from a fixed seed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "game/game.h"

static const int kRuns = 7;
static const int kSaveRuns = 21;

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

// The median time of kSaveRuns runs of a step.
template <typename Step>
static double Median(Step step) {
  std::vector<double> took;
  for (int run = 0; run < kSaveRuns; run++) {
    double start = Seconds();
    step();
    took.push_back(Seconds() - start);
  }
  std::sort(took.begin(), took.end());
  return took[kSaveRuns / 2];
}

// A temporary game directory, now the working directory, with score files
// of `rows` rows each.
static std::string GameDirectory(int rows) {
  char directory[] = "/tmp/gourlo-bench-XXXXXX";
  if (!mkdtemp(directory) || chdir(directory) != 0) {
    perror("temporary game directory");
    exit(2);
  }
  mkdir("data", 0755);
  WriteScoreFile("data/story.tsv", rows, 0, 12345);
  WriteScoreFile("data/daily.tsv", rows, 1, 67890);
  return directory;
}

static void Leave(const std::string &directory) {
  if (chdir("/") == 0) std::filesystem::remove_all(directory);
}

static int Saves(int count, char *rows[]) {
  storage_ok = 1;
  season_bind();
  snprintf(player, sizeof player, "Bench Player");
  profile_path_set("0:Bench Player");
  level = 3;
  for (int i = 0; i < count; i++) {
    int lines = atoi(rows[i]);
    std::string directory = GameDirectory(lines);
    if (!export_scores()) {
      fprintf(stderr, "export_scores failed\n");
      exit(2);
    }
    int next = 0;
    double save = Median([&] {
      score = 50000 + next++ % 100000;
      if (save_score(0) != 1) {
        fprintf(stderr, "save_score failed\n");
        exit(2);
      }
    });
    double lock = Median([] {
      if (!write_lock_take()) exit(2);
      write_lock_release();
    });
    printf("save %d rows: whole %.4f ms, under lock %.4f ms\n", lines, save * 1e3, std::max(save - lock, 0.0) * 1e3);
    Leave(directory);
  }
  return 0;
}

int main(int argc, char *argv[]) {
  if (argc > 1 && strcmp(argv[1], "save") == 0) return Saves(argc - 2, argv + 2);
  int rows = argc > 1 ? atoi(argv[1]) : 100000;
  std::string directory = GameDirectory(rows);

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

  Leave(directory);
  bool met = hall < sort_one && exports < sort_both;
  printf("%s\n", met ? "goal met: faster than sort and head" : "goal missed");
  return met ? 0 : 1;
}
