// The lobby chat client's session: the chat settings read at start, the
// worker thread that keeps exchanging signed JSON messages with the hub, the
// exchange with what its reply brings, the curl request that carries every
// chat-side hub request, and the ring of received lines. The worker never
// calls the door runtime; all it shares with the main thread sits in `chat`
// under chat.guard, which is never held while a request runs.
#include "chat/chat.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "chat/chat_json.h"
#include "chat/chat_session.h"
#include "door/ODPlat.h"
#include "door/od.h"
#include "tool/hub_url.h"
#include "tool/sha256.h"

extern char **environ;

static bool write_all(int fd, const char *text);
static bool run_curl(const char *url, const char *body_path, int output_fd, const char *signature, char *reply,
                     size_t size);
static int reply_count(const cj_json *reply, const char *key);
static void take_lines(const cj_json *reply);
static void mark_offline(void);
static void end_pending_request(void);
static bool read_reply(int fd, char *reply, size_t size);

chat_session chat;

// ---- The chat exchange request: POST "%s/v1/chat" under the chat base URL ----
// The body is compact JSON: the common members, then for a message its
// event and text, then the closing brace.
static const char chat_path_format[] = "%s/v1/chat";
static const char body_format[] =
    "{\"bbs\":\"%s\",\"game\":\"%s\",\"session\":\"%s\",\"op\":\"%s\",\"seq\":%lld,\"timestamp\":%lld,"
    "\"player\":\"%s\",\"caller\":\"%s\",\"location\":\"%s\",\"cursor\":%lld";
static const char message_format[] = ",\"event\":\"%s\",\"text\":\"%s\"";
constexpr int body_size = 2048;  // the longest body, a message with every text escaped, takes under 900
constexpr int url_size = 1024;

// ---- curl: the fixed options, and the temporary files ----
// "-q" stays first so that no configuration file of the user is read. The
// reply comes on curl's standard output, a pipe that is read no further than
// the reply buffer: "--max-filesize" stops only a reply that announces its
// length. The answer's status code goes to standard error, the output file.
static const char *const curl_options[] = {
    "curl", "-q", "--fail", "--silent",
    "--max-time", "4", "--connect-timeout", "2", "--max-filesize", "32768",
    "--proto", "=https",
};
static const char body_template[] = "/tmp/zulmar-chat-in-XXXXXX";
static const char output_template[] = "/tmp/zulmar-chat-error-XXXXXX";

// ---- The request under way: its files and its curl ----
// The process may end while the worker's last exchange runs, since nothing
// waits for the worker. An exit handler then ends that curl and removes the
// request's files, and no request starts afterwards.
static pthread_mutex_t pending_guard = PTHREAD_MUTEX_INITIALIZER;
static int requests_closed;
static char pending_files[2][sizeof output_template];
static pid_t pending_child;  // unreaped while set, so its id is never another's
static bool exit_handler_set;

// ---- The worker's rhythm, in passes of 100 ms ----
constexpr int counter_start = 100;  // also the idle poll: about every 10 s outside the room
constexpr int counter_busy = 19;    // in the room, or with a message waiting: about every 2 s
constexpr long pass_nanoseconds = 100000000L;

void zulmar_chat_start(const char *player, const char *caller_identity, const char *game) {
  char text[chat_settings_limit];
  cj_json settings;
  if (!read_file(chat_settings_path, text, sizeof text) || !cj_parse(&settings, text)) return;
  char enabled[16];
  if (!cj_get(&settings, "enabled", enabled, sizeof enabled)) return;
  if (strcmp(enabled, "true") != 0 && strcmp(enabled, "1") != 0) return;
  if (!cj_get(&settings, "bbs", chat.bbs, sizeof chat.bbs)) return;
  if (!cj_get(&settings, "secret", chat.secret, sizeof chat.secret)) return;
  if (strlen(chat.secret) < chat_secret_minimum) return;
  if (!cj_get(&settings, "url", chat.url, sizeof chat.url) || strncmp(chat.url, "https://", 8) != 0) return;
  if (!random_id(chat.session)) return;

  chat.display_width = chat_text_width(od_control.screen_width);
  plain(player, chat.handle, sizeof chat.handle);
  if (!chat.handle[0]) snprintf(chat.handle, sizeof chat.handle, "Player");
  const char *hashed = caller_identity ? caller_identity : player;
  sha_hex(hashed, strlen(hashed), chat.caller_hash);
  snprintf(chat.game_id, sizeof chat.game_id, "%s", game);

  if (!exit_handler_set) exit_handler_set = atexit(end_pending_request) == 0;
  if (pthread_create(&chat.thread, nullptr, worker, nullptr) != 0) return;
  chat.running = 1;
  chat.active = 1;
}

