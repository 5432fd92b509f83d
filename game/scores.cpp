// Score recording and the hall of fame: the write lock directory that door
// processes take around every update of the shared files, the score rows of
// "data/story.tsv" and "data/daily.tsv", the score events of the outbox that
// GOURLO-CONFIG uploads, the four hall-of-fame exports, the result screen of
// a finished adventure, and the hall's local boards and inter-BBS views of
// the leaderboard caches that GOURLO-CONFIG leaves in "data".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "door/od.h"
#include "game/game.h"
#include "tool/lockdir.h"

static int parse_score_row(const char *line, score_row *row);
struct ranking;
struct export_format;
static void ranking_add(ranking &board, const score_row &row);
static void rank_file(ranking &board, int mode);
static bool export_current(int mode);
static bool export_read(ranking &board, int mode);
static int write_board(const ranking &board, int mode);
static int save_exports(const bool current[2], int mode, const char *line);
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
// holds it. A lock left by a door killed on this host is taken over
// (tool/lockdir.h).
constexpr int write_lock_attempts = 100;
constexpr long write_lock_pause_ns = 100L * 1000 * 1000;

// ---- Score row: "date\tplayer\tscore\tstage\tmode\n" ----
// Rows are read in pieces of up to 255 characters.
constexpr int score_line_bytes = 256;
// The two texts of a row; the three numbers follow.
static const char score_row_texts[] = "%31[^\t]\t%63[^\t]%n";

// ---- Score event ----
// "gourlo\tdate\tplayer\tscore\tmode\ttime-sequence-profile\n"; the player is
// at most 32 bytes with every byte outside 0x20..0x7E made "_".
constexpr size_t event_player_limit = 32;
static uint64_t event_sequence = 0;

// ---- Lines appended to the shared files ----
// A score row, a score event or a daily lock entry, with the line end that
// a torn last line of the file may need before it.
constexpr size_t append_line_bytes = 512;

// ---- Hall-of-fame exports ----
// Each holds its first line and the best 20 rows. The ".ans" files end
// their lines with CR LF, the ".asc" files with LF. The ".asc" file of a
// board is read back at the next recording; its rows start with the
// position ("%2d. ", 4 characters) and the player (24 characters).
constexpr int export_rows = 20;
constexpr int export_player_column = 4;
constexpr int export_player_width = 24;
constexpr int export_line_bytes = 128;
static const char export_stage_word[] = " STAGE";  // between a story row's score and stage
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
// A cache line's BBS name and player; its score follows. The tool writes
// scores of 64 bits; one beyond int is shown as the nearest limit.
static const char cache_row_texts[] = "%47[^\t]\t%47[^\t]%n";
constexpr size_t interbbs_row_limit = 76;
// What hall_key returns when the caller is gone.
constexpr int caller_gone = -1;

int write_lock_take(void) {
  const struct timespec pause = {0, write_lock_pause_ns};
  for (int attempt = 1; attempt <= write_lock_attempts; attempt++) {
    lock_result result = lock_dir_take(write_lock_path, 0755);
    if (result == lock_taken) return 1;
    if (result == lock_error) return 0;
    if (attempt < write_lock_attempts) nanosleep(&pause, nullptr);
  }
  return 0;
}

void write_lock_release(void) { lock_dir_release(write_lock_path); }

int append_line(const char *path, const char *line) {
  size_t length = strlen(line);
  assert(length > 0 && line[length - 1] == '\n');
  char text[append_line_bytes];
  if (length + 1 >= sizeof text) return 0;
  int fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    close(fd);
    return 0;
  }
  bool regular = S_ISREG(info.st_mode);
  char last = '\n';
  if (regular && info.st_size > 0 && pread(fd, &last, 1, info.st_size - 1) != 1) {
    close(fd);
    return 0;
  }
  size_t start = last == '\n' ? 0 : 1;
  text[0] = '\n';
  memcpy(text + start, line, length);
  length += start;
  bool whole = write(fd, text, length) == (ssize_t)length;
  bool closed = close(fd) == 0;
  if (whole && closed) return 1;
  // What a short write or a failed close left of the line is cut off again,
  // so the file ends where it did (the lock keeps other writers away); should
  // that fail too, the torn piece gets its line end before the next line.
  if (regular) {
    int cut = truncate(path, info.st_size);
    (void)cut;
  }
  return 0;
}

