// Score upload and leaderboard refresh of GOURLO-CONFIG: "--sync" sends every
// complete line of the score outbox past the stored byte offset as one signed
// score upload, moving the offset in the sync cursor database after each
// accepted reply, then replaces the story and daily leaderboard cache files;
// "--test-connection" does only the refresh. Sync runs exclude each other
// with the sync lock directory, which is removed on every way out.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sqlite3.h>

#include "tool/lockdir.h"
#include "tool/sha256.h"
#include "tool/tool.h"

// ---- Sync cursor database ----
static const char kCursorCreate[] =
    "CREATE TABLE IF NOT EXISTS cursor(id INTEGER PRIMARY KEY CHECK(id=1),offset INTEGER NOT NULL);"
    " INSERT OR IGNORE INTO cursor VALUES(1,0)";
static const char kCursorRead[] = "SELECT offset FROM cursor WHERE id=1";
static const char kCursorWrite[] = "UPDATE cursor SET offset=?1 WHERE id=1";

// ---- Leaderboard reply ----
static const char kScoresType[] = "SELECT json_type(?1,'$.scores')";
static const char kScoresRows[] =
    "SELECT json_extract(value,'$.bbs'),json_extract(value,'$.player'),json_extract(value,'$.score') "
    "FROM json_each(?1,'$.scores') LIMIT 20";

// ---- Score outbox lines ----
constexpr size_t kMaxLineBytes = 8192;      // line feed included
constexpr size_t kMaxPlayerBytes = 32;
constexpr long kMaxScore = 100000000;

// ---- Hosts that plain HTTP may reach without the saved permission ----
static const char *const kLocalHosts[] = {"127.0.0.1:", "localhost:"};

mode_t started_umask;

static sqlite3 *cursor_db = nullptr;
static char sync_lock[kPathBytes];
static bool sync_lock_held = false;

// Removes the sync lock directory if this run holds it; also run at exit so
// that no way out of a sync run leaves the lock behind.
static void release_sync_lock(void) {
  if (!sync_lock_held) return;
  lock_dir_release(sync_lock);
  sync_lock_held = false;
}

// The directory part of path, or "." when it has none.
static void directory_of(const char *path, char directory[kPathBytes]) {
  const char *slash = strrchr(path, '/');
  if (slash)
    snprintf(directory, kPathBytes, "%.*s", (int)(slash - path), path);
  else
    snprintf(directory, kPathBytes, ".");
}

// Makes the directory that holds path when it is missing, as the door makes
// its data directory: mode 0755 under the file-creation mask the tool was
// started with. One that cannot be made fails the step that needs it, with
// that step's message.
static void parent_make(const char *path) {
  char directory[kPathBytes];
  directory_of(path, directory);
  mode_t private_mask = umask(started_umask);
  mkdir(directory, 0755);
  umask(private_mask);
}

// Ends a failed run: the offset stays after the last accepted line.
[[noreturn]] static void sync_fail(sqlite3_stmt *stmt) {
  sqlite3_finalize(stmt);
  sqlite3_close(cursor_db);
  cursor_db = nullptr;
  release_sync_lock();
  die("Synchronization failed; pending scores retained for retry");
}

// Plain HTTP is allowed only to this machine (host 127.0.0.1 or localhost
// with a numeric port and nothing else in the authority) or with the saved
// permission; https is always allowed, every other scheme never.
bool url_allowed(const char *url, bool insecure_ok) {
  if (strncmp(url, "https://", 8) == 0) return true;
  if (strncmp(url, "http://", 7) != 0) return false;
  if (insecure_ok) return true;
  for (const char *host : kLocalHosts) {
    size_t length = strlen(host);
    if (strncmp(url + 7, host, length) != 0) continue;
    const char *p = url + 7 + length;
    long port = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9' && digits < 6; p++, digits++) port = port * 10 + (*p - '0');
    return digits >= 1 && digits <= 5 && port >= 1 && port <= 65535 && (!*p || strchr("/?#", *p));
  }
  return false;
}

