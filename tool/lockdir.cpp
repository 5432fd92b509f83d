// Lock directories that say who holds them, and the take-over of one whose
// holder was killed. The holder's line in "owner" is its process id, its host
// name and the start time of the process (clock ticks after boot, field 22 of
// /proc/PID/stat), so that a process id used again by a later process is not
// mistaken for the holder.
//
// A lock comes into being whole: its directory is made under a temporary name
// beside it that names its maker ("LOCK.tmp-PID-START-HOST"), the owner is
// written inside, and the directory is moved to the lock's name with
// RENAME_NOREPLACE, which fails while the lock exists (a plain rename would
// replace an empty directory). A release moves the lock back to such a name
// before emptying it. So the lock's name never holds a directory without its
// owner, whenever a process is killed; what a killed process leaves under a
// temporary name is removed by a later taker once its maker runs no more.
//
// A take-over happens under an flock of the dead holder's owner file, which
// the kernel lets go with the process that held it: the taker checks that the
// file is still the lock's owner and renames its own owner file over it, so
// the owner stays one whole line at every instant.
#include "tool/lockdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct lock_owner;
static lock_result lock_make(const char *path, mode_t mode);
static lock_result lock_make_in_place(const char *path, mode_t mode, const char *line);
static lock_result lock_take_over(const char *path);
static bool take_over_held(const char *path, const char *name, int fd);
static void leftovers_remove(const char *path);
static void dir_remove(const char *path);
static bool process_facts(long pid, char *state, unsigned long long *start);
static bool owner_self(lock_owner *self);
static bool owner_line(const lock_owner &owner, char *line, size_t size);
static bool owner_read(int fd, char *line, size_t size);
static bool owner_parse(const char *line, lock_owner *owner);
static bool owner_dead(const lock_owner &owner);
static bool owner_write(const char *path, const char *name, const char *line);
static bool temporary_path(const char *path, const lock_owner &maker, char *temporary, size_t size);
static bool temporary_parse(const char *text, lock_owner *maker);
static bool decimal_read(const char **text, unsigned long long limit, unsigned long long *value);

// ---- The owner file: "pid host start\n" ----
// Read back with white space allowed before each field. A process id is 1 to
// INT_MAX - 1 and a start time fits 64 bits; a line with any other number is
// no owner, and its lock is never taken over.
static const char kOwnerFormat[] = "%ld %s %llu\n";
static const char kOwnerHostFormat[] = " %255s%n";
static const char kWhiteSpace[] = " \t\n\v\f\r";
constexpr unsigned long long kPidLimit = INT_MAX - 1;
static const char kOwnerName[] = "owner";
// A taker's owner file, written beside the dead holder's and renamed over it.
static const char kNewOwnerFormat[] = "owner.new-%ld";
constexpr size_t kOwnerBytes = 320;  // the longest line with its NUL
constexpr size_t kHostBytes = 256;
constexpr size_t kLockPathBytes = 4096;

// ---- The temporary name of a lock being made or released ----
// "LOCK.tmp-PID-START-HOST", after the process that makes or releases it.
static const char kTemporaryFormat[] = "%s.tmp-%ld-%llu-%s";
static const char kTemporaryMark[] = ".tmp-";

// An older gourlo took a lock over by making the file "claim-PID-START",
// named after the dead owner, inside it. Such a lock is left to its claimant.
static const char kClaimFormat[] = "%s/claim-%ld-%llu";

// The fields of /proc/PID/stat after the command name, which ends with the
// last ")": the state comes first (field 3), the start time is field 22.
constexpr int kStartField = 22 - 3;

struct lock_owner {
  long pid;
  char host[kHostBytes];
  unsigned long long start;
};

lock_result lock_dir_take(const char *path, mode_t mode) {
  lock_result result = lock_make(path, mode);
  if (result == lock_busy) result = lock_take_over(path);
  if (result == lock_taken) leftovers_remove(path);
  return result;
}

void lock_dir_release(const char *path) {
  // Moved away first: the lock is gone in one step, and a release cut short
  // leaves a temporary directory for a later taker.
  lock_owner self;
  char moved[kLockPathBytes];
  if (owner_self(&self) && temporary_path(path, self, moved, sizeof moved) && rename(path, moved) == 0) {
    dir_remove(moved);
    return;
  }
  dir_remove(path);
}

