// SPDX-License-Identifier: LGPL-3.0-or-later
// The single-instance marker that the real tool holds while it runs.
#pragma once

#include <QFile>
#include <QSharedMemory>
#include <QString>

#include <sys/ipc.h>
#include <sys/shm.h>

inline QString instanceMarkerKey()
{
    return QStringLiteral("Tool");
}

// A killed copy cannot detach, so its segment stays behind with no one attached and would
// refuse the next start. Attaching and detaching removes such a segment, as Qt does when
// the last user detaches; a segment that a running copy holds is left alone.
inline void clearStaleInstanceMarker()
{
    QSharedMemory marker(instanceMarkerKey());
    if (marker.attach(QSharedMemory::ReadOnly))
        marker.detach();
}

// How many processes are attached to the marker segment; -1 when there is none. Looked up
// without attaching, so that the probe never counts as a holder itself: a start that finds
// someone attached refuses. Qt keeps the segment under ftok(key file, 'Q').
inline int instanceMarkerAttachments()
{
    const QSharedMemory marker(instanceMarkerKey());
    const key_t key = ::ftok(QFile::encodeName(marker.nativeKey()).constData(), 'Q');
    const int id = key == -1 ? -1 : ::shmget(key, 0, 0);
    struct shmid_ds status = {};
    if (id == -1 || ::shmctl(id, IPC_STAT, &status) == -1)
        return -1;
    return int(status.shm_nattch);
}
