// SPDX-License-Identifier: LGPL-3.0-or-later
// One running copy of the tool at a time: the marker segment under the key "Tool", and the
// lock that tells a marker left behind by a copy that died from the marker of a copy that runs.
#pragma once

#include <QSharedMemory>
#include <QString>

// An advisory lock that the running copy holds for its whole life. The kernel lets go of it
// when the process ends, however it ends, so a start that gets it knows no copy runs.
class InstanceLock
{
public:
    enum State {
        Held, // no other copy runs
        Busy, // another copy runs (or is deciding right now)
        NoDirectory, // the directory of the lock file cannot be used
        NotRegular, // something other than a regular file stands at the lock file's name
        Unavailable, // the lock file cannot be used for another reason (errorNumber())
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // Takes the lock on `path` without waiting, never blocking in open(); creates the file,
    // readable by every account, if it is missing.
    State acquire(const QString &path);
    // The errno of the failure behind NoDirectory or Unavailable.
    int errorNumber() const { return error; }

private:
    int fd = -1;
    int error = 0;
};

// Claimed by the window, cardtool-cli and the start-up benchmark before anything else.
class SingleInstance
{
public:
    enum Outcome {
        Claimed, // this copy runs
        Running, // another copy runs
        Unusable, // no usable lock: nobody can tell, so nothing starts (problem() says why)
    };

    SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    Outcome claim();

    // After Unusable: what is wrong and where, for standard error.
    QString problem() const;
    // The same for a box of the window.
    QString problemText() const;

private:
    QString lockPath() const;

    // Declared first, so let go of last: while the lock is held, a marker that nobody else is
    // attached to can only be the leftover of a copy that died.
    InstanceLock lock;
    // Marks a running copy by existing; its content is never used.
    QSharedMemory marker;
    InstanceLock::State lockState = InstanceLock::Unavailable;
    QString tempDirectory;
    int tempDirError = 0;
};
