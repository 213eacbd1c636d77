// SPDX-License-Identifier: LGPL-3.0-or-later
// A second start asks the running copy to bring its window forward, over a local socket
// that only the same account can reach.
#include "instanceraise.h"

#include "x11startup.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QTimer>
#include <QWidget>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// A request is one short line; anything longer is not ours.
constexpr int kMaxRequest = 1024;
// A client that connects and says nothing is dropped after this.
constexpr int kRequestTimeoutMs = 2000;

const QByteArray kX11Prefix = QByteArrayLiteral("x11 ");
const QByteArray kWaylandPrefix = QByteArrayLiteral("wayland ");

bool sameAccount(const QLocalSocket *socket)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return false;
    return peer.uid == ::getuid();
}

} // namespace

QString raiseServerName()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime + QStringLiteral("/cardtool-raise");
    return QDir::temp().filePath(QStringLiteral("cardtool-raise-%1").arg(::getuid()));
}

QByteArray startupActivation()
{
    const QByteArray x11 = qgetenv("DESKTOP_STARTUP_ID");
    if (!x11.isEmpty())
        return kX11Prefix + x11;
    const QByteArray wayland = qgetenv("XDG_ACTIVATION_TOKEN");
    if (!wayland.isEmpty())
        return kWaylandPrefix + wayland;
    return QByteArray();
}

bool requestRaise(const QString &name, const QByteArray &activation, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(name, QIODevice::WriteOnly);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    QByteArray line = activation.left(kMaxRequest - 1);
    line.replace('\n', ' ');
    socket.write(line + '\n');
    while (socket.bytesToWrite() > 0) {
        if (deadline.hasExpired() || !socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    }
    socket.disconnectFromServer();
    return true;
}

void bringForward(QWidget *window, const QByteArray &activation)
{
    if (activation.startsWith(kX11Prefix)) {
        completeX11Startup(window, activation.mid(kX11Prefix.size()));
    } else if (activation.startsWith(kWaylandPrefix)) {
        // Where Qt's Wayland plugin speaks xdg-activation it takes the token from here.
        qputenv("XDG_ACTIVATION_TOKEN", activation.mid(kWaylandPrefix.size()));
    }
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

RaiseServer::RaiseServer(QWidget *window, const QString &name)
    : window(window)
{
    // Only the copy that holds the instance lock gets here: a socket file left at the name is
    // the leftover of a copy that died.
    QLocalServer::removeServer(name);
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(name))
        return;
    connect(&server, &QLocalServer::newConnection, this, &RaiseServer::takeConnection);
}

void RaiseServer::takeConnection()
{
    while (QLocalSocket *socket = server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const auto drop = [socket] {
            socket->abort();
            socket->deleteLater();
        };
        if (!sameAccount(socket)) {
            drop();
            continue;
        }
        QTimer::singleShot(kRequestTimeoutMs, socket, drop);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, drop] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() >= kMaxRequest)
                    drop();
                return;
            }
            const QByteArray activation = socket->readLine(kMaxRequest).trimmed();
            socket->disconnectFromServer();
            if (window)
                bringForward(window, activation);
            emit raiseRequested(activation);
        });
    }
}