// Whether a piece of a score file is a score row: all five fields of
// "%31[^\t]\t%63[^\t]\t%d\t%d\t%d", a number beyond int read as the
// nearest limit.
static int parse_score_row(const char *line, score_row *row) {
  int used = 0;
  if (sscanf(line, score_row_texts, row->date, row->player, &used) != 2 || used <= 0) return 0;
  const char *numbers = line + used;
  return scan_int(&numbers, &row->score) && scan_int(&numbers, &row->stage) && scan_int(&numbers, &row->mode);
}

// The first rows of a board, in the order that the exchange sort over every
// row of its file gives: position i takes every later row that beats it.
// Rows are added in file order. Adding a row to rows in that order is one
// pass: from the first row it beats on, the row in hand is exchanged with
// every row it beats and the other goes on in hand, so of equal scores the
// first moves behind the rest. The first `limit` positions of that depend only
// on the first `limit` rows kept, so a ranking that keeps only those (or the
// rows of an export) goes on exactly as the sort of the whole file would.
// The rows stay in their slots; `order` holds slot numbers, best first.
struct ranking {
  int limit;
  int count = 0;
  int spare;  // the slot that the next row goes to once the ranking is full
  score_row slots[score_rows_max + 1];
  int order[score_rows_max];

  explicit ranking(int limit) : limit(limit), spare(limit) { assert(limit >= 1 && limit <= score_rows_max); }
  const score_row &at(int position) const { return slots[order[position]]; }
  void clear() {
    count = 0;
    spare = limit;
  }
};

static void ranking_add(ranking &board, const score_row &row) {
  bool full = board.count == board.limit;
  if (full && row.score <= board.at(board.count - 1).score) return;
  int first = 0, past = board.count;  // the first position whose score is lower
  while (first < past) {
    int middle = (first + past) / 2;
    if (board.at(middle).score >= row.score)
      first = middle + 1;
    else
      past = middle;
  }
  int hand = full ? board.spare : board.count;
  board.slots[hand] = row;
  for (int position = first; position < board.count; position++)
    if (board.slots[hand].score > board.at(position).score) std::swap(hand, board.order[position]);
  if (full)
    board.spare = hand;
  else
    board.order[board.count++] = hand;
}

// Ranks every score row of a mode's file; an unreadable file gives no rows.
static void rank_file(ranking &board, int mode) {
  FILE *file = fopen(score_paths[mode], "r");
  if (!file) return;
  char line[score_line_bytes];
  score_row row;
  while (fgets(line, sizeof line, file))
    if (parse_score_row(line, &row)) ranking_add(board, row);
  fclose(file);
}

int read_scores(score_row rows[score_rows_max], int mode) {
  assert(mode == 0 || mode == 1);
  ranking board(score_rows_max);
  rank_file(board, mode);
  for (int i = 0; i < board.count; i++) rows[i] = board.at(i);
  return board.count;
}

// Whether a board's ".asc" export was written after the last change of its
// score file, so that it still holds that file's best rows: a score file
// changed by hand, or a recording cut short before its exports, makes the
// next recording rank the whole file again.
static bool export_current(int mode) {
  struct stat rows, board;
  if (stat(score_paths[mode], &rows) != 0 || stat(exports[mode].asc_path, &board) != 0) return false;
  if (board.st_mtim.tv_sec != rows.st_mtim.tv_sec) return board.st_mtim.tv_sec > rows.st_mtim.tv_sec;
  return board.st_mtim.tv_nsec >= rows.st_mtim.tv_nsec;
}

