// Lock directories that say who holds them, and the take-over of one whose
// holder was killed. The holder's line in "owner" is its process id, its host
// name and the start time of the process (clock ticks after boot, field 22 of
// /proc/PID/stat), so that a process id used again by a later process is not
// mistaken for the holder.
#include "tool/lockdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct lock_owner;
static bool process_facts(long pid, char *state, unsigned long long *start);
static bool owner_self(char *line, size_t size);
static bool owner_read(const char *path, char *line, size_t size);
static bool owner_parse(const char *line, lock_owner *owner);
static bool owner_dead(const lock_owner &owner);
static bool owner_write(const char *path, int flags);

// ---- The owner file: "pid host start\n" ----
static const char kOwnerFormat[] = "%ld %s %llu\n";
static const char kOwnerName[] = "owner";
constexpr size_t kOwnerBytes = 320;  // the longest line with its NUL
constexpr size_t kHostBytes = 256;
constexpr size_t kLockPathBytes = 4096;

// The fields of /proc/PID/stat after the command name, which ends with the
// last ")": the state comes first (field 3), the start time is field 22.
constexpr int kStartField = 22 - 3;

// A late taker may add and remove its claim while the holder releases the
// lock, so the release tries again while the directory is not empty.
constexpr int kReleaseAttempts = 20;

struct lock_owner {
  long pid;
  char host[kHostBytes];
  unsigned long long start;
};

lock_result lock_dir_take(const char *path, mode_t mode) {
  if (mkdir(path, mode) == 0) {
    // A lock whose owner could not be written still excludes; it only
    // cannot be taken over.
    owner_write(path, O_CREAT | O_EXCL);
    return lock_taken;
  }
  if (errno != EEXIST) return lock_error;

  char line[kOwnerBytes];
  lock_owner owner;
  if (!owner_read(path, line, sizeof line) || !owner_parse(line, &owner) || !owner_dead(owner)) return lock_busy;
  // Only one process at a time can make the claim named after the dead owner
  // in this directory. The owner is read again after it: the directory may
  // have been taken over, or released and made anew, since it was first
  // read. The claim goes once the new owner is written, so a late claim
  // finds that owner and gives up.
  char claim[kLockPathBytes];
  if ((size_t)snprintf(claim, sizeof claim, "%s/claim-%ld-%llu", path, owner.pid, owner.start) >= sizeof claim)
    return lock_busy;
  int fd = open(claim, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return lock_busy;
  close(fd);
  char again[kOwnerBytes];
  if (!owner_read(path, again, sizeof again) || strcmp(again, line) != 0) {
    unlink(claim);
    return lock_busy;
  }
  owner_write(path, O_TRUNC);
  unlink(claim);
  return lock_taken;
}

void lock_dir_release(const char *path) {
  char owner[kLockPathBytes];
  if ((size_t)snprintf(owner, sizeof owner, "%s/%s", path, kOwnerName) >= sizeof owner) return;
  for (int attempt = 0; attempt < kReleaseAttempts; attempt++) {
    unlink(owner);
    if (rmdir(path) == 0 || (errno != ENOTEMPTY && errno != EEXIST)) return;
    // A claim left by a taker that was killed: everything inside goes.
    DIR *dir = opendir(path);
    if (!dir) return;
    while (const dirent *entry = readdir(dir))
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) unlinkat(dirfd(dir), entry->d_name, 0);
    closedir(dir);
  }
}

// The state letter and the start time of a process; false when they cannot
// be read.
static bool process_facts(long pid, char *state, unsigned long long *start) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  FILE *file = fopen(path, "re");
  if (!file) return false;
  char stat[1024];
  size_t got = fread(stat, 1, sizeof stat - 1, file);
  fclose(file);
  stat[got] = '\0';
  char *field = strrchr(stat, ')');
  if (!field || sscanf(field + 1, " %c", state) != 1) return false;
  field++;
  for (int skip = 0; skip < kStartField; skip++) {
    field += strspn(field, " ");
    field += strcspn(field, " ");
  }
  char *end = nullptr;
  errno = 0;
  *start = strtoull(field, &end, 10);
  return end != field && errno == 0;
}

// This process's owner line.
static bool owner_self(char *line, size_t size) {
  char host[kHostBytes] = "";
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0' || strpbrk(host, " \t\n")) return false;
  char state = 0;
  unsigned long long start = 0;
  if (!process_facts((long)getpid(), &state, &start)) start = 0;
  return (size_t)snprintf(line, size, kOwnerFormat, (long)getpid(), host, start) < size;
}

// The owner line of a lock directory, whole (with its line feed).
static bool owner_read(const char *path, char *line, size_t size) {
  char name[kLockPathBytes];
  if ((size_t)snprintf(name, sizeof name, "%s/%s", path, kOwnerName) >= sizeof name) return false;
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t got = read(fd, line, size - 1);
  close(fd);
  if (got <= 0) return false;
  line[got] = '\0';
  return line[got - 1] == '\n' && strchr(line, '\n') == line + got - 1;
}

static bool owner_parse(const char *line, lock_owner *owner) {
  char tail = 0;
  return sscanf(line, "%ld %255s %llu%c", &owner->pid, owner->host, &owner->start, &tail) == 4 && tail == '\n' &&
         owner->pid > 0 && owner->pid < INT_MAX;
}

// Whether the owner was a process of this host that runs no more: its
// process id is free, left to a zombie not yet reaped, or taken by a process
// that started at another time.
static bool owner_dead(const lock_owner &owner) {
  char host[kHostBytes] = "";
  if (gethostname(host, sizeof host - 1) != 0 || strcmp(host, owner.host) != 0) return false;
  if (kill((pid_t)owner.pid, 0) != 0 && errno == ESRCH) return true;
  char state = 0;
  unsigned long long start = 0;
  if (!process_facts(owner.pid, &state, &start)) return false;
  return state == 'Z' || state == 'X' || (owner.start != 0 && start != owner.start);
}

// Writes this process's owner line into the lock directory's owner file,
// opened with the extra flags, in one write.
static bool owner_write(const char *path, int flags) {
  char line[kOwnerBytes], name[kLockPathBytes];
  if (!owner_self(line, sizeof line)) return false;
  if ((size_t)snprintf(name, sizeof name, "%s/%s", path, kOwnerName) >= sizeof name) return false;
  int fd = open(name, O_WRONLY | O_CLOEXEC | flags, 0644);
  if (fd < 0) return false;
  size_t length = strlen(line);
  bool written = write(fd, line, length) == (ssize_t)length;
  return close(fd) == 0 && written;
}
