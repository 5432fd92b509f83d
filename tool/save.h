// The one safe save, shared by GOURLO-CONFIG and the door's chat settings
// dialogue: a file is replaced by a temporary file written beside it, made
// durable and renamed over it, so that it always holds either its old or its
// new complete content; the old file can first be kept as a hard link under
// the lowest free numbered backup name.
#pragma once

#include <sys/types.h>

#include <cstddef>

constexpr size_t kPathBytes = 4096;  // every path formed, with its NUL

// Replaces path with text, keeping the old file under "%s.previous.%d" from
// first_backup on (0: no backups), with the new file's mode set to mode.
// Unchanged content is not rewritten; without backups only its mode is set.
bool atomic_text(const char *path, const char *text, int first_backup, mode_t mode);
// Writes text into a new file "%s.tmp.XXXXXX" beside path, with mode whatever
// the file-creation mask, and makes it durable; its name goes to temp. False,
// with nothing left behind, when the name does not fit or a step fails.
bool write_temporary(const char *path, const char *text, mode_t mode, char temp[kPathBytes]);
// Links path under the lowest free "%s.previous.%d" from first up to 9,999.
bool link_backup(const char *path, int first);
// Renames temp over path; removes temp when that fails.
bool rename_over(const char *temp, const char *path);
