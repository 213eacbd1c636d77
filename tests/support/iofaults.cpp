// SPDX-License-Identifier: LGPL-3.0-or-later
// Definitions in the executable come first in the dynamic lookup, so these wrappers catch
// the calls that Qt and FreeImage make; each forwards to the next definition (libc's, or a
// sanitizer's in front of it) and, when armed, fails from the chosen one on instead.
#include "iofaults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Shared by every wrapper and by the iofaults functions. `armed` is read without the mutex on the
// fast path; the other fields are read and written only under the mutex. `failFrom` counts calls
// from 1, and 0 means the calls are only recorded.
struct State
{
    std::recursive_mutex mutex;
    std::atomic<bool> armed{false};
    std::string dir; // with a trailing slash
    int failFrom = 0;
    int count = 0;
    QStringList calls;
    QString failed;
};

// Never destroyed: threads may still write while the process ends.
State &state()
{
    // Leaked on purpose of the code's rule above: no destructor runs at exit while other threads
    // may still call the wrappers.
    static State *s = new State;
    return *s;
}

// Set while a wrapper does its own bookkeeping, so that nothing it calls is counted.
thread_local bool inWrapper = false;

template <typename F>
F next(const char *name)
{
    // RTLD_NEXT finds the definition that comes after this executable's, so each wrapper can reach
    // the one it hides.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

std::string pathOfFd(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    // readlink adds no terminating NUL, so the string is built from the returned length. On
    // failure the result is an empty path, which below() never matches.
    const ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, size_t(n)) : std::string();
}

// "/proc/self/fd/N" (how Qt names an unnamed temporary file) stands for the file behind N.
std::string resolve(const char *path)
{
    if (!path)
        return std::string();
    static const char kFdDir[] = "/proc/self/fd/";
    // For example "/proc/self/fd/7" becomes the path of the file open on descriptor 7.
    if (std::strncmp(path, kFdDir, sizeof kFdDir - 1) == 0)
        return pathOfFd(std::atoi(path + sizeof kFdDir - 1));
    return path;
}

// A path as the kernel takes it relative to `dirFd` (AT_FDCWD: the working directory).
std::string resolveAt(int dirFd, const char *path)
{
    // An absolute path ignores `dirFd`, as the kernel does.
    if (!path || path[0] == '/')
        return resolve(path);
    std::string base;
    if (dirFd == AT_FDCWD) {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd))
            base = cwd;
    } else {
        base = pathOfFd(dirFd);
    }
    // When the base cannot be found, the bare relative path is used as it is.
    if (base.empty())
        return path;
    // "." stands for the directory itself. For example, openat(fd of /tmp/x, ".", O_TMPFILE) gives
    // "/tmp/x", which below() counts.
    return std::strcmp(path, ".") == 0 ? base : base + '/' + path;
}

class Call
{
public:
    // Counts the call when it touches the armed directory; fail() then says whether to fail it.
    Call(const char *what, const std::string &path, const std::string &other = std::string(),
         long long bytes = -1)
    {
        State &s = state();
        // When disarmed, or when called from inside another wrapper's bookkeeping, the constructor
        // returns early with m_fail false, so the call goes through untouched.
        if (inWrapper || !s.armed.load())
            return;
        // Set before the lock and the QString work, so that any wrapped call these make on this
        // thread is neither counted nor failed.
        inWrapper = true;
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        // A rename or link counts when either of its two paths lies inside the directory.
        const bool inside = below(path) || below(other);
        if (inside) {
            QString entry = QString::fromLatin1(what) + QLatin1Char(' ') + relative(path);
            if (!other.empty())
                entry += QLatin1Char(' ') + relative(other);
            if (bytes >= 0)
                entry += QLatin1Char(' ') + QString::number(bytes);
            s.calls << entry;
            // A disk that broke stays broken: every later call fails too.
            if (++s.count >= s.failFrom && s.failFrom > 0) {
                if (s.failed.isEmpty())
                    s.failed = entry;
                m_fail = true;
            }
        }
        inWrapper = false;
    }

