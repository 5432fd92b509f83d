// Score recording and the hall of fame: the write lock directory that door
// processes take around every update of the shared files, the score rows of
// "data/story.tsv" and "data/daily.tsv", the score events of the outbox that
// GOURLO-CONFIG uploads, the four hall-of-fame exports, the result screen of
// a finished adventure, and the hall's local boards and inter-BBS views of
// the leaderboard caches that GOURLO-CONFIG leaves in "data".
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "door/od.h"
#include "game/game.h"

static int parse_score_row(const char *line, score_row *row);
struct export_format;
struct kept_row;
static bool weaker(const kept_row &a, const kept_row &b);
static void sift_down(kept_row heap[], int count, int at);
static int write_board(const score_row rows[], int count, const export_format &format, int with_stage);
static void result_screen(int status);
static void local_board(int mode);
static void interbbs_screens(void);
static int hall_key(void);
static void printable(char *text);

// ---- Shared files ----
static const char write_lock_path[] = "data/.gourlo-write.lock";
static const char outbox_path[] = "data/interbbs-outbox.tsv";
static const char *const score_paths[2] = {"data/story.tsv", "data/daily.tsv"};
static const char *const mode_words[2] = {"story", "daily"};
static const char interbbs_story_path[] = "data/interbbs-story.tsv";
static const char interbbs_daily_path[] = "data/interbbs-daily.tsv";

// The write lock: up to 100 attempts, 100 ms apart while another process
// holds it. A lock left by a killed process is never taken over.
constexpr int write_lock_attempts = 100;
constexpr long write_lock_pause_ns = 100L * 1000 * 1000;

// ---- Score row: "date\tplayer\tscore\tstage\tmode\n" ----
// Rows are read in pieces of up to 255 characters.
constexpr int score_line_bytes = 256;

// ---- Score event ----
// "gourlo\tdate\tplayer\tscore\tmode\ttime-sequence-profile\n"; the player is
// at most 32 bytes with every byte outside 0x20..0x7E made "_".
constexpr size_t event_player_limit = 32;
static uint64_t event_sequence = 0;

// ---- Hall-of-fame exports ----
// Each holds its first line and the best 20 rows. The ".ans" files end
// their lines with CR LF, the ".asc" files with LF.
constexpr int export_rows = 20;
struct export_format {
  const char *ans_path;
  const char *asc_path;
  const char *ans_title;
  const char *asc_title;
  const char *ans_row;  // position, player, score (and stage for story)
  const char *asc_row;
};
static const export_format exports[2] = {
    // Story mode: the stage reached follows the score.
    {"highscores.ans", "highscores.asc", "\x1B[1;36mHUSKWRATH - HALL OF HORRORS\x1B[0m\r\n",
     "HUSKWRATH - HALL OF HORRORS\n", "\x1B[1;33m%2d. %-24.24s\x1B[0m %8d STAGE %d\r\n", "%2d. %-24.24s %8d STAGE %d\n"},
    // Daily challenge: no stage.
    {"daily-highscores.ans", "daily-highscores.asc", "\x1B[1;35mGOURLO - DAILY NIGHTMARE TOP SCORES\x1B[0m\r\n",
     "GOURLO - DAILY NIGHTMARE TOP SCORES\n", "\x1B[1;33m%2d. %-24.24s\x1B[0m %8d\r\n", "%2d. %-24.24s %8d\n"},
};

// ---- Result screen ----
static const char *const save_status_lines[3] = {
    "SCORE SAVE FAILED! Check game directory permissions.",
    "Your score was saved. The harvest remembers.",
    "Score saved; export or daily-lock warning.",
};
static const int save_status_colours[3] = {12, 11, 11};

// ---- Hall of fame ----
constexpr int local_board_rows = 13;
static const char *const board_titles[2] = {"STORY MODE - TOP SCORES", "DAILY CHALLENGE - TOP SCORES"};
static const char *const board_empty[2] = {"No Story Mode scores recorded yet.", "No Daily Challenge scores recorded yet."};
static const char board_menu[] = "[S] STORY  [D] DAILY  [I] INTERBBS  [C] LOBBY";
static const char interbbs_menu[] = "[A] ALL  [S] STORY  [D] DAILY  [C] RETURN";
// Leaderboard cache lines are read in pieces of up to 191 characters; a
// shown row is cut to 76 characters.
constexpr int cache_line_bytes = 192;
constexpr size_t interbbs_row_limit = 76;
// What hall_key returns when the caller is gone.
constexpr int caller_gone = -1;

int write_lock_take(void) {
  const struct timespec pause = {0, write_lock_pause_ns};
  for (int attempt = 1; attempt <= write_lock_attempts; attempt++) {
    if (mkdir(write_lock_path, 0755) == 0) return 1;
    if (errno != EEXIST) return 0;
    if (attempt < write_lock_attempts) nanosleep(&pause, nullptr);
  }
  return 0;
}

void write_lock_release(void) { rmdir(write_lock_path); }

