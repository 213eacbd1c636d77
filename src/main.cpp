// SPDX-License-Identifier: LGPL-3.0-or-later
// Entry point: one running copy at a time, then the main window.
#include "desktopsetup.h"
#include "instancelock.h"
#include "instanceraise.h"
#include "quitonsignals.h"
#include "startrefusal.h"
#include "widget.h"
#include "windowcommandline.h"

#include <QApplication>
#include <QDebug>

int main(int argc, char **argv)
{
    if (answeredCommandLine(argc, argv, QStringLiteral(CARDTOOL_VERSION)))
        return 0;

    // Made first and let go of last.
    SingleInstance instance;
    switch (instance.claim()) {
    case SingleInstance::Claimed:
        break;
    case SingleInstance::Running:
        qDebug() << "App is running";
        // A start from the launcher that shows nothing looks broken: the running copy shows
        // its window instead.
        requestRaise(raiseServerName(), startupActivation());
        return 0;
    case SingleInstance::Unusable:
        return refuseWindowStart(instance, argc, argv);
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
