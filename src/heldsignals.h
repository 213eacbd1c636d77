// SPDX-License-Identifier: LGPL-3.0-or-later
// Work that must not be cut short (a firmware upload, a template store) holds the signals
// that would otherwise end the process, and says afterwards which one came.
#pragma once

#include <QString>

// While it exists, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2 and SIGALRM are noted
// instead of ending the process, and SIGPIPE is ignored (a reader that went away ends
// nothing). The old dispositions come back when it goes; a signal noted meanwhile is not
// raised again: the caller ends the process itself.
class HeldSignals
{
public:
    HeldSignals();
    ~HeldSignals();
    HeldSignals(const HeldSignals &) = delete;
    HeldSignals &operator=(const HeldSignals &) = delete;

    // The first signal that came, or 0.
    int received() const;
    // "SIGTERM" and the like.
    static QString name(int signo);
};
