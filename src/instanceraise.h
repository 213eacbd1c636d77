// SPDX-License-Identifier: LGPL-3.0-or-later
// A second start asks the running copy to bring its window forward, over a local socket
// that only the same account can reach.
#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QPointer>
#include <QString>

class QWidget;

// The socket of the running copy: in $XDG_RUNTIME_DIR when set, else a name of this account
// in the temporary directory.
QString raiseServerName();

// What the desktop handed this start for its launch feedback and focus: the X11 startup
// id or the Wayland activation token, as one line for the running copy ("" when none).
QByteArray startupActivation();

// Asks the copy that listens on `name` to show its window, passing on `activation`. Waits at
// most `timeoutMs`; false when nobody took the request in that time.
bool requestRaise(const QString &name, const QByteArray &activation, int timeoutMs = 1000);

// Un-minimises, raises and activates `window`, with the activation a second start passed on.
void bringForward(QWidget *window, const QByteArray &activation);

// Held by the copy that holds the single-instance lock, for the life of its window.
class RaiseServer : public QObject
{
    Q_OBJECT

public:
    RaiseServer(QWidget *window, const QString &name);
    bool isListening() const { return server.isListening(); }

signals:
    void raiseRequested(const QByteArray &activation);

private:
    void takeConnection();

    QLocalServer server;
    QPointer<QWidget> window;
};
