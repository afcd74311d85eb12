/* A stand-in for a power cut, preloaded into a program under test (LD_PRELOAD). It watches the
 * program's changes to the file system at the C library's boundary: writes to regular files,
 * fsync, renames, links, removals and permission changes. Each is passed on unchanged; then
 *   KELRA_KILL_AFTER=N   kills the program with SIGKILL right after its Nth change, having
 *                        written what that change was to the file KELRA_KILL_MARK;
 *   KELRA_TRACE=FILE     appends one line per change to FILE ("rename <from> <to>").
 *   KELRA_HOLD_AT=TEXT   holds the thread that first changes, or opens for reading, a path
 *                        containing TEXT: the path goes to the file KELRA_HOLD_MARK, and the
 *                        thread goes on once the file KELRA_HOLD_RELEASE exists. A test then
 *                        acts while the program is known to be at that point (mid-scan,
 *                        mid-unpack).
 * Only the program named by KELRA_KILL_PROGRAM (its file name) is watched, so the programs it
 * starts can be watched or left alone. Written in C: glibc declares these functions noexcept
 * for C++, which a C++ definition could not match. */
#define _GNU_SOURCE
/* It defines open and open64 (and the like) itself, each under its own name: a 32-bit build's
 * 64-bit offsets would make the headers rename the first to the second. */
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

enum { kLine = 8400 };

static int g_ready;
static int g_watched;
static long g_killAfter;
static const char* g_mark;
static const char* g_trace;
static atomic_long g_count;
static const char* g_holdAt;
static const char* g_holdMark;
static const char* g_holdRelease;
static atomic_int g_held;

static void setUp(void)
{
    if (__atomic_load_n(&g_ready, __ATOMIC_ACQUIRE))
        return;
    const char* program = getenv("KELRA_KILL_PROGRAM");
    g_watched = program && strcmp(program, program_invocation_short_name) == 0;
    const char* n = getenv("KELRA_KILL_AFTER");
    g_killAfter = n ? atol(n) : 0;
    g_mark = getenv("KELRA_KILL_MARK");
    g_trace = getenv("KELRA_TRACE");
    g_holdAt = getenv("KELRA_HOLD_AT");
    g_holdMark = getenv("KELRA_HOLD_MARK");
    g_holdRelease = getenv("KELRA_HOLD_RELEASE");
    __atomic_store_n(&g_ready, 1, __ATOMIC_RELEASE);
}

/* With the system calls themselves, so the library's own output is never one of the changes. */
static void appendLine(const char* file, const char* line)
{
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                                0644);
    if (fd < 0)
        return;
    syscall(SYS_write, fd, line, strlen(line));
    syscall(SYS_close, fd);
}

static void pathOf(int fd, char* out, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, out, size - 1);
    if (n > 0)
        out[n] = '\0';
    else
        snprintf(out, size, "fd%d", fd);
}

static void pathAt(int dir, const char* path, char* out, size_t size)
{
    if (path[0] == '/' || dir == AT_FDCWD) {
        snprintf(out, size, "%s", path);
        return;
    }
    char folder[4096];
    pathOf(dir, folder, sizeof folder);
    snprintf(out, size, "%s/%s", folder, path);
}

static int isRegularFile(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

static void holdAt(const char* path)
{
    if (!g_holdAt || !g_holdMark || !g_holdRelease || !strstr(path, g_holdAt))
        return;
    if (atomic_exchange(&g_held, 1))
        return;
    char line[kLine];
    snprintf(line, sizeof line, "%s\n", path);
    appendLine(g_holdMark, line);
    const struct timespec pause = {0, 20 * 1000 * 1000};
    while (syscall(SYS_faccessat, AT_FDCWD, g_holdRelease, F_OK) != 0)
        syscall(SYS_nanosleep, &pause, NULL);
}

static void changed(const char* op, const char* a, const char* b)
{
    holdAt(a);
    char line[kLine];
    snprintf(line, sizeof line, "%s %s%s%s\n", op, a, b ? " " : "", b ? b : "");
    const long n = atomic_fetch_add(&g_count, 1) + 1;
    if (g_trace)
        appendLine(g_trace, line);
    if (g_killAfter > 0 && n == g_killAfter) {
        if (g_mark) {
            char marked[kLine + 32];
            snprintf(marked, sizeof marked, "%ld %s", n, line);
            appendLine(g_mark, marked);
        }
        syscall(SYS_kill, getpid(), SIGKILL);
    }
}

static int watched(void)
{
    setUp();
    return g_watched;
}

static void changedFd(const char* op, int fd)
{
    char path[4096];
    pathOf(fd, path, sizeof path);
    changed(op, path, NULL);
}

static void changedAt(const char* op, int dirA, const char* a, int dirB, const char* b)
{
    char first[4096];
    char second[4096];
    pathAt(dirA, a, first, sizeof first);
    if (b)
        pathAt(dirB, b, second, sizeof second);
    changed(op, first, b ? second : NULL);
}

#define NEXT(name) \
    static __typeof__(name)* next; \
    if (!next) \
        next = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

/* Opens for reading only matter to a hold. */
static int openFor(int (*next)(const char*, int, ...), const char* path, int flags, va_list ap)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE))
        mode = va_arg(ap, mode_t);
    if ((flags & O_ACCMODE) == O_RDONLY && watched())
        holdAt(path);
    return next(path, flags, mode);
}

