// SPDX-License-Identifier: LGPL-3.0-or-later
// The environment of a child process that is to see the test's virtual printers.
#pragma once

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