// Whether a piece of a score file is a score row: all five fields of
// "%31[^\t]\t%63[^\t]\t%d\t%d\t%d".
static int parse_score_row(const char *line, score_row *row) {
  return sscanf(line, "%31[^\t]\t%63[^\t]\t%d\t%d\t%d", row->date, row->player, &row->score, &row->stage,
                &row->mode) == 5;
}

// The kept rows form a heap whose root is the weakest: the lowest score and,
// among equal scores, the latest in the file. A later row replaces it only
// with a higher score, so of equal scores the earlier rows stay.
struct kept_row {
  score_row row;
  int line;
};
static bool weaker(const kept_row &a, const kept_row &b) {
  return a.row.score < b.row.score || (a.row.score == b.row.score && a.line > b.line);
}
static void sift_down(kept_row heap[], int count, int at) {
  for (;;) {
    int weakest = at, left = 2 * at + 1, right = left + 1;
    if (left < count && weaker(heap[left], heap[weakest])) weakest = left;
    if (right < count && weaker(heap[right], heap[weakest])) weakest = right;
    if (weakest == at) return;
    kept_row swap = heap[at];
    heap[at] = heap[weakest];
    heap[weakest] = swap;
    at = weakest;
  }
}

int read_scores(score_row rows[score_rows_max], int mode) {
  assert(mode == 0 || mode == 1);
  FILE *file = fopen(score_paths[mode], "r");
  if (!file) return 0;
  kept_row kept[score_rows_max];
  int count = 0;
  char line[score_line_bytes];
  kept_row candidate;
  for (int number = 0; fgets(line, sizeof line, file); number++) {
    if (!parse_score_row(line, &candidate.row)) continue;
    candidate.line = number;
    if (count < score_rows_max) {
      kept[count++] = candidate;
      if (count == score_rows_max)
        for (int at = count / 2 - 1; at >= 0; at--) sift_down(kept, count, at);
    } else if (candidate.row.score > kept[0].row.score) {
      kept[0] = candidate;
      sift_down(kept, count, 0);
    }
  }
  fclose(file);

  // Back into file order (a heap that never filled still is), then the
  // exchange sort: position i takes every later row that beats it, which
  // fixes the order of equal scores.
  for (int i = 1; i < count; i++) {
    kept_row item = kept[i];
    int j = i - 1;
    for (; j >= 0 && kept[j].line > item.line; j--) kept[j + 1] = kept[j];
    kept[j + 1] = item;
  }
  for (int i = 0; i < count; i++) rows[i] = kept[i].row;
  for (int i = 0; i + 1 < count; i++)
    for (int j = i + 1; j < count; j++)
      if (rows[j].score > rows[i].score) {
        score_row swap = rows[i];
        rows[i] = rows[j];
        rows[j] = swap;
      }
  return count;
}

// Rewrites one board's two exports from its rows; 1 when both were written
// and closed.
static int write_board(const score_row rows[], int count, const export_format &format, int with_stage) {
  FILE *ans = fopen(format.ans_path, "w");
  FILE *asc = fopen(format.asc_path, "w");
  if (!ans || !asc) {
    if (ans) fclose(ans);
    if (asc) fclose(asc);
    return 0;
  }
  fputs(format.ans_title, ans);
  fputs(format.asc_title, asc);
  for (int k = 1; k <= count && k <= export_rows; k++) {
    const score_row &row = rows[k - 1];
    if (with_stage) {
      fprintf(ans, format.ans_row, k, row.player, row.score, row.stage);
      fprintf(asc, format.asc_row, k, row.player, row.score, row.stage);
    } else {
      fprintf(ans, format.ans_row, k, row.player, row.score);
      fprintf(asc, format.asc_row, k, row.player, row.score);
    }
  }
  int ans_closed = fclose(ans) == 0;
  int asc_closed = fclose(asc) == 0;
  return ans_closed && asc_closed;
}

int export_scores(void) {
  score_row rows[score_rows_max];
  int count = read_scores(rows, 0);
  if (!write_board(rows, count, exports[0], 1)) return 0;
  count = read_scores(rows, 1);
  return write_board(rows, count, exports[1], 0);
}