    bool fail() const { return m_fail; }

private:
    // The directory itself counts too: an unnamed temporary file is opened on it.
    static bool below(const std::string &path)
    {
        // With dir "/tmp/x/": "/tmp/x/a.ini" matches by prefix, "/tmp/x" matches as the directory
        // itself, and "/tmp/xy" matches neither. The substr relies on arm() having added the
        // trailing slash.
        const std::string &dir = state().dir;
        return !path.empty()
            && (path.compare(0, dir.size(), dir) == 0 || path == dir.substr(0, dir.size() - 1));
    }

    static QString relative(const std::string &path)
    {
        // "/tmp/x/configTool.ini" is logged as "configTool.ini"; the directory itself keeps its
        // full path.
        const std::string &dir = state().dir;
        if (path.compare(0, dir.size(), dir) == 0)
            return QString::fromStdString(path.substr(dir.size()));
        return QString::fromStdString(path);
    }

    bool m_fail = false;
};

bool wantsWrite(int flags)
{
    // Only opens that can write, create or truncate are counted; a plain read-only open never
    // fails.
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
}

mode_t modeArgument(int flags, va_list args)
{
    // The mode argument is only present with O_CREAT or O_TMPFILE, so it is read only then.
    // O_TMPFILE includes the directory flag's bits, so the whole mask is compared. A mode_t
    // arrives promoted to int.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

int failWith(int error)
{
    // Reports failure the way a system call does: errno set, -1 returned.
    errno = error;
    return -1;
}

template <typename Open>
int openFile(const char *name, Open realOpen, int dirFd, const char *path, int flags, mode_t mode)
{
    // Through open, only absolute paths are checked; a relative path passes uncounted. ENOSPC
    // makes it look like a full disk.
    if (wantsWrite(flags) && path && path[0] == '/') {
        Call call(name, path);
        if (call.fail())
            return failWith(ENOSPC);
    }
    (void)dirFd;
    return realOpen(path, flags, mode);
}

} // namespace

namespace iofaults {

void arm(const QString &dir, int failFrom)
{
    State &s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // A trailing slash is added so that below() matches whole path components only.
    s.dir = dir.toStdString();
    if (s.dir.empty() || s.dir.back() != '/')
        s.dir += '/';
    s.failFrom = failFrom;
    s.count = 0;
    s.calls.clear();
    s.failed.clear();
    // Set last, after the count and log are cleared, so no call is counted against the previous
    // arming's state.
    s.armed = true;
}

void disarm()
{
    // The log and the failed entry are kept, so a test can still read them after disarming.
    state().armed = false;
}

QStringList calls()
{
    State &s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return s.calls;
}

QString failedCall()
{
    State &s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return s.failed;
}

} // namespace iofaults

extern "C" {

int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    // Resolved once per wrapper, on its first call.
    static const auto real = next<int (*)(const char *, int, ...)>("open");
    // The mode is always forwarded; the kernel ignores it without O_CREAT or O_TMPFILE.
    return openFile(
        "open", [](const char *p, int f, mode_t m) { return real(p, f, m); }, AT_FDCWD, path, flags,
        mode);
}

int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    static const auto real = next<int (*)(const char *, int, ...)>("open64");
    // Logged under "open" too, so a test's expected entries do not depend on which variant was
    // called.
    return openFile(
        "open", [](const char *p, int f, mode_t m) { return real(p, f, m); }, AT_FDCWD, path, flags,
        mode);
}

int openat(int dirFd, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    static const auto real = next<int (*)(int, const char *, int, ...)>("openat");
    if (wantsWrite(flags)) {
        // Unlike open, a relative path here is resolved against `dirFd` before the check.
        Call call("open", resolveAt(dirFd, path));
        if (call.fail())
            return failWith(ENOSPC);
    }
    return real(dirFd, path, flags, mode);
}

int openat64(int dirFd, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    static const auto real = next<int (*)(int, const char *, int, ...)>("openat64");
    if (wantsWrite(flags)) {
        Call call("open", resolveAt(dirFd, path));
        if (call.fail())
            return failWith(ENOSPC);
    }
    return real(dirFd, path, flags, mode);
}