// Makes the lock with its owner under the temporary name and moves it into
// place; lock_busy when the lock exists.
static lock_result lock_make(const char *path, mode_t mode) {
  lock_owner self;
  char line[kOwnerBytes], temporary[kLockPathBytes];
  if (!owner_self(&self) || !owner_line(self, line, sizeof line)) return lock_make_in_place(path, mode, nullptr);
  if (!temporary_path(path, self, temporary, sizeof temporary)) return lock_error;
  // While the lock exists an attempt changes nothing beside it.
  struct stat info;
  if (lstat(path, &info) == 0) return lock_busy;
  int made = mkdir(temporary, mode);
  if (made != 0 && errno == EEXIST) {
    // This process's own, from an attempt whose removal failed.
    dir_remove(temporary);
    made = mkdir(temporary, mode);
  }
  // A lock name too long to take the maker after it is made in place.
  if (made != 0 && errno == ENAMETOOLONG) return lock_make_in_place(path, mode, line);
  if (made != 0) return access(path, F_OK) == 0 ? lock_busy : lock_error;
  // A lock whose owner could not be written still excludes; it only cannot
  // be taken over.
  owner_write(temporary, kOwnerName, line);
  if (renameat2(AT_FDCWD, temporary, AT_FDCWD, path, RENAME_NOREPLACE) == 0) return lock_taken;
  int error = errno;
  dir_remove(temporary);
  if (error == EEXIST) return lock_busy;
  // A file system that cannot rename without replacing (NFS among them) gets
  // the lock made in place, the owner written just after.
  if (error == EINVAL || error == ENOSYS) return lock_make_in_place(path, mode, line);
  return lock_error;
}

// Makes the lock directory itself and then writes the owner line, if any.
static lock_result lock_make_in_place(const char *path, mode_t mode, const char *line) {
  if (mkdir(path, mode) != 0) return errno == EEXIST ? lock_busy : lock_error;
  if (line) owner_write(path, kOwnerName, line);
  return lock_taken;
}

// Takes over a lock whose holder has died on this host; lock_busy otherwise.
static lock_result lock_take_over(const char *path) {
  char name[kLockPathBytes];
  if ((size_t)snprintf(name, sizeof name, "%s/%s", path, kOwnerName) >= sizeof name) return lock_busy;
  // Opened for writing where that is allowed, which an flock over NFS needs.
  int fd = open(name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fd = open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return lock_busy;
  bool taken = flock(fd, LOCK_EX | LOCK_NB) == 0 && take_over_held(path, name, fd);
  close(fd);  // lets go of the flock
  return taken ? lock_taken : lock_busy;
}

// The take-over under the flock of the owner file open as fd. Only a taker
// changes the owner of a lock whose holder is dead, and only under this
// flock: when the file is still the lock's owner, the lock is the dead
// holder's and stays so until this process replaces the owner.
static bool take_over_held(const char *path, const char *name, int fd) {
  char line[kOwnerBytes], claim[kLockPathBytes], fresh[32];
  lock_owner owner, self;
  struct stat held, current;
  if (!owner_read(fd, line, sizeof line) || !owner_parse(line, &owner) || !owner_dead(owner)) return false;
  if (fstat(fd, &held) != 0 || stat(name, &current) != 0) return false;
  if (held.st_dev != current.st_dev || held.st_ino != current.st_ino) return false;
  if ((size_t)snprintf(claim, sizeof claim, kClaimFormat, path, owner.pid, owner.start) >= sizeof claim) return false;
  if (access(claim, F_OK) == 0) return false;
  if (!owner_self(&self) || !owner_line(self, line, sizeof line)) return false;
  snprintf(fresh, sizeof fresh, kNewOwnerFormat, (long)getpid());
  char from[kLockPathBytes];
  if ((size_t)snprintf(from, sizeof from, "%s/%s", path, fresh) >= sizeof from) return false;
  if (!owner_write(path, fresh, line)) return false;
  if (rename(from, name) == 0) return true;
  unlink(from);
  return false;
}

// Removes the temporary directories beside the lock that processes of this
// host left when they were killed while making or releasing it; those of
// running processes stay.
static void leftovers_remove(const char *path) {
  char parent[kLockPathBytes] = ".", prefix[kLockPathBytes];
  const char *base = path;
  if (const char *slash = strrchr(path, '/')) {
    snprintf(parent, sizeof parent, "%.*s", slash == path ? 1 : (int)(slash - path), path);
    base = slash + 1;
  }
  if ((size_t)snprintf(prefix, sizeof prefix, "%s%s", base, kTemporaryMark) >= sizeof prefix) return;
  size_t length = strlen(prefix);
  DIR *dir = opendir(parent);
  if (!dir) return;
  while (const dirent *entry = readdir(dir)) {
    lock_owner maker;
    char leftover[kLockPathBytes];
    if (strncmp(entry->d_name, prefix, length) != 0 || !temporary_parse(entry->d_name + length, &maker) ||
        !owner_dead(maker))
      continue;
    if ((size_t)snprintf(leftover, sizeof leftover, "%s/%s", parent, entry->d_name) < sizeof leftover)
      dir_remove(leftover);
  }
  closedir(dir);
}

// Removes a lock directory, or one under a temporary name, with its files.
static void dir_remove(const char *path) {
  if (DIR *dir = opendir(path)) {
    while (const dirent *entry = readdir(dir))
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) unlinkat(dirfd(dir), entry->d_name, 0);
    closedir(dir);
  }
  rmdir(path);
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
  const char *at = field + 1;
  for (int skip = 0; skip < kStartField; skip++) {
    at += strspn(at, " ");
    at += strcspn(at, " ");
  }
  at += strspn(at, " ");
  return decimal_read(&at, ULLONG_MAX, start);
}