// Checks one outbox line (its bytes up to the first CR or LF count) and
// takes out the player, the mode and the score.
bool outbox_line_valid(const char *line, const char *game, char player[33], char mode[6], long *score) {
  char copy[kMaxLineBytes + 1];
  snprintf(copy, sizeof copy, "%s", line);
  copy[strcspn(copy, "\r\n")] = '\0';
  const char *field[7];
  int count = 0;
  for (char *p = copy;; p++) {
    if (count == 7) return false;
    field[count++] = p;
    p = strchr(p, '\t');
    if (!p) break;
    *p = '\0';
  }
  if (count < 5 || count > 6 || strcmp(field[0], game) != 0) return false;
  if (strcmp(field[4], "story") != 0 && strcmp(field[4], "daily") != 0) return false;
  size_t player_length = strlen(field[2]);
  if (player_length == 0 || player_length > kMaxPlayerBytes) return false;
  size_t digits = strlen(field[3]);
  if (digits == 0 || digits > 9 || field[3][strspn(field[3], "0123456789")]) return false;
  long value = strtol(field[3], nullptr, 10);
  if (value > kMaxScore) return false;
  memcpy(player, field[2], player_length + 1);
  strcpy(mode, field[4]);
  *score = value;
  return true;
}

// The event id: SHA-256 of the BBS identity, the line's start offset in
// decimal (each followed by a NUL) and the raw line as read.
void event_id(const char *bbs, int64_t offset, const char *line, size_t length, char out[65]) {
  char decimal[24];
  int decimal_length = snprintf(decimal, sizeof decimal, "%lld", (long long)offset);
  sha_state s;
  memcpy(s.words, h, sizeof s.words);
  s.length = 0;
  s.fill = 0;
  sha_add(&s, bbs, strlen(bbs) + 1);
  sha_add(&s, decimal, (size_t)decimal_length + 1);
  sha_add(&s, line, length);
  uint8_t digest[32];
  sha_end(&s, digest);
  hex_digest(digest, out);
}

// Reads the next outbox line with its line feed: 1 for a complete line,
// 0 at the end (a last line without a line feed waits for a later run,
// however long it is so far), -1 for a read error, a complete line over the
// limit or a NUL byte.
static int read_outbox_line(FILE *file, char line[kMaxLineBytes + 1], size_t *length) {
  size_t n = 0;
  int c;
  bool over = false;
  while ((c = getc(file)) != EOF) {
    if (n == kMaxLineBytes) over = true;
    if (!over) line[n++] = (char)c;
    if (c == '\n') break;
  }
  if (c == EOF) return ferror(file) ? -1 : 0;
  if (over) return -1;
  line[n] = '\0';
  *length = n;
  return memchr(line, '\0', n) ? -1 : 1;
}

// Copies a leaderboard name cut to 32 bytes, control bytes as blanks.
static void cache_name(char *out, const unsigned char *name) {
  size_t n = 0;
  for (; name[n] && n < kCacheNameBytes; n++) out[n] = name[n] < 0x20 ? ' ' : (char)name[n];
  out[n] = '\0';
}

bool leaderboard_text(const char *reply, const char *game, const char *mode, char *text, size_t size) {
  char *reply_game = json_query(kJsonExtract, reply, "$.game");
  char *reply_mode = json_query(kJsonExtract, reply, "$.mode");
  char *scores_type = json_query(kScoresType, reply);
  bool valid = reply_game && strcmp(reply_game, game) == 0 && reply_mode && strcmp(reply_mode, mode) == 0 &&
               scores_type && strcmp(scores_type, "array") == 0;
  free(reply_game);
  free(reply_mode);
  free(scores_type);

  text[0] = '\0';
  size_t used = 0;
  sqlite3_stmt *stmt = nullptr;
  if (valid && sqlite3_prepare_v2(json_db, kScoresRows, -1, &stmt, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(stmt, 1, reply, -1, SQLITE_TRANSIENT);
    int step;
    while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
      if (sqlite3_column_type(stmt, 0) == SQLITE_NULL || sqlite3_column_type(stmt, 1) == SQLITE_NULL ||
          sqlite3_column_type(stmt, 2) != SQLITE_INTEGER) {
        valid = false;
        break;
      }
      char bbs[kCacheNameBytes + 1], player[kCacheNameBytes + 1];
      const unsigned char *bbs_text = sqlite3_column_text(stmt, 0);
      const unsigned char *player_text = sqlite3_column_text(stmt, 1);
      if (!bbs_text || !player_text) {
        valid = false;
        break;
      }
      cache_name(bbs, bbs_text);
      cache_name(player, player_text);
      size_t row = (size_t)snprintf(text + used, size - used, "%s\t%s\t%lld\n", bbs, player,
                                    (long long)sqlite3_column_int64(stmt, 2));
      if (row >= size - used) {
        valid = false;
        break;
      }
      used += row;
    }
    if (step != SQLITE_DONE && step != SQLITE_ROW) valid = false;
  } else {
    valid = false;
  }
  sqlite3_finalize(stmt);
  return valid;
}

