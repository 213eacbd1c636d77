// SPDX-License-Identifier: LGPL-3.0-or-later
// Work that must not be cut short (a firmware upload, a template store) holds the signals
// that would otherwise end the process, and says afterwards which one came.
#include "heldsignals.h"

#include <signal.h>

namespace {

const int kHeld[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE};
constexpr size_t kCount = sizeof kHeld / sizeof kHeld[0];

volatile sig_atomic_t firstSignal = 0;
struct sigaction previous[kCount];
bool replaced[kCount];

extern "C" void noteSignal(int signo)
{
    if (firstSignal == 0)
        firstSignal = signo;
}

} // namespace

HeldSignals::HeldSignals()
{
    firstSignal = 0;
    for (size_t i = 0; i < kCount; ++i) {
        replaced[i] = false;
        struct sigaction current = {};
        // A signal ignored from the start (nohup, a background job) stays ignored.
        if (::sigaction(kHeld[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        // A broken pipe only fails the write; the outcome is still told where it can be.
        action.sa_handler = kHeld[i] == SIGPIPE ? SIG_IGN : noteSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        replaced[i] = ::sigaction(kHeld[i], &action, &previous[i]) == 0;
    }
}

HeldSignals::~HeldSignals()
{
    for (size_t i = 0; i < kCount; ++i)
        if (replaced[i])
            ::sigaction(kHeld[i], &previous[i], nullptr);
}

int HeldSignals::received() const
{
    return firstSignal;
}

QString HeldSignals::name(int signo)
{
    switch (signo) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    case SIGQUIT:
        return QStringLiteral("SIGQUIT");
    case SIGUSR1:
        return QStringLiteral("SIGUSR1");
    case SIGUSR2:
        return QStringLiteral("SIGUSR2");
    case SIGALRM:
        return QStringLiteral("SIGALRM");
    default:
        return QStringLiteral("signal %1").arg(signo);
    }
}
