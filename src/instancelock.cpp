// SPDX-License-Identifier: LGPL-3.0-or-later
// One running copy of the tool at a time: the marker segment under the key "Tool", and the
// lock that tells a marker left behind by a copy that died from the marker of a copy that runs.
#include "instancelock.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Whether this process is the only one attached to the marker it has just attached.
// Qt's System V segment sits under ftok(key file, 'Q'); anything unexpected counts as "no".
bool onlyAttachment(const QSharedMemory &marker)
{
    const key_t key = ::ftok(QFile::encodeName(marker.nativeKey()).constData(), 'Q');
    if (key == -1)
        return false;
    const int id = ::shmget(key, 0, 0);
    struct shmid_ds status = {};
    if (id == -1 || ::shmctl(id, IPC_STAT, &status) == -1)
        return false;
    return status.shm_nattch == 1;
}

QString errorText(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

} // namespace

InstanceLock::~InstanceLock()
{
    if (fd != -1)
        ::close(fd);
}

InstanceLock::State InstanceLock::acquire(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // Opened for reading only: that is enough for flock, and it works on a file that another
    // account created. Created with O_EXCL, never through O_CREAT on someone else's file,
    // which the kernel refuses in a sticky directory such as /tmp (protected_regular).
    // O_NONBLOCK: a named pipe put at the name would otherwise hold open() for good.
    bool creating = false;
    for (int attempt = 0; fd == -1 && attempt < 3; ++attempt) {
        creating = false;
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd == -1 && errno == ENOENT) {
            creating = true;
            fd = ::open(name.constData(),
                        O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
            // The umask must not keep other accounts out.
            if (fd != -1)
                ::fchmod(fd, 0644);
        }
        if (fd == -1 && errno != ENOENT && errno != EEXIST)
            break;
    }
    if (fd == -1) {
        error = errno;
        if (error == ELOOP)
            return NotRegular; // a link
        return creating || error == ENOENT || error == ENOTDIR ? NoDirectory : Unavailable;
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fd = -1;
        return NotRegular;
    }

    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result == -1 && errno == EINTR);
    if (result == 0)
        return Held;
    error = errno;
    ::close(fd);
    fd = -1;
    return error == EWOULDBLOCK ? Busy : Unavailable;
}

SingleInstance::SingleInstance()
{
    marker.setKey(QStringLiteral("Tool"));
}

QString SingleInstance::lockPath() const
{
    // Beside Qt's own key file, in the same temporary directory.
    return marker.nativeKey() + QStringLiteral(".lock");
}

SingleInstance::Outcome SingleInstance::claim()
{
    // Qt gives an empty temporary directory for a TMPDIR that does not exist, and the key
    // file would then be looked for in "/". A directory that cannot be written would make
    // every start look refused by a running copy.
    tempDirectory = QDir::tempPath();
    const QByteArray dir = QFile::encodeName(tempDirectory);
    if (tempDirectory.isEmpty() || ::access(dir.constData(), W_OK | X_OK) != 0) {
        tempDirError = tempDirectory.isEmpty() ? ENOENT : errno;
        if (tempDirectory.isEmpty())
            tempDirectory = QFile::decodeName(qgetenv("TMPDIR"));
        lockState = InstanceLock::NoDirectory;
        return Unusable;
    }
    lockState = lock.acquire(lockPath());
    tempDirError = lock.errorNumber();
    if (lockState == InstanceLock::Busy)
        return Running;
    if (lockState != InstanceLock::Held)
        return Unusable;
    if (!marker.attach(QSharedMemory::ReadWrite)) {
        // The segment of a copy of another account that died: that copy is gone (the lock
        // says so), and its segment is not ours to remove. The lock guards alone.
        if (marker.error() == QSharedMemory::PermissionDenied)
            return Claimed;
        if (marker.create(1, QSharedMemory::ReadWrite))
            return Claimed;
        return marker.error() == QSharedMemory::AlreadyExists ? Running : Unusable;
    }
    if (!onlyAttachment(marker)) {
        marker.detach();
        return Running;
    }
    // Left by a copy that died. The last detach removes the segment and Qt's key file.
    marker.detach();
    if (marker.create(1, QSharedMemory::ReadWrite))
        return Claimed;
    return marker.error() == QSharedMemory::AlreadyExists ? Running : Unusable;
}

QString SingleInstance::problem() const
{
    const QString path = lockPath();
    switch (lockState) {
    case InstanceLock::Held:
        return QStringLiteral("cannot create the marker beside %1: %2")
            .arg(path, marker.errorString());
    case InstanceLock::Busy:
        break;
    case InstanceLock::NoDirectory:
        return QStringLiteral("the temporary directory %1 cannot be used (%2); set TMPDIR to a "
                              "directory this account can write")
            .arg(tempDirectory, errorText(tempDirError));
    case InstanceLock::NotRegular:
        return QStringLiteral("%1 is not a regular file; it keeps every copy from starting: "
                              "remove it")
            .arg(path);
    case InstanceLock::Unavailable:
        return QStringLiteral("cannot lock %1: %2").arg(path, errorText(lock.errorNumber()));
    }
    return QString();
}

QString SingleInstance::problemText() const
{
    const QString path = lockPath();
    switch (lockState) {
    case InstanceLock::Busy:
        break;
    case InstanceLock::NoDirectory:
        return QStringLiteral("程序无法启动：临时目录 %1 无法使用（%2）。请把环境变量 TMPDIR "
                              "设为本账户可以写入的目录。")
            .arg(tempDirectory, errorText(tempDirError));
    case InstanceLock::NotRegular:
        return QStringLiteral("程序无法启动：%1 不是普通文件。请删除它后再启动。").arg(path);
    case InstanceLock::Held:
    case InstanceLock::Unavailable:
        return QStringLiteral("程序无法启动：%1").arg(problem());
    }
    return QString();
}
