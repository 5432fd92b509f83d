// Score recording and the hall of fame in a real game directory: the exact
// score rows, score events and exports, the tie order of the sort, the best
// rows of long score files, every save status with the file that caused it,
// the write lock against a holder that lets go and one that never does,
// several real processes recording at once, the result screen, and the
// hall's local boards and inter-BBS views of leaderboard caches.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "game_session.h"

extern char **environ;

namespace {

const std::string ESC = "\x1B";

class Scores : public GameSession {
 public:
  void SetUp() override {
    GameSession::SetUp();
    season_year = 2026;
    season_index = 11;
    season_day = 14;
    season_stamp = 2026347;
    profile_path_set("7:Dark Rider");
    snprintf(player, sizeof player, "Dark Rider");
    score = 1234;
    level = 3;
    hp = 40;
  }

  static void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
  }
  static bool Exists(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
  }
  static std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Empties the game directory but for a new "data".
  void FreshDirectory() {
    std::filesystem::current_path(directory);
    for (const auto &entry : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(entry.path());
    std::filesystem::create_directory("data");
    storage_ok = 1;
  }
  // A file's text when it is a regular file ("/dev/full" reads forever).
  static std::string Regular(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? ReadFile(path) : "";
  }
  // Today's UTC date as the door processes write it.
  static std::string Today() {
    season_bind();
    char date[40];
    snprintf(date, sizeof date, "%04d%02d%02d", season_year, season_index + 1, season_day);
    return date;
  }
  static std::string ProfileFile() { return std::string(profile_path).substr(strlen("data/")); }
};

const std::string story_title_ans = ESC + "[1;36mHUSKWRATH - HALL OF HORRORS" + ESC + "[0m\r\n";
const std::string story_title_asc = "HUSKWRATH - HALL OF HORRORS\n";
const std::string daily_title_ans = ESC + "[1;35mGOURLO - DAILY NIGHTMARE TOP SCORES" + ESC + "[0m\r\n";
const std::string daily_title_asc = "GOURLO - DAILY NIGHTMARE TOP SCORES\n";

TEST_F(Scores, FirstRecordingWritesRowEventAndExports) {
  interbbs_enabled = 0;  // the event is appended whether sharing is on or off
  long before = (long)time(nullptr);
  ASSERT_EQ(save_score(0), 1);
  long after = (long)time(nullptr);

  EXPECT_EQ(ReadFile("data/story.tsv"), "20261214\tDark Rider\t1234\t4\t0\n");
  std::vector<std::string> event = Lines(ReadFile("data/interbbs-outbox.tsv"));
  ASSERT_EQ(event.size(), 1u);
  long stamp = 0;
  unsigned long sequence = 0;
  char profile[64] = "";
  ASSERT_EQ(sscanf(event[0].c_str(), "gourlo\t20261214\tDark Rider\t1234\tstory\t%ld-%lu-%63s", &stamp, &sequence,
                   profile),
            3)
      << event[0];
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(profile, ProfileFile());
  EXPECT_EQ(event[0], "gourlo\t20261214\tDark Rider\t1234\tstory\t" + std::to_string(stamp) + "-" +
                          std::to_string(sequence) + "-" + ProfileFile());

  EXPECT_EQ(ReadFile("highscores.ans"),
            story_title_ans + ESC + "[1;33m 1. Dark Rider              " + ESC + "[0m     1234 STAGE 4\r\n");
  EXPECT_EQ(ReadFile("highscores.asc"), story_title_asc + " 1. Dark Rider                   1234 STAGE 4\n");
  EXPECT_EQ(ReadFile("daily-highscores.ans"), daily_title_ans);
  EXPECT_EQ(ReadFile("daily-highscores.asc"), daily_title_asc);
  EXPECT_FALSE(Exists("data/.gourlo-write.lock"));

  // A daily recording: its own score file, the next sequence number, the
  // daily exports without a stage, and the daily lock entry.
  score = 77;
  level = 6;
  ASSERT_EQ(save_score(1), 1);
  EXPECT_EQ(ReadFile("data/daily.tsv"), "20261214\tDark Rider\t77\t7\t1\n");
  event = Lines(ReadFile("data/interbbs-outbox.tsv"));
  ASSERT_EQ(event.size(), 2u);
  EXPECT_NE(event[1].find("gourlo\t20261214\tDark Rider\t77\tdaily\t"), std::string::npos) << event[1];
  EXPECT_NE(event[1].find("-" + std::to_string(sequence + 1) + "-" + ProfileFile()), std::string::npos) << event[1];
  EXPECT_EQ(ReadFile("daily-highscores.ans"),
            daily_title_ans + ESC + "[1;33m 1. Dark Rider              " + ESC + "[0m       77\r\n");
  EXPECT_EQ(ReadFile("daily-highscores.asc"), daily_title_asc + " 1. Dark Rider                     77\n");
  EXPECT_EQ(ReadFile("data/daily-lock.tsv"), std::string(profile_path) + "\t2026347\n");
}

TEST_F(Scores, EventPlayerIsCutAndPrintable) {
  // The player name of a score row is already printable and at most 24
  // characters; the event keeps at most 32 bytes and makes others "_".
  const char name[] = "Tab\there\x7F\xE9 and a long tail of t";
  static_assert(sizeof name == sizeof player, "the longest name the buffer holds");
  memcpy(player, name, sizeof name);
  ASSERT_EQ(save_score(0), 1);
  std::vector<std::string> event = Lines(ReadFile("data/interbbs-outbox.tsv"));
  ASSERT_EQ(event.size(), 1u);
  EXPECT_EQ(event[0].rfind("gourlo\t20261214\tTab_here__ and a long tail of t\t1234\tstory\t", 0), 0u) << event[0];
}

TEST_F(Scores, ExportsHoldTheBestTwentyByteForByte) {
  std::string story;
  for (int i = 1; i <= 25; i++)
    story += "20261201\tPlayer" + std::to_string(i) + "\t" + std::to_string(i * 10) + "\t" + std::to_string(i % 8 + 1) +
             "\t0\n";
  story += "20261202\tA Name Far Longer Than Twenty-Four\t999999\t8\t0\n";
  WriteFile("data/story.tsv", story);
  WriteFile("data/daily.tsv", "20261203\tNova\t-5\t3\t1\n20261203\tQuill\t123456789\t1\t1\n");
  ASSERT_EQ(export_scores(), 1);

  std::string ans = story_title_ans, asc = story_title_asc;
  char line[128];
  snprintf(line, sizeof line, " 1. %-24.24s %8d STAGE %d", "A Name Far Longer Than Twenty-Four", 999999, 8);
  EXPECT_EQ(std::string(line), " 1. A Name Far Longer Than T   999999 STAGE 8");
  ans += ESC + "[1;33m 1. A Name Far Longer Than T" + ESC + "[0m   999999 STAGE 8\r\n";
  asc += std::string(line) + "\n";
  for (int k = 2; k <= 20; k++) {
    int i = 27 - k;  // Player25 down to Player7
    char name[32];
    snprintf(name, sizeof name, "Player%d", i);
    snprintf(line, sizeof line, "\x1B[1;33m%2d. %-24s\x1B[0m %8d STAGE %d\r\n", k, name, i * 10, i % 8 + 1);
    ans += line;
    snprintf(line, sizeof line, "%2d. %-24s %8d STAGE %d\n", k, name, i * 10, i % 8 + 1);
    asc += line;
  }
  EXPECT_EQ(ReadFile("highscores.ans"), ans);
  EXPECT_EQ(ReadFile("highscores.asc"), asc);
  EXPECT_EQ(ReadFile("daily-highscores.ans"), daily_title_ans + ESC + "[1;33m 1. Quill                   " + ESC +
                                                  "[0m 123456789\r\n" + ESC + "[1;33m 2. Nova                    " +
                                                  ESC + "[0m       -5\r\n");
  EXPECT_EQ(ReadFile("daily-highscores.asc"),
            daily_title_asc + " 1. Quill                    123456789\n 2. Nova                           -5\n");
}

TEST_F(Scores, SortOrderAndTies) {
  // The exchange sort: each position takes every later row that beats it,
  // so equal scores come out in the order those exchanges leave.
  struct Case {
    std::vector<std::pair<std::string, int>> file;
    std::string order;
  } cases[] = {
      {{{"a", 50}, {"b", 50}, {"c", 70}}, "cba"},
      {{{"a", 50}, {"b", 70}, {"c", 50}}, "bac"},
      {{{"a", 5}, {"b", 5}, {"c", 5}}, "abc"},
      {{{"a", 10}, {"b", 20}, {"c", 30}, {"d", 20}}, "cbda"},
      {{{"a", -3}, {"b", 0}}, "ba"},
  };
  for (const Case &c : cases) {
    std::string text;
    for (const auto &[name, points] : c.file) text += "20261201\t" + name + "\t" + std::to_string(points) + "\t1\t0\n";
    WriteFile("data/story.tsv", text);
    score_row rows[score_rows_max];
    int count = read_scores(rows, 0);
    std::string order;
    for (int i = 0; i < count; i++) order += rows[i].player;
    EXPECT_EQ(order, c.order) << text;
  }
}

TEST_F(Scores, ReadScoresSkipsWhatIsNotAScoreRow) {
  WriteFile("data/daily.tsv",
            "20261201\tKept\t30\t2\t1\n"
            "\n"
            "20261201\tNoMode\t40\t2\n"
            "20261201\tWordScore\tlots\t2\t1\n"
            "just text\n" +
                std::string(300, 'x') + "\n" +
                "20261202\tAlso Kept\t31\t3\t1\n");
  score_row rows[score_rows_max];
  ASSERT_EQ(read_scores(rows, 1), 2);
  EXPECT_STREQ(rows[0].player, "Also Kept");
  EXPECT_EQ(rows[0].score, 31);
  EXPECT_EQ(rows[0].stage, 3);
  EXPECT_EQ(rows[0].mode, 1);
  EXPECT_STREQ(rows[0].date, "20261202");
  EXPECT_STREQ(rows[1].player, "Kept");
  EXPECT_EQ(read_scores(rows, 0), 0);  // no story file
}

// A number field of a score row beyond the range of int reads as the nearest
// limit, however long: the row stays a row, ranked by that score. A field
// without digits is no row.
TEST_F(Scores, NumbersBeyondIntReadAsTheNearestLimit) {
  struct Case {
    const char *text;
    int value;  // read in any of the three number fields
    bool row = true;
  } cases[] = {
      {"-9223372036854775809", INT_MIN}, {"-9223372036854775808", INT_MIN}, {"9223372036854775807", INT_MAX},
      {"9223372036854775808", INT_MAX},  {"99999999999999999999", INT_MAX}, {"-99999999999999999999", INT_MIN},
      {"-2147483649", INT_MIN},          {"-2147483648", INT_MIN},          {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},           {"4294967296", INT_MAX},           {"4294967297", INT_MAX},
      {"-32769", -32769},                {"32768", 32768},                  {"65536", 65536},
      {"-1", -1},                        {"0", 0},                          {"", 0, false},
      {"-", 0, false},
  };
  for (const Case &c : cases) {
    for (int field = 0; field < 3; field++) {
      SCOPED_TRACE(std::string(c.text) + " in field " + std::to_string(field));
      std::string numbers[3] = {"30", "2", "1"};
      numbers[field] = c.text;
      WriteFile("data/daily.tsv", "20261201\tEdge\t" + numbers[0] + "\t" + numbers[1] + "\t" + numbers[2] + "\n" +
                                      "20261201\tMiddle\t5\t1\t1\n");
      score_row rows[score_rows_max];
      ASSERT_EQ(read_scores(rows, 1), c.row ? 2 : 1);
      if (!c.row) continue;
      const score_row &edge = strcmp(rows[0].player, "Edge") == 0 ? rows[0] : rows[1];
      const int read[3] = {edge.score, edge.stage, edge.mode};
      EXPECT_EQ(read[field], c.value);
      if (field == 0) {
        EXPECT_STREQ(rows[0].player, c.value > 5 ? "Edge" : "Middle");
      }
    }
  }
  // The hall and the exports show such a row at its limit, and a recording
  // beside it ranks as the file reads.
  WriteFile("data/story.tsv", "20261201\tHuge\t99999999999999999999\t8\t0\n20261201\tSunk\t-99999999999999999999\t1\t0\n");
  score = 2147483647;
  ASSERT_EQ(save_score(0), 1);
  std::vector<std::string> board = Lines(ReadFile("highscores.asc"));
  ASSERT_EQ(board.size(), 4u);
  EXPECT_EQ(board[1], " 1. Huge                     2147483647 STAGE 8");
  EXPECT_EQ(board[2], " 2. Dark Rider               2147483647 STAGE 4");
  EXPECT_EQ(board[3], " 3. Sunk                     -2147483648 STAGE 1");
  // The next recording reads that export back and places its row as the
  // whole file would.
  score = -5;
  ASSERT_EQ(save_score(0), 1);
  board = Lines(ReadFile("highscores.asc"));
  ASSERT_EQ(board.size(), 5u);
  EXPECT_EQ(board[3], " 3. Dark Rider                     -5 STAGE 4");
  EXPECT_EQ(board[4], " 4. Sunk                     -2147483648 STAGE 1");
}

// The exchange sort of every row of a score file, as names; rows are
// (name, score) in file order.
std::vector<std::string> ExchangeSorted(std::vector<std::pair<std::string, int>> rows) {
  for (size_t i = 0; i + 1 < rows.size(); i++)
    for (size_t j = i + 1; j < rows.size(); j++)
      if (rows[j].second > rows[i].second) std::swap(rows[i], rows[j]);
  std::vector<std::string> names;
  for (const auto &row : rows) names.push_back(row.first);
  return names;
}

TEST_F(Scores, LongScoreFilesKeepTheBestRows) {
  // Files longer than the board: the board is the first 512 rows of the
  // exchange sort of the whole file, also where hundreds of rows tie at the
  // cut and the best rows come last; the exports are its first 20.
  std::mt19937 random(18);
  struct Case {
    const char *what;
    std::function<int(int)> points;
  } cases[] = {
      {"best rows last, ties at the cut", [](int i) { return i < 500 ? 100 : i < 540 ? 50 : 1000 + i; }},
      {"rising scores", [](int i) { return i; }},
      {"few distinct scores", [&](int) { return (int)(random() % 4); }},
      {"many distinct scores", [&](int) { return (int)(random() % 5000); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string text;
    std::vector<std::pair<std::string, int>> all;
    for (int i = 0; i < 1500; i++) {
      all.push_back({std::string("P").append(std::to_string(i)), c.points(i)});
      text += "20261201\tP" + std::to_string(i) + "\t" + std::to_string(all.back().second) + "\t1\t0\n";
    }
    WriteFile("data/story.tsv", text);
    std::vector<std::string> sorted = ExchangeSorted(all);

    score_row rows[score_rows_max];
    ASSERT_EQ(read_scores(rows, 0), score_rows_max);
    for (int i = 0; i < score_rows_max; i++) ASSERT_EQ(rows[i].player, sorted[i]) << i;
    ASSERT_EQ(export_scores(), 1);
    std::vector<std::string> board = Lines(ReadFile("highscores.asc"));
    ASSERT_EQ(board.size(), 21u);
    for (int k = 1; k <= 20; k++) EXPECT_EQ(board[k].substr(4, sorted[k - 1].size()), sorted[k - 1]) << k;
  }
}

TEST_F(Scores, RecordingsKeepTheExportsOfTheWholeFile) {
  // Each recording takes its row into the exports it finds instead of
  // reading the score file again: after every one, the exports are those
  // that ranking the whole file gives, ties and all.
  std::mt19937 random(7);
  std::string story, daily;
  for (int i = 0; i < 3000; i++) {
    story += "20261201\tOld" + std::to_string(i) + "\t" + std::to_string(random() % 40) + "\t2\t0\n";
    daily += "20261201\tOld" + std::to_string(i) + "\t" + std::to_string(random() % 40) + "\t2\t1\n";
  }
  WriteFile("data/story.tsv", story);
  WriteFile("data/daily.tsv", daily);
  const char *names[] = {"highscores.ans", "highscores.asc", "daily-highscores.ans", "daily-highscores.asc"};
  for (int round = 0; round < 60; round++) {
    snprintf(player, sizeof player, "New%d", round);
    score = 30 + (int)(random() % 12);
    level = round % 8;
    int mode = round % 3 == 0;
    if (mode == 1) std::filesystem::remove_all("data/daily-lock.tsv");
    ASSERT_EQ(save_score(mode), 1) << round;
    std::vector<std::string> kept;
    for (const char *name : names) kept.push_back(ReadFile(name));
    ASSERT_EQ(export_scores(), 1);
    for (int i = 0; i < 4; i++) ASSERT_EQ(kept[i], ReadFile(names[i])) << round << " " << names[i];
  }
}

TEST_F(Scores, NamesWithBlanksRankAndPrintAsTheirFileReadsThem) {
  // A name stored with blanks before it reads back without them, and a row
  // whose name is blanks only is no row. After every recording, whether it
  // took its row into the current exports or ranked the whole file, the
  // exports are byte for byte those of the whole file, and the board lists
  // what they list.
  WriteFile("data/story.tsv",
            "20261201\t j\t50\t1\t0\n"
            "20261201\t   \t70\t2\t0\n"
            "20261201\tTail  \t60\t3\t0\n"
            "20261201\t  Lead\t60\t4\t0\n"
            "20261201\tPlain\t40\t5\t0\n");
  ASSERT_EQ(export_scores(), 1);
  const char *names[] = {"highscores.ans", "highscores.asc", "daily-highscores.ans", "daily-highscores.asc"};
  struct Recording {
    const char *player;
    int score;
  } recordings[] = {{" j", 55}, {"   ", 80}, {"k", 60}, {"  Lead", 65}, {"Tail ", 45}, {" ", 1}};
  for (const Recording &r : recordings) {
    SCOPED_TRACE(std::string("\"") + r.player + "\"");
    snprintf(player, sizeof player, "%s", r.player);
    score = r.score;
    ASSERT_EQ(save_score(0), 1);
    std::vector<std::string> kept;
    for (const char *name : names) kept.push_back(ReadFile(name));
    ASSERT_EQ(export_scores(), 1);
    for (int i = 0; i < 4; i++) EXPECT_EQ(kept[i], ReadFile(names[i])) << names[i];

    std::vector<std::string> board = Lines(kept[1]);
    score_row rows[score_rows_max];
    int count = read_scores(rows, 0);
    ASSERT_EQ(board.size(), (size_t)count + 1);
    for (int k = 1; k <= count; k++) {
      char line[128];
      snprintf(line, sizeof line, "%2d. %-24.24s %8d STAGE %d", k, rows[k - 1].player, rows[k - 1].score,
               rows[k - 1].stage);
      EXPECT_EQ(board[k], line);
    }
  }
  EXPECT_EQ(ReadFile("highscores.asc"), story_title_asc +
                                            " 1. Lead                           65 STAGE 4\n"
                                            " 2. Lead                           60 STAGE 4\n"
                                            " 3. k                              60 STAGE 4\n"
                                            " 4. Tail                           60 STAGE 3\n"
                                            " 5. j                              55 STAGE 4\n"
                                            " 6. j                              50 STAGE 1\n"
                                            " 7. Tail                           45 STAGE 4\n"
                                            " 8. Plain                          40 STAGE 5\n");
}

TEST_F(Scores, ExportsThatNoLongerMatchTheirFileAreRankedAgain) {
  // A row removed by hand after the last recording, an export damaged or
  // missing: the next recording ranks the whole file again.
  struct Case {
    const char *what;
    std::function<void()> change;
  } cases[] = {
      {"row removed by hand", [] { WriteFile("data/story.tsv", "20261201\tKeeper\t10\t1\t0\n"); }},
      {"export damaged", [] { WriteFile("highscores.asc", story_title_asc + " 1. Cheater   99999\n"); }},
      {"export out of order",
       [] {
         char lines[128];
         snprintf(lines, sizeof lines, "%2d. %-24.24s %8d STAGE %d\n%2d. %-24.24s %8d STAGE %d\n", 1, "Keeper", 10, 1,
                  2, "Cheater", 99999, 8);
         WriteFile("highscores.asc", story_title_asc + lines);
       }},
      {"export missing", [] { std::filesystem::remove("highscores.asc"); }},
      {"export holding a score beyond int",
       [] {
         WriteFile("highscores.asc", story_title_asc + " 1. Cheater                  99999999999 STAGE 8\n" +
                                         " 2. Keeper                         10 STAGE 1\n");
       }},
      {"export holding a stage beyond int",
       [] {
         WriteFile("highscores.asc", story_title_asc + " 1. Cheater                     99999 STAGE 4294967304\n" +
                                         " 2. Keeper                         10 STAGE 1\n");
       }},
      {"export holding a name with a blank before it, as recorded by an older gourlo",
       [] {
         char lines[128];
         snprintf(lines, sizeof lines, "%2d. %-24.24s %8d STAGE %d\n%2d. %-24.24s %8d STAGE %d\n", 1, " Cheater", 99999,
                  8, 2, "Keeper", 10, 1);
         WriteFile("highscores.asc", story_title_asc + lines);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FreshDirectory();
    WriteFile("data/story.tsv", "20261201\tKeeper\t10\t1\t0\n20261201\tCheater\t99999\t8\t0\n");
    ASSERT_EQ(export_scores(), 1);
    // The export as written ten seconds before the change.
    struct timespec earlier[2] = {{time(nullptr) - 10, 0}, {time(nullptr) - 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "highscores.asc", earlier, 0), 0);
    c.change();
    score = 5;
    ASSERT_EQ(save_score(0), 1);
    std::vector<std::string> board = Lines(ReadFile("highscores.asc"));
    std::string ranked = ReadFile("data/story.tsv").find("Cheater") == std::string::npos ? "Keeper" : "Cheater";
    ASSERT_GE(board.size(), 3u);
    EXPECT_EQ(board[1].substr(4, ranked.size()), ranked);
    EXPECT_EQ(board.back().substr(4, 10), "Dark Rider");
  }
}

TEST_F(Scores, SaveStatusNamesWhatWasWritten) {
  struct Case {
    const char *what;
    std::function<void()> arrange;
    int mode;
    int status;
    bool row, event, story_exports, daily_exports;
  } cases[] = {
      {"all in place", [] {}, 0, 1, true, true, true, true},
      {"storage unusable", [] { storage_ok = 0; }, 0, 0, false, false, false, false},
      {"no data directory", [] { std::filesystem::remove_all("data"); }, 0, 0, false, false, false, false},
      {"score file is a directory", [] { mkdir("data/story.tsv", 0755); }, 0, 0, false, false, false, false},
      {"score file full", [] { symlink("/dev/full", "data/story.tsv"); }, 0, 0, false, false, false, false},
      {"outbox is a directory", [] { mkdir("data/interbbs-outbox.tsv", 0755); }, 0, 2, true, false, true, true},
      {"outbox full", [] { symlink("/dev/full", "data/interbbs-outbox.tsv"); }, 0, 2, true, false, true, true},
      {"story export blocked", [] { mkdir("highscores.asc", 0755); }, 0, 2, true, true, false, false},
      {"daily export full", [] { symlink("/dev/full", "daily-highscores.ans"); }, 0, 2, true, true, true, false},
      {"daily lock file is a directory", [] { mkdir("data/daily-lock.tsv", 0755); }, 1, 2, true, true, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FreshDirectory();
    c.arrange();
    const std::string score_file = c.mode ? "data/daily.tsv" : "data/story.tsv";
    EXPECT_EQ(save_score(c.mode), c.status);
    EXPECT_EQ(Regular(score_file), c.row ? "20261214\tDark Rider\t1234\t4\t" + std::to_string(c.mode) + "\n" : "");
    EXPECT_EQ(Regular("data/interbbs-outbox.tsv").find("\tDark Rider\t1234\t") != std::string::npos, c.event);
    EXPECT_EQ(Regular("highscores.asc").find(story_title_asc) == 0, c.story_exports);
    EXPECT_EQ(Regular("daily-highscores.ans").find(daily_title_ans) == 0, c.daily_exports);
    EXPECT_FALSE(Exists("data/.gourlo-write.lock"));
  }
}

TEST_F(Scores, LinesAreAppendedWholeOrNotAtAll) {
  // A last line without its line end gets one; a write that the file-size
  // limit cuts short is cut off again and reported. The limit is set in a
  // child process, which ignores SIGXFSZ as a process on a full disk gets
  // no signal.
  struct Case {
    const char *what;
    std::string before;
    rlim_t limit;
    int appended;
    std::string after;
  } cases[] = {
      {"new file", "", RLIM_INFINITY, 1, "a\tline\n"},
      {"whole lines", "x\n", RLIM_INFINITY, 1, "x\na\tline\n"},
      {"torn last line", "x\ny", RLIM_INFINITY, 1, "x\ny\na\tline\n"},
      {"cut short", "x\n", 6, 0, "x\n"},
      {"cut short after a torn line", "x\ny", 6, 0, "x\ny"},
      {"no room at all", "x\n", 2, 0, "x\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("data/lines.tsv");
    if (!c.before.empty()) WriteFile("data/lines.tsv", c.before);
    pid_t child = fork();
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {c.limit, c.limit};
      setrlimit(RLIMIT_FSIZE, &limit);
      _exit(append_line("data/lines.tsv", "a\tline\n"));
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.appended);
    EXPECT_EQ(ReadFile("data/lines.tsv"), c.after);
  }
}

TEST_F(Scores, RecordingWaitsForTheWriteLock) {
  ASSERT_EQ(mkdir("data/.gourlo-write.lock", 0755), 0);
  std::atomic<bool> released{false};
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    released = true;
    rmdir("data/.gourlo-write.lock");
  });
  int status = save_score(0);
  bool waited = released;
  holder.join();
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(waited);
  EXPECT_EQ(ReadFile("data/story.tsv"), "20261214\tDark Rider\t1234\t4\t0\n");
}

TEST_F(Scores, ALeftOverWriteLockFailsTheSave) {
  // Never treated as stale: after its attempts the save gives up with
  // nothing written, and the directory stays for the sysop to remove.
  ASSERT_EQ(mkdir("data/.gourlo-write.lock", 0755), 0);
  EXPECT_EQ(save_score(0), 0);
  EXPECT_FALSE(Exists("data/story.tsv"));
  EXPECT_FALSE(Exists("data/interbbs-outbox.tsv"));
  EXPECT_FALSE(Exists("highscores.ans"));
  EXPECT_TRUE(Exists("data/.gourlo-write.lock"));
}

// Runs record_scores processes at once in the game directory; each entry is
// player, count, mode, first score. Returns their exit statuses.
std::vector<int> RecordAtOnce(const std::vector<std::vector<std::string>> &runs) {
  const std::string tool = std::string(GOURLO_GAME_TOOLS) + "/record_scores";
  std::vector<pid_t> children;
  for (const auto &run : runs) {
    std::vector<char *> argv = {(char *)tool.c_str()};
    for (const std::string &argument : run) argv.push_back((char *)argument.c_str());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    EXPECT_EQ(posix_spawn(&child, tool.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    children.push_back(child);
  }
  std::vector<int> statuses;
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  return statuses;
}

TEST_F(Scores, ProcessesRecordingAtOnceLoseNothing) {
  // Four callers finish five story adventures each and two callers their
  // daily challenge five times, all at once: every row, event and daily
  // entry lands whole, and the exports hold every row.
  std::vector<std::vector<std::string>> runs;
  for (int p = 1; p <= 4; p++) runs.push_back({"Story" + std::to_string(p), "5", "story", std::to_string(p * 100)});
  for (int p = 1; p <= 2; p++) runs.push_back({"Daily" + std::to_string(p), "5", "daily", std::to_string(p * 1000)});
  for (int status : RecordAtOnce(runs)) EXPECT_EQ(status, 0);
  const std::string today = Today();

  std::vector<std::string> story_lines = Lines(ReadFile("data/story.tsv"));
  std::multiset<std::string> story(story_lines.begin(), story_lines.end());
  std::multiset<std::string> expected_story;
  std::map<int, std::string> story_by_score;
  for (int p = 1; p <= 4; p++)
    for (int i = 0; i < 5; i++) {
      expected_story.insert(today + "\tStory" + std::to_string(p) + "\t" + std::to_string(p * 100 + i) + "\t" +
                            std::to_string(i + 1) + "\t0");
      story_by_score[p * 100 + i] = "Story" + std::to_string(p);
    }
  EXPECT_EQ(story, expected_story);
  EXPECT_EQ(Lines(ReadFile("data/daily.tsv")).size(), 10u);

  // Events: each process numbers its own from 1, in order.
  std::map<std::string, std::vector<unsigned long>> sequences;
  for (const std::string &line : Lines(ReadFile("data/interbbs-outbox.tsv"))) {
    char name[32];
    int points = 0;
    long when = 0;
    unsigned long sequence = 0;
    ASSERT_EQ(sscanf(line.c_str(), "gourlo\t%*8[0-9]\t%31[^\t]\t%d\t%*[a-z]\t%ld-%lu-profile-", name, &points, &when,
                     &sequence),
              4)
        << line;
    sequences[name].push_back(sequence);
  }
  ASSERT_EQ(sequences.size(), 6u);
  for (const auto &[name, numbers] : sequences) EXPECT_EQ(numbers, (std::vector<unsigned long>{1, 2, 3, 4, 5})) << name;

  // One daily lock entry per daily caller: the later recordings of the same
  // date found theirs.
  std::vector<std::string> entries = Lines(ReadFile("data/daily-lock.tsv"));
  EXPECT_EQ(entries.size(), 2u);

  std::string asc = story_title_asc;
  int k = 0;
  for (auto it = story_by_score.rbegin(); it != story_by_score.rend(); ++it) {
    char line[80];
    snprintf(line, sizeof line, "%2d. %-24s %8d STAGE %d\n", ++k, it->second.c_str(), it->first, it->first % 100 + 1);
    asc += line;
  }
  EXPECT_EQ(ReadFile("highscores.asc"), asc);
  EXPECT_EQ(Lines(ReadFile("daily-highscores.asc")).size(), 11u);
  EXPECT_FALSE(Exists("data/.gourlo-write.lock"));
}

TEST_F(Scores, ManyProcessesTearNoLine) {
  std::vector<std::vector<std::string>> runs;
  for (int p = 0; p < 8; p++) runs.push_back({"Caller" + std::to_string(p), "40", "story", std::to_string(p * 1000)});
  for (int status : RecordAtOnce(runs)) EXPECT_EQ(status, 0);
  std::vector<std::string> lines = Lines(ReadFile("data/story.tsv"));
  ASSERT_EQ(lines.size(), 320u);
  std::set<int> scores_seen;
  for (const std::string &line : lines) {
    score_row row;
    char tail = 0;
    ASSERT_EQ(sscanf(line.c_str(), "%31[^\t]\t%63[^\t]\t%d\t%d\t%d%c", row.date, row.player, &row.score, &row.stage,
                     &row.mode, &tail),
              5)
        << line;
    EXPECT_EQ("Caller" + std::to_string(row.score / 1000), row.player);
    scores_seen.insert(row.score);
  }
  EXPECT_EQ(scores_seen.size(), 320u);
  EXPECT_EQ(Lines(ReadFile("data/interbbs-outbox.tsv")).size(), 320u);
  std::vector<std::string> top = Lines(ReadFile("highscores.asc"));
  ASSERT_EQ(top.size(), 21u);
  EXPECT_EQ(top[1], " 1. Caller7                      7039 STAGE 8");
  EXPECT_EQ(top[20], "20. Caller7                      7020 STAGE 5");
}

TEST_F(Scores, ResultScreenShowsTheSaveState) {
  struct Case {
    const char *what;
    std::function<void()> arrange;
    int health;
    const char *title;
    const char *line;
    int colour;
  } cases[] = {
      {"saved", [] {}, 40, "THE NIGHT IS YOURS", "Your score was saved. The harvest remembers.", 0x0B},
      {"not saved", [] { storage_ok = 0; }, 0, "THE GUARDIANS WIN",
       "SCORE SAVE FAILED! Check game directory permissions.", 0x0C},
      {"row only", [] { mkdir("data/interbbs-outbox.tsv", 0755); }, -5, "THE GUARDIANS WIN",
       "Score saved; export or daily-lock warning.", 0x0B},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FreshDirectory();
    c.arrange();
    hp = c.health;
    score = 12345;
    level = 7;
    in_adventure = 1;
    quit_requested = 0;
    Type("x");
    Type("c");
    record_adventure(0);
    EXPECT_EQ(in_adventure, 0);
    EXPECT_EQ(quit_requested, 0);
    EXPECT_TRUE(Shows(1, 42, c.title)) << Row(1);
    // The screen has no picture: both lines are shown whole.
    EXPECT_EQ(Row(9), Padded("     FINAL SCORE: 12345    BOSS REACHED: 8/8", 80));
    EXPECT_EQ(Attribute(9, 6), 0x0E);
    EXPECT_EQ(Row(12), Padded(std::string(5, ' ') + c.line, 80));
    EXPECT_EQ(Attribute(12, 6), c.colour);
    EXPECT_TRUE(Shows(23, 4, "[C] CONTINUE     [Q] BACK TO LOBBY"));
  }
}

// ---- Hall of fame ----

class Hall : public Scores {
 public:
  // Runs the hall with the caller's keys and returns how many screens were
  // drawn. With hang_up the caller is gone after the keys and a tail of keys
  // the hall ignores: the tail keeps the line up (bytes still waiting)
  // until the keys before it have been acted on.
  int Visit(const std::string &keys, bool hang_up = false) {
    Sent();
    Type(keys);
    if (hang_up) {
      Type(std::string(600, 'Z'));
      HangUpAfterTyping();
    }
    hall();
    shown = Sent();
    int screens = 0;
    for (size_t at = shown.find(ESC + "[2J"); at != std::string::npos; at = shown.find(ESC + "[2J", at + 1)) screens++;
    return screens;
  }
  std::string shown;  // everything the last visit sent
  static std::string Title() { return Row(1, 42, 80).substr(0, Row(1, 42, 80).find_last_not_of(' ') + 1); }
};

TEST_F(Hall, LocalBoards) {
  std::string text;
  for (int i = 1; i <= 15; i++)
    text += "20261201\tSurvivor " + std::to_string(i) + "\t" + std::to_string(i * 111) + "\t" +
            std::to_string(i % 8 + 1) + "\t0\n";
  WriteFile("data/story.tsv", text);
  EXPECT_EQ(Visit("C"), 1);
  EXPECT_EQ(Title(), "STORY MODE - TOP SCORES");
  // The best 13 on rows 5 to 17, the first in yellow.
  for (int position = 1; position <= 13; position++) {
    int i = 16 - position;
    char line[80];
    snprintf(line, sizeof line, "  %2d. %-20s %7d  STAGE %d", position, ("Survivor " + std::to_string(i)).c_str(),
             i * 111, i % 8 + 1);
    EXPECT_EQ(Row(4 + position), Padded(line, 80)) << position;
    EXPECT_EQ(Attribute(4 + position, 3), position == 1 ? 0x0E : 0x07);
  }
  EXPECT_EQ(Row(18), std::string(80, ' '));
  EXPECT_EQ(Row(21), Padded("  [S] STORY  [D] DAILY  [I] INTERBBS  [C] LOBBY", 80));
  EXPECT_EQ(Attribute(21, 3), 0x0B);

  EXPECT_EQ(Visit("dC"), 2);
  EXPECT_EQ(Title(), "DAILY CHALLENGE - TOP SCORES");
  EXPECT_EQ(Row(7), Padded("   No Daily Challenge scores recorded yet.", 80));
  EXPECT_EQ(Attribute(7, 4), 0x07);
  EXPECT_EQ(Row(5), std::string(80, ' '));

  std::filesystem::remove("data/story.tsv");
  EXPECT_EQ(Visit("C"), 1);
  EXPECT_EQ(Row(7), Padded("   No Story Mode scores recorded yet.", 80));
}

TEST_F(Hall, Keys) {
  struct Case {
    std::string keys;
    int screens;
    std::string last_title;
  } cases[] = {
      // Keys that draw nothing.
      {"Z1 C", 1, "STORY MODE - TOP SCORES"},
      {"dxSC", 3, "STORY MODE - TOP SCORES"},
      {"Ddc", 3, "DAILY CHALLENGE - TOP SCORES"},
      // Every way back to the lobby.
      {"q", 1, "STORY MODE - TOP SCORES"},
      {"dQ", 2, "DAILY CHALLENGE - TOP SCORES"},
      {"\x1B", 1, "STORY MODE - TOP SCORES"},
      // The inter-BBS screens go back to the board shown last.
      {"dICC", 4, "DAILY CHALLENGE - TOP SCORES"},
      {"iSDAzqC", 6, "STORY MODE - TOP SCORES"},
      // (Esc and a letter typed at once would make a VT52 key such as ESC C.)
      {"i\x1B" "c", 3, "STORY MODE - TOP SCORES"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(Visit(c.keys), c.screens);
    EXPECT_EQ(Title(), c.last_title);
  }
  // A caller lost on an inter-BBS screen goes back through the board.
  EXPECT_EQ(Visit("dI", true), 4);
  EXPECT_EQ(Title(), "DAILY CHALLENGE - TOP SCORES");
}

// The daily cache of the inter-BBS tests: ten rows among a line without a
// score, a line without tabs, and names with bytes a terminal would take for
// control.
const std::string daily_cache =
    "Basement BBS\tNightOwl\t9001\n"
    "Half a line\tNoScore\n"
    "Del\x7F" "BBS\tCaf\xE9 Kid\t8000\n"
    "A Very Long Bulletin Board Name\tAn Extremely Long Handle\t-42\n"
    "garbage\n"
    "Four\tD\t7000\n"
    "Five\tE\t6000\n"
    "Six\tF\t5000\n"
    "Seven\tG\t4000\n"
    "Eight\tH\t3000\n"
    "Nine\tI\t2000\n"
    "Ten\tJ\t1000\n";

TEST_F(Hall, InterbbsRowsFromACacheFile) {
  WriteFile("data/interbbs-daily.tsv", daily_cache);
  header(nullptr);
  interbbs_rows("data/interbbs-daily.tsv", 6, 6);
  // Positions count shown rows only; the rows keep their score column even
  // beside where a picture would stand.
  const char *expected[6] = {
      "   1. Basement BBS         NightOwl            9001",
      "   2. Del BBS              Caf  Kid            8000",
      "   3. A Very Long Bulletin An Extremely Lo      -42",
      "   4. Four                 D                   7000",
      "   5. Five                 E                   6000",
      "   6. Six                  F                   5000",
  };
  for (int k = 0; k < 6; k++) {
    EXPECT_EQ(Row(6 + k), Padded(expected[k], 80)) << k;
    EXPECT_EQ(Attribute(6 + k, 3), k == 0 ? 0x0E : 0x0B) << k;
  }
  EXPECT_EQ(Row(12), std::string(80, ' '));

  // A full view stops at 14 rows.
  std::string many;
  for (int i = 1; i <= 20; i++) many += "BBS " + std::to_string(i) + "\tP\t" + std::to_string(100 - i) + "\n";
  WriteFile("data/interbbs-story.tsv", many);
  header(nullptr);
  interbbs_rows("data/interbbs-story.tsv", 5, 14);
  EXPECT_TRUE(Shows(18, 3, "14. BBS 14"));
  EXPECT_EQ(Row(19), std::string(80, ' '));

  // The tool writes scores of 64 bits; beyond int they show at its limits.
  struct Extreme {
    const char *score, *shown;
  } extremes[] = {
      {"9223372036854775807", "2147483647"},   {"-9223372036854775808", "-2147483648"},
      {"99999999999999999999", "2147483647"},  {"-99999999999999999999", "-2147483648"},
      {"2147483648", "2147483647"},            {"-2147483649", "-2147483648"},
      {"4294967296", "2147483647"},            {"2147483647", "2147483647"},
      {"65536", "   65536"},                   {"-32769", "  -32769"},
      {"-1", "      -1"},                      {"0", "       0"},
  };
  std::string cache;
  for (const Extreme &e : extremes) cache += std::string("B\tP\t") + e.score + "\n";
  WriteFile("data/interbbs-story.tsv", cache);
  header(nullptr);
  interbbs_rows("data/interbbs-story.tsv", 5, 14);
  for (int k = 0; k < (int)std::size(extremes); k++) {
    char line[80];
    snprintf(line, sizeof line, "  %2d. %-20s %-15s %8s", k + 1, "B", "P", extremes[k].shown);
    EXPECT_EQ(Row(5 + k), Padded(line, 80)) << extremes[k].score;
  }

  struct Case {
    const char *what;
    const char *content;  // nullptr: no file
    const char *shown;
  } cases[] = {
      {"missing", nullptr, "Leaderboard not synchronized yet."},
      {"empty", "", "No scores in this category yet."},
      {"only damaged lines", "no tabs here\nBBS\tPlayer\tlots\n", "No scores in this category yet."},
      {"only scores without digits", "BBS\tPlayer\t\nBBS\tPlayer\t-\n", "No scores in this category yet."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("data/interbbs-story.tsv");
    if (c.content) WriteFile("data/interbbs-story.tsv", c.content);
    header(nullptr);
    interbbs_rows("data/interbbs-story.tsv", 15, 5);
    EXPECT_EQ(Row(15), Padded(std::string("  ") + c.shown, 80));
    EXPECT_EQ(Attribute(15, 3), 0x0C);
    EXPECT_EQ(Row(16), std::string(80, ' '));
  }
}

TEST_F(Hall, InterbbsScreens) {
  WriteFile("data/interbbs-daily.tsv", daily_cache);
  // Six screens: the story board, the overview, the two full views, the
  // overview again and, with the caller gone, the story board.
  Visit("ISDA", true);
  const std::string &sent = shown;
  std::vector<std::string> screens;
  for (size_t at = sent.find(ESC + "[2J"); at != std::string::npos;) {
    size_t next = sent.find(ESC + "[2J", at + 1);
    screens.push_back(sent.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  ASSERT_EQ(screens.size(), 6u);
  auto at = [](int row, int column, const std::string &text) {
    return ESC + "[" + std::to_string(row) + ";" + std::to_string(column) + "H" + text;
  };
  const std::string menu = "[A] ALL  [S] STORY  [D] DAILY  [C] RETURN";
  for (int overview : {1, 4}) {
    const std::string &screen = screens[overview];
    EXPECT_NE(screen.find(at(1, 42, "INTERBBS - TOP SCORES")), std::string::npos);
    EXPECT_NE(screen.find(at(4, 3, "DAILY NIGHTMARE")), std::string::npos);
    EXPECT_NE(screen.find(at(6, 3, " 1. Basement BBS")), std::string::npos);
    EXPECT_NE(screen.find(at(11, 3, " 6. Six")), std::string::npos);
    EXPECT_EQ(screen.find(at(12, 3, "")), std::string::npos);
    EXPECT_NE(screen.find(at(13, 3, "STORY MODE")), std::string::npos);
    EXPECT_NE(screen.find(at(15, 3, "Leaderboard not synchronized yet.")), std::string::npos);
    EXPECT_NE(screen.find(at(22, 3, menu)), std::string::npos);
  }
  EXPECT_NE(screens[2].find(at(1, 42, "INTERBBS STORY - TOP SCORES")), std::string::npos);
  EXPECT_NE(screens[2].find(at(5, 3, "Leaderboard not synchronized yet.")), std::string::npos);
  EXPECT_NE(screens[2].find(at(22, 3, menu)), std::string::npos);
  EXPECT_NE(screens[3].find(at(1, 42, "INTERBBS DAILY - TOP SCORES")), std::string::npos);
  EXPECT_NE(screens[3].find(at(5, 3, " 1. Basement BBS")), std::string::npos);
  EXPECT_NE(screens[3].find(at(13, 3, " 9. Nine")), std::string::npos);
  EXPECT_NE(screens[3].find(at(14, 3, "10. Ten")), std::string::npos);
  EXPECT_NE(screens[3].find(at(22, 3, menu)), std::string::npos);
  EXPECT_TRUE(Shows(1, 42, "STORY MODE - TOP SCORES"));
}

}  // namespace