int zulmar_chat_enabled(void) { return chat.active; }

void zulmar_chat_stop(void) {
  if (!chat.running) return;
  pthread_mutex_lock(&chat.guard);
  chat.stopping = 1;
  pthread_mutex_unlock(&chat.guard);
  pthread_detach(chat.thread);
  chat.running = 0;
  chat.active = 0;
}

int chat_text_width(int screen_width) {
  if (screen_width <= 40) return 79;
  if (screen_width > 101) return 100;
  return screen_width - 1;
}

void plain(const char *source, char *dest, size_t size) {
  assert(size > 0);
  size_t length = 0;
  for (const char *at = source; *at && length + 1 < size; at++) {
    if (at[0] == '|' && at[1] >= '0' && at[1] <= '9' && at[2] >= '0' && at[2] <= '9') {
      at += 2;
      continue;
    }
    unsigned char byte = (unsigned char)*at;
    if (byte >= 0x20 && byte <= 0x7E && byte != '`') dest[length++] = (char)byte;
  }
  dest[length] = '\0';
}

bool read_file(const char *path, char *buffer, size_t size) {
  assert(size > 0);
  FILE *file = ODFileOpenRegular(path, "rb");
  if (!file) return false;
  size_t length = fread(buffer, 1, size - 1, file);
  bool whole = !ferror(file) && feof(file);
  fclose(file);
  buffer[length] = '\0';
  return whole;
}

bool random_id(char out[chat_id_size]) {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char bytes[16];
  ssize_t got = read(fd, bytes, sizeof bytes);
  close(fd);
  if (got != (ssize_t)sizeof bytes) return false;
  for (size_t i = 0; i < sizeof bytes; i++) snprintf(out + 2 * i, 3, "%02x", bytes[i]);
  return true;
}

bool escape_text(const char *text, char *out, size_t size) {
  size_t length = 0;
  for (const unsigned char *at = (const unsigned char *)text; *at; at++) {
    if (*at < 0x20 || *at > 0x7E || *at == '`') return false;
    bool quoted = *at == '"' || *at == '\\';
    if (length + quoted + 2 > size) return false;
    if (quoted) out[length++] = '\\';
    out[length++] = (char)*at;
  }
  if (length + 1 > size) return false;
  out[length] = '\0';
  return true;
}

void add_line(const char *text) {
  char kept[chat_line_size];
  int length = 0;
  for (const unsigned char *at = (const unsigned char *)text; *at && length < chat_line_size - 1; at++)
    if (*at >= 0x20 && *at <= 0x7E && *at != '`') kept[length++] = (char)*at;
  int width = chat.display_width;
  assert(width > 0 && width < chat_line_size);
  int start = 0;
  do {
    int piece = length - start < width ? length - start : width;
    char *line;
    if (chat.line_count < chat_ring_lines) {
      line = chat.lines[chat.line_count++];
    } else {
      memmove(chat.lines[0], chat.lines[1], sizeof chat.lines[0] * (chat_ring_lines - 1));
      line = chat.lines[chat_ring_lines - 1];
    }
    memcpy(line, kept + start, (size_t)piece);
    line[piece] = '\0';
    start += piece;
  } while (start < length);
  chat.generation++;
}

bool exchange(const char *op, int room, const chat_entry *entry) {
  char bbs[2 * chat_bbs_size], player[2 * chat_handle_size];
  if (!escape_text(chat.bbs, bbs, sizeof bbs) || !escape_text(chat.handle, player, sizeof player)) return false;
  chat.sequence++;
  char body[body_size];
  int length = snprintf(body, sizeof body, body_format, bbs, chat.game_id, chat.session, op,
                        (long long)chat.sequence, (long long)time(nullptr), player, chat.caller_hash,
                        room ? "chat" : "playing", (long long)chat.cursor);
  if (entry) {
    char text[2 * chat_text_limit + 1];
    if (!escape_text(entry->text, text, sizeof text)) return false;
    length += snprintf(body + length, sizeof body - (size_t)length, message_format, entry->event, text);
  }
  length += snprintf(body + length, sizeof body - (size_t)length, "}");
  assert(length < body_size);

  char signature[65];
  hmac_hex(chat.secret, body, (size_t)length, signature);
  char url[url_size];
  snprintf(url, sizeof url, chat_path_format, chat.url);
  char reply[chat_reply_limit];
  cj_json parsed;
  if (!request(url, body, signature, reply, sizeof reply) || !cj_parse(&parsed, reply)) return false;
  if (strcmp(op, "leave") == 0) return true;

  pthread_mutex_lock(&chat.guard);
  take_reply(&parsed);
  pthread_mutex_unlock(&chat.guard);
  return true;
}

