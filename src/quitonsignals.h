// SPDX-License-Identifier: LGPL-3.0-or-later
// SIGTERM, SIGINT and SIGHUP end the tool the way closing its window does.
#pragma once

#include <QObject>

class QSocketNotifier;

// While it exists, the three signals make the application's event loop end, so that every
// destructor runs. The handler only writes to a pipe; the rest happens in the event loop,
// and only once the loop is idle at its outermost level: a click handler that is still at
// work (an upload, even one that lets events through between its pieces) and every dialog
// or message box it opened end first. A signal whose disposition was "ignore" when the
// object was made (nohup, a background job) stays ignored.
class QuitOnSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitOnSignals(QObject *parent = nullptr);
    ~QuitOnSignals() override;

    // Whether the handlers are in place (false only if no pipe could be made).
    bool isActive() const { return notifier != nullptr; }

private:
    void readSignals();
    void quitIfIdle();

    QSocketNotifier *notifier = nullptr;
    bool pending = false;
};