int save_score(int mode) {
  assert(mode == 0 || mode == 1);
  if (!storage_ok) return 0;
  char date[32];
  snprintf(date, sizeof date, "%04d%02d%02d", season_year, season_index + 1, season_day);

  if (!write_lock_take()) return 0;
  FILE *file = fopen(score_paths[mode], "a");
  if (!file) {
    write_lock_release();
    return 0;
  }
  int written = fprintf(file, "%s\t%s\t%d\t%d\t%d\n", date, player, score, level + 1, mode);
  if (fclose(file) != 0 || written <= 0) {
    write_lock_release();
    return 0;
  }

  int status = 2;
  FILE *outbox = fopen(outbox_path, "a");
  if (outbox) {
    char event_player[event_player_limit + 1];
    size_t length = strnlen(player, event_player_limit);
    for (size_t i = 0; i < length; i++) {
      unsigned char byte = (unsigned char)player[i];
      event_player[i] = byte >= 0x20 && byte <= 0x7E ? (char)byte : '_';
    }
    event_player[length] = '\0';
    const char *slash = strrchr(profile_path, '/');
    const char *profile_file = slash ? slash + 1 : profile_path;
    event_sequence++;
    fprintf(outbox, "gourlo\t%s\t%s\t%d\t%s\t%ld-%lu-%s\n", date, event_player, score, mode_words[mode],
            (long)time(nullptr), (unsigned long)event_sequence, profile_file);
    status = fclose(outbox) == 0 ? 1 : 2;
  }
  if (!export_scores()) status = 2;
  write_lock_release();

  if (mode == 1 && !daily_lock_step()) status = 2;
  return status;
}

void record_adventure(int mode) {
  int status = save_score(mode);
  result_screen(status);
  in_adventure = 0;
  quit_requested = 0;
}

// The result of a finished adventure and whether it was saved. The screen
// has no picture, so its lines are not kept clear of the art panel.
static void result_screen(int status) {
  assert(status >= 0 && status <= 2);
  header(hp <= 0 ? "THE GUARDIANS WIN" : "THE NIGHT IS YOURS");
  char line[80];
  snprintf(line, sizeof line, "FINAL SCORE: %d    BOSS REACHED: %d/8", score, level + 1);
  put_wide(6, 9, 14, line);
  put_wide(6, 12, save_status_colours[status], save_status_lines[status]);
  waitc();
}

// Bytes that a terminal would take for control: everything outside
// 0x20..0x7E becomes a blank.
static void printable(char *text) {
  for (unsigned char *byte = (unsigned char *)text; *byte; byte++)
    if (*byte < 0x20 || *byte > 0x7E) *byte = ' ';
}

void interbbs_rows(const char *path, int start_row, int max_rows) {
  FILE *file = fopen(path, "r");
  if (!file) {
    put(3, start_row, 12, "Leaderboard not synchronized yet.");
    return;
  }
  char line[cache_line_bytes];
  char bbs[48], name[48];
  int points = 0, shown = 0;
  while (shown < max_rows && fgets(line, sizeof line, file)) {
    if (sscanf(line, "%47[^\t]\t%47[^\t]\t%d", bbs, name, &points) != 3) continue;
    printable(bbs);
    printable(name);
    shown++;
    char text[128];
    snprintf(text, sizeof text, "%2d. %-20.20s %-15.15s %8d", shown, bbs, name, points);
    text[interbbs_row_limit] = '\0';
    put_wide(3, start_row + shown - 1, shown == 1 ? 14 : 11, text);
  }
  fclose(file);
  if (shown == 0) put(3, start_row, 12, "No scores in this category yet.");
}

void hall(void) {
  int mode = 0;
  local_board(mode);
  for (;;) {
    int key = hall_key();
    if (key == caller_gone || key == 'C' || key == 'Q' || key == 27) return;
    if (key == 'S' || key == 'D') {
      mode = key == 'D';
      local_board(mode);
    } else if (key == 'I') {
      interbbs_screens();
      local_board(mode);
    }
  }
}

// The next key of the hall, folded to upper case, or caller_gone.
static int hall_key(void) {
  if (!od_carrier()) return caller_gone;
  return upper_key(true);
}

static void local_board(int mode) {
  score_row rows[score_rows_max];
  int count = read_scores(rows, mode);
  header(board_titles[mode]);
  if (count == 0) put(4, 7, 7, board_empty[mode]);
  for (int position = 1; position <= count && position <= local_board_rows; position++) {
    const score_row &row = rows[position - 1];
    char text[128];
    snprintf(text, sizeof text, "%2d. %-20.20s %7d  STAGE %d", position, row.player, row.score, row.stage);
    put(3, 4 + position, position == 1 ? 14 : 7, text);
  }
  put(3, 21, 11, board_menu);
}

// The inter-BBS overview and its two full views, until the caller goes back
// to the local board or is gone.
static void interbbs_screens(void) {
  int key = 'A';
  for (;;) {
    if (key == 'A') {
      header("INTERBBS - TOP SCORES");
      put(3, 4, 14, "DAILY NIGHTMARE");
      interbbs_rows(interbbs_daily_path, 6, 6);
      put(3, 13, 14, "STORY MODE");
      interbbs_rows(interbbs_story_path, 15, 5);
      put(3, 22, 11, interbbs_menu);
    } else if (key == 'S' || key == 'D') {
      header(key == 'S' ? "INTERBBS STORY - TOP SCORES" : "INTERBBS DAILY - TOP SCORES");
      interbbs_rows(key == 'S' ? interbbs_story_path : interbbs_daily_path, 5, 14);
      put(3, 22, 11, interbbs_menu);
    }
    key = hall_key();
    if (key == caller_gone || key == 'C' || key == 'Q' || key == 27) return;
  }
}
