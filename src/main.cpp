// SPDX-License-Identifier: LGPL-3.0-or-later
// Entry point: one running copy at a time, then the main window.
#include "desktopsetup.h"
#include "instancelock.h"
#include "instanceraise.h"
#include "quitonsignals.h"
#include "widget.h"
#include "windowcommandline.h"

#include <QApplication>
#include <QDebug>
#include <QSharedMemory>

int main(int argc, char **argv)
{
    if (answeredCommandLine(argc, argv, QStringLiteral(CARDTOOL_VERSION)))
        return 0;

    // Made first and let go of last, after the marker: while it is held, a marker that
    // nobody else is attached to can only be the leftover of a copy that died.
    InstanceLock lock;

    // The segment marks a running copy by existing; its content is never used.
    QSharedMemory instanceMarker;
    instanceMarker.setKey(QStringLiteral("Tool"));

    if (!claimInstanceMarker(instanceMarker,
                             lock.acquire(instanceLockPath(instanceMarker.nativeKey())))) {
        qDebug() << "App is running";
        // A start from the launcher that shows nothing looks broken: the running copy shows
        // its window instead.
        requestRaise(raiseServerName(), startupActivation());
        instanceMarker.detach();
        return 0;
    }

    prepareHighDpi();
    QApplication app(argc, argv);
    setDesktopIdentity();
    installQtTranslations();
    QuitOnSignals quitOnSignals;
    Widget window;
    RaiseServer raiseServer(&window, raiseServerName());
    window.show();
    return app.exec();
}