int open(const char* path, int flags, ...)
{
    NEXT(open);
    va_list ap;
    va_start(ap, flags);
    const int rc = openFor(next, path, flags, ap);
    va_end(ap);
    return rc;
}

int open64(const char* path, int flags, ...)
{
    NEXT(open64);
    va_list ap;
    va_start(ap, flags);
    const int rc = openFor(next, path, flags, ap);
    va_end(ap);
    return rc;
}

ssize_t write(int fd, const void* buffer, size_t count)
{
    NEXT(write);
    const ssize_t rc = next(fd, buffer, count);
    const int saved = errno;
    if (rc > 0 && watched() && isRegularFile(fd))
        changedFd("write", fd);
    errno = saved;
    return rc;
}

ssize_t writev(int fd, const struct iovec* iov, int count)
{
    NEXT(writev);
    const ssize_t rc = next(fd, iov, count);
    const int saved = errno;
    if (rc > 0 && watched() && isRegularFile(fd))
        changedFd("write", fd);
    errno = saved;
    return rc;
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset)
{
    NEXT(pwrite64);
    const ssize_t rc = next(fd, buffer, count, offset);
    const int saved = errno;
    if (rc > 0 && watched() && isRegularFile(fd))
        changedFd("write", fd);
    errno = saved;
    return rc;
}

int fsync(int fd)
{
    NEXT(fsync);
    const int rc = next(fd);
    if (rc == 0 && watched())
        changedFd("fsync", fd);
    return rc;
}

int fdatasync(int fd)
{
    NEXT(fdatasync);
    const int rc = next(fd);
    if (rc == 0 && watched())
        changedFd("fsync", fd);
    return rc;
}

int rename(const char* from, const char* to)
{
    NEXT(rename);
    const int rc = next(from, to);
    if (rc == 0 && watched())
        changedAt("rename", AT_FDCWD, from, AT_FDCWD, to);
    return rc;
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    NEXT(renameat);
    const int rc = next(fromDir, from, toDir, to);
    if (rc == 0 && watched())
        changedAt("rename", fromDir, from, toDir, to);
    return rc;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags)
{
    NEXT(renameat2);
    const int rc = next(fromDir, from, toDir, to, flags);
    if (rc == 0 && watched())
        changedAt("rename", fromDir, from, toDir, to);
    return rc;
}

int link(const char* from, const char* to)
{
    NEXT(link);
    const int rc = next(from, to);
    if (rc == 0 && watched())
        changedAt("link", AT_FDCWD, from, AT_FDCWD, to);
    return rc;
}

int unlink(const char* path)
{
    NEXT(unlink);
    const int rc = next(path);
    if (rc == 0 && watched())
        changedAt("unlink", AT_FDCWD, path, AT_FDCWD, NULL);
    return rc;
}

int unlinkat(int dir, const char* path, int flags)
{
    NEXT(unlinkat);
    const int rc = next(dir, path, flags);
    if (rc == 0 && watched())
        changedAt("unlink", dir, path, AT_FDCWD, NULL);
    return rc;
}

int remove(const char* path)
{
    NEXT(remove);
    const int rc = next(path);
    if (rc == 0 && watched())
        changedAt("unlink", AT_FDCWD, path, AT_FDCWD, NULL);
    return rc;
}

int chmod(const char* path, mode_t mode)
{
    NEXT(chmod);
    const int rc = next(path, mode);
    if (rc == 0 && watched())
        changedAt("chmod", AT_FDCWD, path, AT_FDCWD, NULL);
    return rc;
}

int fchmod(int fd, mode_t mode)
{
    NEXT(fchmod);
    const int rc = next(fd, mode);
    if (rc == 0 && watched())
        changedFd("chmod", fd);
    return rc;
}

int fchmodat(int dir, const char* path, mode_t mode, int flags)
{
    NEXT(fchmodat);
    const int rc = next(dir, path, mode, flags);
    if (rc == 0 && watched())
        changedAt("chmod", dir, path, AT_FDCWD, NULL);
    return rc;
}