// This process as an owner; false when its host name cannot stand in an
// owner line or a file name.
static bool owner_self(lock_owner *self) {
  char host[kHostBytes] = "";
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0' || strpbrk(host, " \t\n/")) return false;
  self->pid = (long)getpid();
  memcpy(self->host, host, sizeof host);
  char state = 0;
  if (!process_facts(self->pid, &state, &self->start)) self->start = 0;
  return true;
}

static bool owner_line(const lock_owner &owner, char *line, size_t size) {
  return (size_t)snprintf(line, size, kOwnerFormat, owner.pid, owner.host, owner.start) < size;
}

// The owner line of an open owner file, whole (with its line feed).
static bool owner_read(int fd, char *line, size_t size) {
  ssize_t got = pread(fd, line, size - 1, 0);
  if (got <= 0) return false;
  line[got] = '\0';
  return line[got - 1] == '\n' && strchr(line, '\n') == line + got - 1;
}

static bool owner_parse(const char *line, lock_owner *owner) {
  const char *at = line + strspn(line, kWhiteSpace);
  unsigned long long pid = 0;
  int used = 0;
  if (!decimal_read(&at, kPidLimit, &pid) || pid == 0) return false;
  if (sscanf(at, kOwnerHostFormat, owner->host, &used) != 1 || used <= 0) return false;
  at += used;
  at += strspn(at, kWhiteSpace);
  if (!decimal_read(&at, ULLONG_MAX, &owner->start) || *at != '\n') return false;
  owner->pid = (long)pid;
  return true;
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

// Writes an owner line into the file name of the directory path, in one
// write; a file left part-written is removed.
static bool owner_write(const char *path, const char *name, const char *line) {
  char file[kLockPathBytes];
  if ((size_t)snprintf(file, sizeof file, "%s/%s", path, name) >= sizeof file) return false;
  int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t length = strlen(line);
  bool written = write(fd, line, length) == (ssize_t)length;
  written = close(fd) == 0 && written;
  if (!written) unlink(file);
  return written;
}

static bool temporary_path(const char *path, const lock_owner &maker, char *temporary, size_t size) {
  return (size_t)snprintf(temporary, size, kTemporaryFormat, path, maker.pid, maker.start, maker.host) < size;
}

// The maker named by what follows ".tmp-" in a temporary name:
// "PID-START-HOST".
static bool temporary_parse(const char *text, lock_owner *maker) {
  unsigned long long pid = 0;
  if (!decimal_read(&text, kPidLimit, &pid) || pid == 0 || *text++ != '-') return false;
  if (!decimal_read(&text, ULLONG_MAX, &maker->start) || *text++ != '-') return false;
  size_t length = strlen(text);
  if (length == 0 || length >= kHostBytes) return false;
  memcpy(maker->host, text, length + 1);
  maker->pid = (long)pid;
  return true;
}

// Reads the decimal digits at *text, without sign or blank, as a number of
// at most limit and moves *text past them; false when no digit is there or
// the number is larger, however long.
static bool decimal_read(const char **text, unsigned long long limit, unsigned long long *value) {
  if (**text < '0' || **text > '9') return false;
  char *end = nullptr;
  errno = 0;
  unsigned long long number = strtoull(*text, &end, 10);
  if (errno != 0 || number > limit) return false;
  *value = number;
  *text = end;
  return true;
}
