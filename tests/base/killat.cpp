// Preloaded into a program to kill it at one system call on one file: the
// KILLAT_N-th call of pwrite, write, ftruncate, fsync or fdatasync on the file
// KILLAT_FILE, before the call (KILLAT_WHEN=before) or right after it (after).
// How a test shows what a kill at any moment of a rewrite leaves behind.
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

extern "C" {

static long calls;

static int onTarget(int fd)
{
    const char *path = getenv("KILLAT_FILE");
    struct stat a, b;
    if (!path || fstat(fd, &a) != 0 || stat(path, &b) != 0)
        return 0;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

static int due(int fd)
{
    const char *n = getenv("KILLAT_N");
    return n && onTarget(fd) && ++calls == atol(n);
}

static int before(void)
{
    const char *when = getenv("KILLAT_WHEN");
    return !when || strcmp(when, "after") != 0;
}

#define AROUND(call)                          \
    int kill_ = due(fd);                      \
    if (kill_ && before())                    \
        raise(SIGKILL);                       \
    __typeof__(call) result_ = call;          \
    if (kill_)                                \
        raise(SIGKILL);                       \
    return result_;

ssize_t pwrite(int fd, const void *buf, size_t n, off_t offset)
{
    static ssize_t (*real)(int, const void *, size_t, off_t);
    if (!real)
        real = (ssize_t(*)(int, const void *, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
    AROUND(real(fd, buf, n, offset))
}

ssize_t pwrite64(int fd, const void *buf, size_t n, off_t offset)
{
    static ssize_t (*real)(int, const void *, size_t, off_t);
    if (!real)
        real = (ssize_t(*)(int, const void *, size_t, off_t))dlsym(RTLD_NEXT, "pwrite64");
    AROUND(real(fd, buf, n, offset))
}

ssize_t write(int fd, const void *buf, size_t n)
{
    static ssize_t (*real)(int, const void *, size_t);
    if (!real)
        real = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    AROUND(real(fd, buf, n))
}

int ftruncate(int fd, off_t length)
{
    static int (*real)(int, off_t);
    if (!real)
        real = (int (*)(int, off_t))dlsym(RTLD_NEXT, "ftruncate");
    AROUND(real(fd, length))
}

int ftruncate64(int fd, off_t length)
{
    static int (*real)(int, off_t);
    if (!real)
        real = (int (*)(int, off_t))dlsym(RTLD_NEXT, "ftruncate64");
    AROUND(real(fd, length))
}

int fsync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    AROUND(real(fd))
}

int fdatasync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    AROUND(real(fd))
}

} // extern "C"