// One leaderboard query for mode and the replacement of its cache file.
static bool cache(const char *url, const char *game, const char *mode, const char *directory) {
  char query[kUrlBytes];
  if ((size_t)snprintf(query, sizeof query, "%s/v1/leaderboard?game=%s&mode=%s", url, game, mode) >= sizeof query)
    return false;
  char *reply = http(query, nullptr, nullptr);
  if (!reply) return false;
  char text[kLeaderboardTextBytes];
  bool valid = leaderboard_text(reply, game, mode, text, sizeof text);
  free(reply);
  if (!valid) return false;

  char path[kPathBytes];
  if ((size_t)snprintf(path, sizeof path, "%s/interbbs-%s.tsv", directory, mode) >= sizeof path) return false;
  return atomic_text(path, text, 0, 0644);
}

// Opens the sync cursor database and reads the delivered offset.
static int64_t cursor_open(const char *state) {
  if (sqlite3_open(state, &cursor_db) != SQLITE_OK) sync_fail(nullptr);
  sqlite3_busy_timeout(cursor_db, 10000);
  if (sqlite3_exec(cursor_db, kCursorCreate, nullptr, nullptr, nullptr) != SQLITE_OK) sync_fail(nullptr);
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v2(cursor_db, kCursorRead, -1, &stmt, nullptr) != SQLITE_OK) sync_fail(stmt);
  if (sqlite3_step(stmt) != SQLITE_ROW || sqlite3_column_type(stmt, 0) != SQLITE_INTEGER) sync_fail(stmt);
  int64_t offset = sqlite3_column_int64(stmt, 0);
  if (offset < 0) sync_fail(stmt);
  sqlite3_finalize(stmt);
  return offset;
}

static void cursor_advance(int64_t offset) {
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v2(cursor_db, kCursorWrite, -1, &stmt, nullptr) != SQLITE_OK) sync_fail(stmt);
  sqlite3_bind_int64(stmt, 1, offset);
  if (sqlite3_step(stmt) != SQLITE_DONE) sync_fail(stmt);
  sqlite3_finalize(stmt);
}

// Opens the outbox at offset, which must be 0 or follow a line feed; nothing
// when there is no outbox yet and nothing was delivered.
static FILE *outbox_open(const char *path, int64_t offset) {
  FILE *file = fopen(path, "rb");
  if (!file) {
    if (errno == ENOENT && offset == 0) return nullptr;
    sync_fail(nullptr);
  }
  struct stat st;
  if (fstat(fileno(file), &st) != 0 || st.st_size < offset) sync_fail(nullptr);
  if (offset > 0) {
    if (fseeko(file, offset - 1, SEEK_SET) != 0 || getc(file) != '\n') sync_fail(nullptr);
  }
  return file;
}

