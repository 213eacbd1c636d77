// SPDX-License-Identifier: LGPL-3.0-or-later
// Keeps the machine from suspending, hibernating or shutting down while it is held: a
// logind "block" inhibitor, whose lock is the descriptor that logind hands out.
#pragma once

#include <QString>

class SleepInhibitor
{
public:
    SleepInhibitor() = default;
    ~SleepInhibitor();
    SleepInhibitor(const SleepInhibitor &) = delete;
    SleepInhibitor &operator=(const SleepInhibitor &) = delete;

    // False when nothing is held: no system bus, no logind, or a refusal. `error` says why.
    bool acquire(const QString &who, const QString &why);
    void release();

    bool held() const { return m_fd >= 0; }
    QString error() const { return m_error; }

private:
    int m_fd = -1;
    QString m_error;
};