void take_reply(const cj_json *reply) {
  chat.online = 1;
  chat.players = reply_count(reply, "players");
  chat.bbses = reply_count(reply, "bbses");
  chat.chatting = reply_count(reply, "chatting");
  chat.generation++;
  chat.cursor = cj_number(reply, "cursor");
  take_lines(reply);
}

// One of the hub's counts: a number beyond int shows as the nearest limit
// instead of wrapping round to some other count.
static int reply_count(const cj_json *reply, const char *key) {
  return (int)std::clamp<int64_t>(cj_number(reply, key), INT_MIN, INT_MAX);
}

// Each element of the reply's first "lines" member, when that is an array,
// becomes ring lines: a string unescaped, anything else as its JSON text. An
// element too long for a ring line or with a "\u" escape outside 1..127 is
// skipped. The caller holds chat.guard.
static void take_lines(const cj_json *reply) {
  int lines = cj_member(reply, "lines");
  if (lines < 0 || reply->tokens[lines].type != '[') return;
  for (int element = lines + 1; element < reply->tokens[lines].next; element = reply->tokens[element].next) {
    char text[chat_line_size];
    if (cj_token_text(reply, element, text, sizeof text)) add_line(text);
  }
}

bool request(const char *url, const char *body, const char *signature, char *reply, size_t size) {
  assert(size > 0);
  char body_path[sizeof body_template], output_path[sizeof output_template];
  memcpy(body_path, body_template, sizeof body_path);
  memcpy(output_path, output_template, sizeof output_path);
  char *paths[2] = {body_path, output_path};
  int fds[2] = {-1, -1};
  pthread_mutex_lock(&pending_guard);
  // Close-on-exec, so that no other child of the door (the background sync)
  // picks one up on the way.
  for (int i = 0; i < 2 && !requests_closed && (i == 0 || fds[i - 1] >= 0); i++) {
    fds[i] = mkostemp(paths[i], O_CLOEXEC);
    if (fds[i] >= 0) snprintf(pending_files[i], sizeof pending_files[i], "%s", paths[i]);
  }
  pthread_mutex_unlock(&pending_guard);
  int body_fd = fds[0], output_fd = fds[1];

  bool done = output_fd >= 0;
  if (body_fd >= 0) {
    done = done && write_all(body_fd, body);
    done = close(body_fd) == 0 && done;
  }
  done = done && run_curl(url, body_path, output_fd, signature, reply, size);
  // curl's standard error holds the answer's status code alone (quiet
  // otherwise): a redirect or any answer outside 2xx is no reply.
  char status[8];
  ssize_t status_length = done ? pread(output_fd, status, sizeof status, 0) : -1;
  done = done && status_length > 0 && answered_2xx(status, (size_t)status_length);
  if (output_fd >= 0) close(output_fd);

  pthread_mutex_lock(&pending_guard);
  for (int i = 0; i < 2; i++)
    if (fds[i] >= 0) {
      unlink(paths[i]);
      pending_files[i][0] = '\0';
    }
  pthread_mutex_unlock(&pending_guard);
  return done;
}

