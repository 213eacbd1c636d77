// SPDX-License-Identifier: LGPL-3.0-or-later
// Tells a marker left behind by a copy that died from the marker of a copy that runs.
#include "instancelock.h"

#include <QFile>
#include <QSharedMemory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
    for (int attempt = 0; fd == -1 && attempt < 3; ++attempt) {
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd == -1 && errno == ENOENT) {
            fd = ::open(name.constData(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        0644);
            // The umask must not keep other accounts out.
            if (fd != -1)
                ::fchmod(fd, 0644);
        }
        if (fd == -1 && errno != ENOENT && errno != EEXIST)
            break;
    }
    if (fd == -1)
        return Unavailable;

    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result == -1 && errno == EINTR);
    if (result == 0)
        return Held;
    const bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    fd = -1;
    return busy ? Busy : Unavailable;
}

QString instanceLockPath(const QString &nativeKey)
{
    return nativeKey + QStringLiteral(".lock");
}

bool claimInstanceMarker(QSharedMemory &marker, InstanceLock::State lock)
{
    if (lock == InstanceLock::Busy)
        return false;
    if (!marker.attach(QSharedMemory::ReadWrite))
        return marker.create(1, QSharedMemory::ReadWrite);
    if (lock != InstanceLock::Held || !onlyAttachment(marker))
        return false;
    // Left by a copy that died. The last detach removes the segment and Qt's key file.
    marker.detach();
    return marker.create(1, QSharedMemory::ReadWrite);
}
