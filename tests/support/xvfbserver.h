// SPDX-License-Identifier: LGPL-3.0-or-later
// An X server of the test's own (Xvfb, display number chosen by the server).
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

class XvfbServer
{
public:
    XvfbServer() = default;
    ~XvfbServer() { stop(); }
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    static QString program() { return QStandardPaths::findExecutable(QStringLiteral("Xvfb")); }

    // Starts one screen of `size` ("1280x1024x24") at `dpi`; the display name (":N"), or an
    // empty one if the server did not come up.
    QByteArray start(const QString &size = QStringLiteral("1280x1024x24"), int dpi = 96)
    {
        stop();
        server.setProcessChannelMode(QProcess::SeparateChannels);
        server.start(program(),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                      // keeps the resources set by a client that has left
                      QStringLiteral("-noreset"), QStringLiteral("-dpi"), QString::number(dpi),
                      QStringLiteral("-screen"), QStringLiteral("0"), size});
        if (!server.waitForStarted(10000))
            return QByteArray();
        QByteArray number;
        QDeadlineTimer deadline(20000);
        while (!number.endsWith('\n') && !deadline.hasExpired()
               && server.state() == QProcess::Running) {
            server.waitForReadyRead(100);
            number += server.readAllStandardOutput();
        }
        display = number.endsWith('\n') ? ':' + number.trimmed() : QByteArray();
        return display;
    }

    void stop()
    {
        if (server.state() == QProcess::NotRunning)
            return;
        server.terminate();
        if (!server.waitForFinished(10000)) {
            server.kill();
            server.waitForFinished();
        }
    }

    // The environment in which a Qt program shows its windows on this server and on nothing
    // else, with no scaling of its own from inherited QT_ variables.
    QProcessEnvironment clientEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &name : env.keys()) {
            if (name.startsWith(QLatin1String("QT_")) || name == QLatin1String("WAYLAND_DISPLAY"))
                env.remove(name);
        }
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
        // libxkbcommon-x11 hands strndup a name without a terminating zero, which is legal but
        // trips AddressSanitizer's strict string checks in the sanitizer build.
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        if (!asan.isEmpty())
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       QString(asan).replace(QStringLiteral("strict_string_checks=1"),
                                             QStringLiteral("strict_string_checks=0")));
        return env;
    }

    QByteArray display;

private:
    QProcess server;
};
