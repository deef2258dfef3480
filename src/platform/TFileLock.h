// Locks on files: open file description locks on byte ranges (a run's folder lock and its shard
// marks) and whole-file locks (a journal, a job file being read). None waits: a lock another holds
// is reported at once, and the caller decides whether to try again.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

// Takes a lock of type F_RDLCK or F_WRLCK (or F_UNLCK: releases) on the bytes start..start+length
// (length 0: to the end) of an open file. False when another holds a lock in the way (errno says).
bool LockBytes(int fd, short type, off_t start, off_t length);

// The first lock another holds that a write lock on the range would meet (l_type F_UNLCK: none).
// Only looks: takes no lock.
struct flock LockHolder(int fd, off_t start, off_t length);

// Takes a whole-file lock (flock: LOCK_SH or LOCK_EX) without waiting. False when another holds a
// lock in the way, or locking failed (errno says: EWOULDBLOCK for a lock held).
bool TryLockFile(int fd, int operation);