// Reads a board's rows back from its ".asc" export; false unless every line
// is exactly what the export writes from a score file (the first line, then
// positions from 1 on, at most 20, best first).
static bool export_read(ranking &board, int mode) {
  const export_format &format = exports[mode];
  FILE *file = fopen(format.asc_path, "r");
  if (!file) return false;
  char line[export_line_bytes], again[export_line_bytes];
  bool whole = fgets(line, sizeof line, file) && strcmp(line, format.asc_title) == 0;
  while (whole && fgets(line, sizeof line, file)) {
    score_row row = {};
    int position = board.count + 1;
    whole = position <= export_rows && strlen(line) > export_player_column + export_player_width;
    if (!whole) break;
    snprintf(row.player, sizeof row.player, "%.*s", export_player_width, line + export_player_column);
    for (int end = (int)strlen(row.player); end > 0 && row.player[end - 1] == ' ';) row.player[--end] = '\0';
    // What follows the player is read loosely: the line written again from
    // what was read must be the line as it stands.
    const char *tail = line + export_player_column + export_player_width;
    whole = scan_int(&tail, &row.score);
    if (mode == 0) {
      size_t word = strlen(export_stage_word);
      whole = whole && strncmp(tail, export_stage_word, word) == 0;
      const char *stage = whole ? tail + word : tail;
      whole = whole && scan_int(&stage, &row.stage);
    }
    if (mode == 0)
      snprintf(again, sizeof again, format.asc_row, position, row.player, row.score, row.stage);
    else
      snprintf(again, sizeof again, format.asc_row, position, row.player, row.score);
    whole = whole && strcmp(again, line) == 0 && (board.count == 0 || row.score <= board.at(board.count - 1).score);
    // A name read from a score row never starts with white space; one that
    // does was put into the export as recorded, not as its file reads.
    whole = whole && row.player[0] != '\0' && !isspace((unsigned char)row.player[0]);
    row.mode = mode;
    if (whole) ranking_add(board, row);
  }
  whole = whole && !ferror(file);
  fclose(file);
  return whole;
}

// Rewrites one board's two exports from its rows; 1 when both were written
// and closed.
static int write_board(const ranking &board, int mode) {
  const export_format &format = exports[mode];
  FILE *ans = fopen(format.ans_path, "w");
  FILE *asc = fopen(format.asc_path, "w");
  if (!ans || !asc) {
    if (ans) fclose(ans);
    if (asc) fclose(asc);
    return 0;
  }
  fputs(format.ans_title, ans);
  fputs(format.asc_title, asc);
  for (int k = 1; k <= board.count && k <= export_rows; k++) {
    const score_row &row = board.at(k - 1);
    if (mode == 0) {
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
  for (int mode = 0; mode <= 1; mode++) {
    ranking board(export_rows);
    rank_file(board, mode);
    if (!write_board(board, mode)) return 0;
  }
  return 1;
}

// The exports of a recording, which has just added the score row `line` to
// the file of its mode; `current` says which boards' exports were current
// before it. A current export is read back and takes the new row as the sort
// of the whole file would, that is as the file gives the row back: a name
// that begins with blanks is read without them, and a row that does not read
// back is no row. Any other board is ranked from its whole file. A board
// whose exports could not be written loses its ".asc" file, so that the next
// recording ranks its whole file. 1 when all four were written.
static int save_exports(const bool current[2], int mode, const char *line) {
  for (int board_mode = 0; board_mode <= 1; board_mode++) {
    ranking board(export_rows);
    if (current[board_mode] && export_read(board, board_mode)) {
      score_row added;
      if (board_mode == mode && parse_score_row(line, &added)) ranking_add(board, added);
    } else {
      board.clear();
      rank_file(board, board_mode);
    }
    if (!write_board(board, board_mode)) {
      unlink(exports[board_mode].asc_path);
      return 0;
    }
  }
  return 1;
}

int save_score(int mode) {
  assert(mode == 0 || mode == 1);
  if (!storage_ok) return 0;
  score_row row = {};
  snprintf(row.date, sizeof row.date, "%04d%02d%02d", season_year, season_index + 1, season_day);
  snprintf(row.player, sizeof row.player, "%s", player);
  row.score = score;
  row.stage = level + 1;
  row.mode = mode;
  char line[append_line_bytes], event[append_line_bytes];

  if (!write_lock_take()) return 0;
  const bool current[2] = {export_current(0), export_current(1)};
  snprintf(line, sizeof line, "%s\t%s\t%d\t%d\t%d\n", row.date, row.player, row.score, row.stage, row.mode);
  if (!append_line(score_paths[mode], line)) {
    write_lock_release();
    return 0;
  }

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
  snprintf(event, sizeof event, "gourlo\t%s\t%s\t%d\t%s\t%ld-%lu-%s\n", row.date, event_player, row.score,
           mode_words[mode], (long)time(nullptr), (unsigned long)event_sequence, profile_file);
  int status = append_line(outbox_path, event) ? 1 : 2;
  if (!save_exports(current, mode, line)) status = 2;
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
    int used = 0;
    if (sscanf(line, cache_row_texts, bbs, name, &used) != 2 || used <= 0) continue;
    const char *number = line + used;
    if (!scan_int(&number, &points)) continue;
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
