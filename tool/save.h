// The one safe save, shared by GOURLO-CONFIG and the door's chat settings
// dialogue: a file is replaced by a temporary file written beside it, made
// durable and renamed over it, so that it always holds either its old or its
// new complete content; the old file can first be kept as a hard link under
// the lowest free numbered backup name.
#pragma once

#include <sys/types.h>

#include <cstddef>

constexpr size_t kPathBytes = 4096;  // every path formed, with its NUL

// A temporary file "%s.tmp.XXXXXX" beside a target. It can be made before the
// new content is known, so that a caller learns that the save can be done
// before it does anything it cannot undo (asking the hub for a secret).
struct save_slot {
  char temp[kPathBytes];
  int fd;  // open until the text is written; -1 when no file is open
};

// Replaces path with text, keeping the old file under "%s.previous.%d" from
// first_backup on (0: no backups), with the new file's mode set to mode.
// Unchanged content is not rewritten; without backups only its mode is set.
bool atomic_text(const char *path, const char *text, int first_backup, mode_t mode);
// atomic_text with a slot made beforehand by slot_open (or none open, fd -1).
bool atomic_text_in(save_slot *slot, const char *path, const char *text, int first_backup, mode_t mode);
// Makes the temporary file beside path, with mode whatever the file-creation
// mask, and keeps it open. False, with nothing left behind, when the name
// does not fit or a step fails.
bool slot_open(save_slot *slot, const char *path, mode_t mode);
// Writes text into the open slot and makes it durable; the slot is closed
// either way, and its file removed when a step fails.
bool slot_fill(save_slot *slot, const char *text);
// Closes and removes a slot that is still open.
void slot_discard(save_slot *slot);
// Links path, when it exists, under the lowest free "%s.previous.%d" from
// first_backup on (0: no backup) and renames the filled slot over it. The
// slot's file stays when a step fails: the caller removes it or keeps it.
bool slot_commit(const save_slot *slot, const char *path, int first_backup, mode_t mode);

// ---- Temporary files left by a save whose process was killed ----
// Calls take(name, context) for each "%s.tmp.XXXXXX" beside path, in name
// order, until it returns true; true when one did.
bool leftovers_each(const char *path, bool (*take)(const char *name, void *context), void *context);
// Removes every "%s.tmp.XXXXXX" beside path.
void leftovers_remove(const char *path);
