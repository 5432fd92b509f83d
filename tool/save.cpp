// The one safe save of both programs: atomic_text for every file that
// GOURLO-CONFIG replaces, and its steps (the temporary file, the numbered
// backup link, the rename) that the chat settings dialogue takes in its own
// order; also the finding and removing of temporary files that a killed save
// left behind. Nothing here stops the program; every step reports to its
// caller.
#include "tool/save.h"

#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

constexpr int kBackupEnd = 10000;  // backups are numbered below this

// True when the file at path holds exactly text.
static bool same_content(const char *path, const char *text, bool *readable) {
  *readable = false;
  FILE *file = fopen(path, "rb");
  if (!file) return false;
  size_t length = strlen(text);
  char *old = (char *)malloc(length + 2);
  if (!old) {
    fclose(file);
    return false;
  }
  *readable = true;
  size_t got = fread(old, 1, length + 1, file);
  bool same = !ferror(file) && got == length && memcmp(old, text, length) == 0;
  free(old);
  fclose(file);
  return same;
}

// Links path under the lowest free "%s.previous.%d" from first up to 9,999,
// and gives the backup mode.
static bool link_backup(const char *path, int first, mode_t mode) {
  char name[kPathBytes];
  for (int number = first;; number++) {
    if (number >= kBackupEnd) return false;
    if ((size_t)snprintf(name, sizeof name, "%s.previous.%d", path, number) >= sizeof name) return false;
    // The backup keeps what the file kept (a hub secret), so it gets the new
    // file's mode, not whatever mode the old one was given by hand.
    if (link(path, name) == 0) {
      struct stat st;
      return lstat(name, &st) == 0 && (!S_ISREG(st.st_mode) || chmod(name, mode) == 0);
    }
    if (errno != EEXIST) break;
  }
  struct stat st;
  return lstat(name, &st) == 0;
}

bool slot_open(save_slot *slot, const char *path, mode_t mode) {
  slot->fd = -1;
  if ((size_t)snprintf(slot->temp, sizeof slot->temp, "%s.tmp.XXXXXX", path) >= sizeof slot->temp) return false;
  int fd = mkostemp(slot->temp, O_CLOEXEC);
  if (fd < 0) return false;
  if (fchmod(fd, mode) != 0) {
    close(fd);
    unlink(slot->temp);
    return false;
  }
  slot->fd = fd;
  return true;
}

bool slot_fill(save_slot *slot, const char *text) {
  assert(slot->fd >= 0);
  FILE *file = fdopen(slot->fd, "wb");
  if (!file) {
    slot_discard(slot);
    return false;
  }
  slot->fd = -1;
  size_t length = strlen(text);
  bool written = fwrite(text, 1, length, file) == length;
  written = fflush(file) == 0 && written;
  written = fsync(fileno(file)) == 0 && written;
  written = fclose(file) == 0 && written;
  if (!written) unlink(slot->temp);
  return written;
}

void slot_discard(save_slot *slot) {
  if (slot->fd < 0) return;
  close(slot->fd);
  slot->fd = -1;
  unlink(slot->temp);
}

bool slot_commit(const save_slot *slot, const char *path, int first_backup, mode_t mode) {
  struct stat st;
  if (first_backup != 0 && lstat(path, &st) == 0 && !link_backup(path, first_backup, mode)) return false;
  return rename(slot->temp, path) == 0;
}

bool atomic_text(const char *path, const char *text, int first_backup, mode_t mode) {
  save_slot slot;
  slot.fd = -1;
  return atomic_text_in(&slot, path, text, first_backup, mode);
}

bool atomic_text_in(save_slot *slot, const char *path, const char *text, int first_backup, mode_t mode) {
  struct stat st;
  if (lstat(path, &st) == 0) {
    bool readable;
    bool same = same_content(path, text, &readable);
    if (!readable || same) slot_discard(slot);
    if (!readable) return false;
    if (same) return first_backup != 0 || chmod(path, mode) == 0;
  }
  if (slot->fd < 0 && !slot_open(slot, path, mode)) return false;
  if (!slot_fill(slot, text)) return false;
  if (slot_commit(slot, path, first_backup, mode)) return true;
  unlink(slot->temp);
  return false;
}

// The pattern of the temporary files beside path; false when it does not fit.
static bool leftover_pattern(const char *path, char pattern[kPathBytes]) {
  return (size_t)snprintf(pattern, kPathBytes, "%s.tmp.??????", path) < kPathBytes;
}

bool leftovers_each(const char *path, bool (*take)(const char *name, void *context), void *context) {
  char pattern[kPathBytes];
  glob_t found;
  if (!leftover_pattern(path, pattern) || glob(pattern, 0, nullptr, &found) != 0) return false;
  bool taken = false;
  for (size_t i = 0; i < found.gl_pathc && !taken; i++) taken = take(found.gl_pathv[i], context);
  globfree(&found);
  return taken;
}

void leftovers_remove(const char *path) {
  leftovers_each(
      path,
      [](const char *name, void *) {
        unlink(name);
        return false;
      },
      nullptr);
}
