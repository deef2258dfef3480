#include "TFileLock.h"

#include <sys/file.h>

#include <cerrno>

bool LockBytes(int fd, short type, off_t start, off_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    int r;
    do {
        r = ::fcntl(fd, F_OFD_SETLK, &lock);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

struct flock LockHolder(int fd, off_t start, off_t length) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) lock.l_type = F_UNLCK;
    return lock;
}

bool TryLockFile(int fd, int operation) {
    int r;
    do {
        r = ::flock(fd, operation | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}
