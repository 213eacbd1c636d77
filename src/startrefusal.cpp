// SPDX-License-Identifier: LGPL-3.0-or-later
// A start of the window that cannot go on, told where it is seen: on standard error for a
// terminal, in a box for a start from a launcher.
#include "startrefusal.h"

#include "desktopsetup.h"
#include "instancelock.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

int refuseWindowStart(const SingleInstance &instance, int &argc, char **argv)
{
    const QByteArray line = "cardtool: " + instance.problem().toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    // Without a display Qt would abort: standard error has said it all.
    bool platformGiven = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    for (int i = 1; i < argc; ++i)
        platformGiven = platformGiven || qstrcmp(argv[i], "-platform") == 0;
    if (!platformGiven && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return 1;
    prepareHighDpi();
    QApplication app(argc, argv);
    setDesktopIdentity();
    QMessageBox::critical(nullptr, QStringLiteral("注意"), instance.problemText());
    return 1;
}