// Sends one validated line as a signed score upload; true when the hub took it.
static bool upload(const char *url, const char *game, const char *bbs, const char *secret, const char *line,
                   size_t length, int64_t offset) {
  char player[kMaxPlayerBytes + 1], mode[6];
  long score;
  if (!outbox_line_valid(line, game, player, mode, &score)) return false;
  char id[65], score_text[16], timestamp[24];
  event_id(bbs, offset, line, length, id);
  snprintf(score_text, sizeof score_text, "%ld", score);
  snprintf(timestamp, sizeof timestamp, "%lld", (long long)time(nullptr));

  char *body = strdup("{}");
  if (!body) die("Out of memory");
  set(&body, "$.game", game, false);
  set(&body, "$.bbs", bbs, false);
  set(&body, "$.player", player, false);
  set(&body, "$.mode", mode, false);
  set(&body, "$.score", score_text, true);
  set(&body, "$.timestamp", timestamp, true);
  set(&body, "$.event_id", id, false);
  char signature[65];
  hmac_hex(secret, body, strlen(body), signature);

  char score_url[kUrlBytes];
  bool delivered = false;
  if ((size_t)snprintf(score_url, sizeof score_url, "%s/v1/score", url) < sizeof score_url) {
    char *reply = http(score_url, body, signature);
    char *ok = reply ? json_query(kJsonExtract, reply, "$.ok") : nullptr;
    delivered = ok && strcmp(ok, "1") == 0;
    free(ok);
    free(reply);
  }
  free(body);
  return delivered;
}

// Takes the sync lock and uploads the pending lines of the outbox, counting
// the delivered ones; false when another sync run holds the lock. A lock
// left by a run that was killed on this host is taken over.
static bool upload_pending(const char *url, const char *game, const char *bbs, const char *secret,
                           const char *outbox, const char *state, size_t *count) {
  if ((size_t)snprintf(sync_lock, sizeof sync_lock, "%s.lock", state) >= sizeof sync_lock)
    die("Cannot acquire sync lock");
  lock_result taken = lock_dir_take(sync_lock, 0700);
  if (taken == lock_busy) return false;
  if (taken == lock_error) die("Cannot acquire sync lock");
  sync_lock_held = true;
  atexit(release_sync_lock);

  int64_t offset = cursor_open(state);
  FILE *file = outbox_open(outbox, offset);
  if (!file) return true;
  char line[kMaxLineBytes + 1];
  size_t length;
  int got;
  while ((got = read_outbox_line(file, line, &length)) > 0) {
    if (!upload(url, game, bbs, secret, line, length, offset)) sync_fail(nullptr);
    offset += (int64_t)length;
    cursor_advance(offset);
    ++*count;
  }
  fclose(file);
  if (got < 0) sync_fail(nullptr);
  return true;
}

void synchronize(bool test) {
  char *credential = read_json(kCredentialPath, false);
  char *url = required(credential, "$.url");
  char *game = required(credential, "$.game");
  char *bbs = required(credential, "$.bbs");
  char *secret = required(credential, "$.secret");
  char *outbox = json_query(kJsonExtract, credential, "$.outbox");
  char *state = json_query(kJsonExtract, credential, "$.state");
  char *insecure = json_query(kJsonExtract, credential, "$.allow_insecure_http");
  if (!outbox) outbox = strdup(kDefaultOutbox);
  if (!state) state = strdup(kDefaultState);
  if (!outbox || !state) die("Out of memory");
  bool insecure_ok = insecure && strcmp(insecure, "1") == 0;
  free(insecure);
  free(credential);

  if (strlen(secret) < kMinSecret || strcmp(game, kGameId) != 0) die("Invalid sync configuration");
  if (!url_allowed(url, insecure_ok)) die("Remote HTTP requires explicit saved permission");

  // A fresh game directory has no data directory until a caller has played.
  char directory[kPathBytes];
  directory_of(outbox, directory);
  parent_make(outbox);
  if (!test) parent_make(state);

  size_t count = 0;
  if (!test && !upload_pending(url, game, bbs, secret, outbox, state, &count)) {
    puts("Another sync worker is active; skipped.");
  } else {
    if (!cache(url, game, "story", directory) || !cache(url, game, "daily", directory)) sync_fail(nullptr);
    sqlite3_close(cursor_db);
    cursor_db = nullptr;
    release_sync_lock();
    printf("Uploaded %zu event(s); refreshed Story and Daily leaderboards.\n", count);
  }
  free(url);
  free(game);
  free(bbs);
  free(secret);
  free(outbox);
  free(state);
}
