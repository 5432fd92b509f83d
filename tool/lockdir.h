// Lock directories shared by the door program and GOURLO-CONFIG: making the
// directory takes the lock, removing it releases it. Every lock holds the
// file "owner", which says who holds it, from the instant it exists, so that
// a lock left by a process that was killed can be taken over: only when that
// process ran on this host and runs no more. A lock of a living process, of
// another host, or whose owner cannot be read is never taken.
#pragma once

#include <sys/types.h>

enum lock_result {
  lock_taken,  // this process holds the lock now
  lock_busy,   // another process holds it (or is just taking it)
  lock_error,  // the directory could not be made for another reason
};

// One attempt at the lock directory, made with mode when it is free; a
// directory whose owner has died on this host is taken over. The taker also
// removes what killed processes left beside the lock while making or
// releasing it. One attempt at a time in a process.
lock_result lock_dir_take(const char *path, mode_t mode);
// Removes the lock directory that this process holds, with what it holds.
void lock_dir_release(const char *path);