// At exit: ends the curl of a request still under way, removes its files,
// and lets no request start afterwards.
static void end_pending_request(void) {
  pthread_mutex_lock(&pending_guard);
  requests_closed = 1;
  if (pending_child > 0) {
    kill(pending_child, SIGKILL);
    siginfo_t info;
    while (waitid(P_PID, (id_t)pending_child, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
  }
  for (char *path : pending_files)
    if (path[0]) unlink(path);
  pthread_mutex_unlock(&pending_guard);
}

static bool write_all(int fd, const char *text) {
  size_t left = strlen(text);
  while (left > 0) {
    ssize_t written = write(fd, text, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text += written;
    left -= (size_t)written;
  }
  return true;
}

// Runs curl on the request, reads its reply into reply (size bytes with the
// NUL) and waits for it: true only when it ended normally with status 0 and
// the reply did not fill size - 1 bytes. A reply that does is not read any
// further and curl is ended at once. Its standard output is the reply pipe,
// its standard error goes to output_fd, its standard input is /dev/null,
// and it keeps no other descriptor of the door, so it never holds the
// caller's connection.
static bool run_curl(const char *url, const char *body_path, int output_fd, const char *signature, char *reply,
                     size_t size) {
  char signature_header[128], body_argument[sizeof body_template + 1];
  snprintf(signature_header, sizeof signature_header, "X-Zulmar-Signature: %s", signature ? signature : "");
  snprintf(body_argument, sizeof body_argument, "@%s", body_path);
  const char *argv[24];
  int n = 0;
  for (const char *option : curl_options) argv[n++] = option;
  argv[n++] = "--header";
  argv[n++] = "Content-Type: application/json";
  argv[n++] = "--header";
  argv[n++] = signature_header;
  argv[n++] = "--data-binary";
  argv[n++] = body_argument;
  argv[n++] = "--write-out";
  argv[n++] = kCurlStatusToStderr;
  argv[n++] = url;
  argv[n] = nullptr;
  assert(n < (int)(sizeof argv / sizeof argv[0]));

  int reply_pipe[2];
  if (pipe2(reply_pipe, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  bool made = posix_spawn_file_actions_init(&actions) == 0;
  bool ready = made && posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
               posix_spawn_file_actions_adddup2(&actions, reply_pipe[1], STDOUT_FILENO) == 0 &&
               posix_spawn_file_actions_adddup2(&actions, output_fd, STDERR_FILENO) == 0 &&
               posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0;
  pid_t child = 0;
  pthread_mutex_lock(&pending_guard);
  bool started = ready && !requests_closed &&
                 posix_spawnp(&child, "curl", &actions, nullptr, (char *const *)argv, environ) == 0;
  if (started) pending_child = child;
  pthread_mutex_unlock(&pending_guard);
  if (made) posix_spawn_file_actions_destroy(&actions);
  close(reply_pipe[1]);
  bool whole = started && read_reply(reply_pipe[0], reply, size);
  close(reply_pipe[0]);
  if (!started) return false;
  if (!whole) kill(child, SIGKILL);  // still unreaped, so the id is still curl's
  // Waits for the end without reaping first: until the record is cleared,
  // the exit handler may still signal this id.
  siginfo_t info;
  while (waitid(P_PID, (id_t)child, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  pthread_mutex_lock(&pending_guard);
  pending_child = 0;
  pthread_mutex_unlock(&pending_guard);
  int status;
  pid_t waited;
  do waited = waitpid(child, &status, 0);
  while (waited < 0 && errno == EINTR);
  return waited == child && status == 0 && whole;
}

// Reads the reply from the pipe until its end, into at most size - 1 bytes
// and a NUL: false on a read error or when the reply fills them.
static bool read_reply(int fd, char *reply, size_t size) {
  size_t got = 0;
  bool whole = false;
  while (got < size - 1) {
    ssize_t n = read(fd, reply + got, size - 1 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      whole = n == 0;
      break;
    }
    got += (size_t)n;
  }
  reply[got] = '\0';
  return whole;
}

void *worker(void *) {
  int previous_room = -1;  // unknown: the first pass counts as a change
  int counter = counter_start;
  for (;;) {
    chat_entry head;
    pthread_mutex_lock(&chat.guard);
    int stopping = chat.stopping, queued = chat.queued, room = chat.in_chat;
    if (queued > 0) head = chat.queue[0];
    pthread_mutex_unlock(&chat.guard);
    if (stopping) break;

    bool changed = room != previous_room;
    bool exchanged = false;
    if (queued > 0) {
      if (changed || counter > counter_busy) {
        exchanged = true;
        if (exchange("message", room, &head)) {
          pthread_mutex_lock(&chat.guard);
          memmove(&chat.queue[0], &chat.queue[1], sizeof chat.queue[0] * (size_t)(chat.queued - 1));
          chat.queued--;
          pthread_mutex_unlock(&chat.guard);
        } else {
          mark_offline();
        }
      }
    } else if (changed || (room && counter > counter_busy) || (!room && counter == counter_start)) {
      exchanged = true;
      if (!exchange("poll", room, nullptr)) mark_offline();
    }
    counter = exchanged ? 1 : counter + 1;
    previous_room = room;
    struct timespec pause = {0, pass_nanoseconds};
    nanosleep(&pause, nullptr);
  }
  exchange("leave", 0, nullptr);
  return nullptr;
}

// A failed exchange: the screens show the hub as unavailable.
static void mark_offline(void) {
  pthread_mutex_lock(&chat.guard);
  chat.online = 0;
  chat.generation++;
  pthread_mutex_unlock(&chat.guard);
}
