// The session's footing: the game directory and its "data" directory, the
// settings file read by text search, the numbers of the game's own text
// files, the profile key of a caller identity, and the detached start of the
// hub sync tool.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "game/game.h"

void init_storage(void) {
  char path[2048];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) {
    path[length] = '\0';
    char *slash = strrchr(path, '/');
    if (slash) {
      *slash = '\0';
      if (chdir(path) != 0) return;
      game_dir_ok = 1;
    }
  }
  if (mkdir("data", 0755) == 0 || errno == EEXIST) storage_ok = 1;
}

// gourlo.json is written by GOURLO-CONFIG; the game only looks for two keys in
// its first 4,095 bytes. Sharing is on when the first "enabled" after the
// first "score_sharing" begins with true; the name is the first "bbs_name"
// string anywhere in the file, taken byte for byte.
void load_config(void) {
  FILE *file = fopen("gourlo.json", "r");
  if (!file) return;
  char text[4096];
  size_t length = fread(text, 1, sizeof text - 1, file);
  fclose(file);
  text[length] = '\0';

  const char *sharing = strstr(text, "\"score_sharing\"");
  const char *enabled = sharing ? strstr(sharing, "\"enabled\"") : nullptr;
  const char *colon = enabled ? strchr(enabled, ':') : nullptr;
  if (colon) {
    const char *value = colon + 1;
    while (*value == '\t' || *value == '\n' || *value == '\r' || *value == ' ') value++;
    interbbs_enabled = strncmp(value, "true", 4) == 0;
  }

  const char *key = strstr(text, "\"bbs_name\"");
  colon = key ? strchr(key + strlen("\"bbs_name\""), ':') : nullptr;
  const char *open_quote = colon ? strchr(colon, '"') : nullptr;
  const char *close_quote = open_quote ? strchr(open_quote + 1, '"') : nullptr;
  if (close_quote) {
    size_t name_length = (size_t)(close_quote - open_quote - 1);
    if (name_length >= 1 && name_length < sizeof bbs_name) {
      memcpy(bbs_name, open_quote + 1, name_length);
      bbs_name[name_length] = '\0';
    }
  }
}

bool scan_int(const char **text, int *value) {
  char *end = nullptr;
  long long number = strtoll(*text, &end, 10);
  if (end == *text) return false;
  *value = (int)std::clamp<long long>(number, INT_MIN, INT_MAX);
  *text = end;
  return true;
}

uint64_t profile_key(const char *identity) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char *byte = (const unsigned char *)identity; *byte; byte++) {
    hash ^= *byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

void profile_path_set(const char *identity) {
  snprintf(profile_path, sizeof profile_path, "data/profile-%016llx.tsv",
           (unsigned long long)profile_key(identity));
}

// The tool runs in a grandchild in its own session, so it outlives the door
// and the door waits only for the middle child. It is started only from the
// game directory: elsewhere "./GOURLO-CONFIG" would be whatever program
// stands in the directory the BBS started the door in. The chat worker thread may be
// running, so between fork and exec only async-signal-safe calls are made;
// the grandchild keeps none of the door's descriptors but 0 to 2, which point
// at /dev/null, so the tool can never hold the caller's connection open.
void interbbs_sync_background(void) {
  if (!interbbs_enabled || !game_dir_ok) return;
  int credentials = open("hub/sync.json", O_RDONLY | O_CLOEXEC);
  if (credentials < 0) return;
  close(credentials);

  static char program[] = "./GOURLO-CONFIG";
  static char name[] = "GOURLO-CONFIG";
  static char option[] = "--sync";
  char *const argv[] = {name, option, nullptr};
  long open_max = sysconf(_SC_OPEN_MAX);
  int last_fd = open_max > 0 && open_max < 65536 ? (int)open_max : 65536;

  pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    if (setsid() < 0) _exit(127);
    pid_t grandchild = fork();
    if (grandchild < 0) _exit(127);
    if (grandchild > 0) _exit(0);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, STDIN_FILENO);
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
    }
    if (close_range(3, ~0U, 0) != 0)
      for (int fd = 3; fd < last_fd; fd++) close(fd);
    execv(program, argv);
    _exit(127);
  }
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}
