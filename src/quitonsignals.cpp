// SPDX-License-Identifier: LGPL-3.0-or-later
// SIGTERM, SIGINT and SIGHUP end the tool the way closing its window does.
#include "quitonsignals.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// One pipe for the process: a signal handler can reach no object.
int pipeFds[2] = {-1, -1};
bool installed[sizeof kSignals / sizeof kSignals[0]] = {};

extern "C" void onSignal(int signo)
{
    const int savedErrno = errno;
    const char byte = char(signo);
    // Non-blocking: when the pipe is full, a quit is already on its way.
    ssize_t written = ::write(pipeFds[1], &byte, 1);
    (void)written;
    errno = savedErrno;
}

} // namespace

QuitOnSignals::QuitOnSignals(QObject *parent)
    : QObject(parent)
{
    if (pipeFds[0] != -1 || ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) == -1) {
        qWarning("QuitOnSignals: no pipe for signals; they keep their default action");
        return;
    }
    notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &QuitOnSignals::readSignals);
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                &QuitOnSignals::quitIfIdle);

    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        struct sigaction current = {};
        if (::sigaction(kSignals[i], nullptr, &current) == -1 || current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        installed[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

QuitOnSignals::~QuitOnSignals()
{
    if (!notifier)
        return;
    // Default actions first, so that no handler writes to a closed (or reused) descriptor.
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        if (!installed[i])
            continue;
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(kSignals[i], &action, nullptr);
        installed[i] = false;
    }
    delete notifier;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

void QuitOnSignals::readSignals()
{
    char bytes[64];
    while (::read(pipeFds[0], bytes, sizeof bytes) > 0) { }
    // Not quit() here: this may run inside a click handler that lets events through, and
    // quit() would also end every dialog's loop and make each later one return at once.
    pending = true;
}

// The dispatcher is about to wait for events. With only the application's own loop running
// (no dialog's loop above it), and not inside a handler that merely processes events, no
// work is under way: the moment to end.
void QuitOnSignals::quitIfIdle()
{
    if (pending && QThread::currentThread()->loopLevel() == 1)
        QCoreApplication::quit();
}
