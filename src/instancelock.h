// SPDX-License-Identifier: LGPL-3.0-or-later
// Tells a marker left behind by a copy that died from the marker of a copy that runs.
#pragma once

#include <QString>

class QSharedMemory;

// An advisory lock that the running copy holds for its whole life. The kernel lets go of it
// when the process ends, however it ends, so a start that gets it knows no copy runs.
class InstanceLock
{
public:
    enum State {
        Held, // no other copy runs
        Busy, // another copy runs (or is deciding right now)
        Unavailable, // the lock file cannot be used: no knowledge either way
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // Takes the lock on `path` without waiting; creates the file, readable by every account,
    // if it is missing.
    State acquire(const QString &path);

private:
    int fd = -1;
};

// The lock file of the marker under `nativeKey` (QSharedMemory::nativeKey()): beside Qt's
// own key file, in the same temporary directory.
QString instanceLockPath(const QString &nativeKey);

// Attaches `marker` or creates it, 1 byte, both ReadWrite. While `lock` is held, a segment
// that nobody but this process is attached to is a leftover of a copy that died: it is
// removed and made anew. False: another copy, or some other process, holds the marker.
bool claimInstanceMarker(QSharedMemory &marker, InstanceLock::State lock);
