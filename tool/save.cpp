// The one safe save of both programs: atomic_text for every file that
// GOURLO-CONFIG replaces, and its steps (the temporary file, the numbered
// backup link, the rename) that the chat settings dialogue takes in its own
// order. Nothing here stops the program; every step reports to its caller.
#include "tool/save.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool link_backup(const char *path, int first) {
  char name[kPathBytes];
  for (int number = first;; number++) {
    if (number >= kBackupEnd) return false;
    if ((size_t)snprintf(name, sizeof name, "%s.previous.%d", path, number) >= sizeof name) return false;
    if (link(path, name) == 0) return true;
    if (errno != EEXIST) break;
  }
  struct stat st;
  return lstat(name, &st) == 0;
}

bool write_temporary(const char *path, const char *text, mode_t mode, char temp[kPathBytes]) {
  if ((size_t)snprintf(temp, kPathBytes, "%s.tmp.XXXXXX", path) >= kPathBytes) return false;
  int fd = mkstemp(temp);
  if (fd < 0) return false;
  FILE *file = fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : nullptr;
  if (!file) {
    close(fd);
    unlink(temp);
    return false;
  }
  size_t length = strlen(text);
  bool written = fwrite(text, 1, length, file) == length;
  written = fflush(file) == 0 && written;
  written = fsync(fileno(file)) == 0 && written;
  written = fclose(file) == 0 && written;
  if (!written) unlink(temp);
  return written;
}

bool rename_over(const char *temp, const char *path) {
  if (rename(temp, path) == 0) return true;
  unlink(temp);
  return false;
}

bool atomic_text(const char *path, const char *text, int first_backup, mode_t mode) {
  struct stat st;
  if (lstat(path, &st) == 0) {
    bool readable;
    bool same = same_content(path, text, &readable);
    if (!readable) return false;
    if (same) return first_backup != 0 || chmod(path, mode) == 0;
  }
  char temp[kPathBytes];
  if (!write_temporary(path, text, mode, temp)) return false;
  if (first_backup != 0 && lstat(path, &st) == 0 && !link_backup(path, first_backup)) {
    unlink(temp);
    return false;
  }
  return rename_over(temp, path);
}
