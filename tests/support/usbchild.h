// SPDX-License-Identifier: LGPL-3.0-or-later
// The environment of a child process that is to see the test's virtual printers, and what it
// left when it ended.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>

// The testbed's UMOCKDEV_DIR and the preload, so that the child's libusb sees the bus.
inline QProcessEnvironment usbChildEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral("libumockdev-preload.so.0"));
    // In a sanitizer build the preload comes before the ASan runtime, which works but which
    // ASan refuses by default.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("verify_asan_link_order=0"));
    return env;
}

// What a child program left when it ended.
struct ChildRun
{
    int exitCode = -1; // -1: it crashed, or hung and was killed
    QByteArray out;
    QByteArray err;
};

// Waits for a started child; one that is still running after `timeoutMs` is killed.
inline ChildRun finishChild(QProcess &child, int timeoutMs = 60000)
{
    ChildRun result;
    if (!child.waitForFinished(timeoutMs)) {
        child.kill();
        child.waitForFinished();
        return result;
    }
    result.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    result.out = child.readAllStandardOutput();
    result.err = child.readAllStandardError();
    return result;
}