ssize_t write(int fd, const void *buffer, size_t count)
{
    static const auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
    // The armed check comes first, so that writes made while disarmed cost no readlink.
    if (state().armed.load() && !inWrapper) {
        // The byte count is logged, giving entries such as "write configTool.ini 512".
        Call call("write", pathOfFd(fd), std::string(), (long long)count);
        if (call.fail())
            return failWith(ENOSPC);
    }
    return real(fd, buffer, count);
}

ssize_t pwrite64(int fd, const void *buffer, size_t count, off64_t offset)
{
    static const auto real = next<ssize_t (*)(int, const void *, size_t, off64_t)>("pwrite64");
    if (state().armed.load() && !inWrapper) {
        Call call("write", pathOfFd(fd), std::string(), (long long)count);
        if (call.fail())
            return failWith(ENOSPC);
    }
    return real(fd, buffer, count, offset);
}

ssize_t writev(int fd, const struct iovec *vector, int count)
{
    static const auto real = next<ssize_t (*)(int, const struct iovec *, int)>("writev");
    if (state().armed.load() && !inWrapper) {
        // No byte count is logged here, only the path.
        Call call("writev", pathOfFd(fd));
        if (call.fail())
            return failWith(ENOSPC);
    }
    return real(fd, vector, count);
}

int ftruncate64(int fd, off64_t length)
{
    static const auto real = next<int (*)(int, off64_t)>("ftruncate64");
    if (state().armed.load() && !inWrapper) {
        Call call("ftruncate", pathOfFd(fd), std::string(), (long long)length);
        if (call.fail())
            return failWith(ENOSPC);
    }
    return real(fd, length);
}

int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    if (state().armed.load() && !inWrapper) {
        Call call("fsync", pathOfFd(fd));
        // A failed flush reports EIO rather than ENOSPC.
        if (call.fail())
            return failWith(EIO);
    }
    return real(fd);
}

int fdatasync(int fd)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    if (state().armed.load() && !inWrapper) {
        Call call("fdatasync", pathOfFd(fd));
        if (call.fail())
            return failWith(EIO);
    }
    return real(fd);
}

int close(int fd)
{
    static const auto real = next<int (*)(int)>("close");
    if (state().armed.load() && !inWrapper) {
        Call call("close", pathOfFd(fd));
        if (call.fail()) {
            // As on Linux: the descriptor is gone even when close reports an error.
            real(fd);
            return failWith(EIO);
        }
    }
    return real(fd);
}

int rename(const char *from, const char *to)
{
    static const auto real = next<int (*)(const char *, const char *)>("rename");
    if (state().armed.load() && !inWrapper) {
        // Both paths are logged relative to the directory, such as "rename a.tmp configTool.ini".
        Call call("rename", resolve(from), resolve(to));
        if (call.fail())
            return failWith(EIO);
    }
    return real(from, to);
}

int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    static const auto real = next<int (*)(int, const char *, int, const char *)>("renameat");
    if (state().armed.load() && !inWrapper) {
        Call call("rename", resolveAt(fromDir, from), resolveAt(toDir, to));
        if (call.fail())
            return failWith(EIO);
    }
    return real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags)
{
    static const auto real =
        next<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
    if (state().armed.load() && !inWrapper) {
        Call call("rename", resolveAt(fromDir, from), resolveAt(toDir, to));
        if (call.fail())
            return failWith(EIO);
    }
    return real(fromDir, from, toDir, to, flags);
}

int linkat(int fromDir, const char *from, int toDir, const char *to, int flags)
{
    static const auto real = next<int (*)(int, const char *, int, const char *, int)>("linkat");
    if (state().armed.load() && !inWrapper) {
        // A `from` of "/proc/self/fd/N" resolves to the file behind N, so linking an unnamed
        // temporary file into the directory is counted.
        Call call("link", resolveAt(fromDir, from), resolveAt(toDir, to));
        if (call.fail())
            return failWith(EIO);
    }
    return real(fromDir, from, toDir, to, flags);
}

} // extern "C"
