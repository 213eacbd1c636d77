// SPDX-License-Identifier: LGPL-3.0-or-later
// Entry point: one running copy at a time, then the main window.
#include "desktopsetup.h"
#include "instancelock.h"
#include "quitonsignals.h"
#include "startrefusal.h"
#include "widget.h"

#include <QApplication>
#include <QDebug>

int main(int argc, char **argv)
{
    // Made first and let go of last.
    SingleInstance instance;
    switch (instance.claim()) {
    case SingleInstance::Claimed:
        break;
    case SingleInstance::Running:
        qDebug() << "App is running";
        return 0;
    case SingleInstance::Unusable:
        return refuseWindowStart(instance, argc, argv);
    }

    prepareHighDpi();
    QApplication app(argc, argv);
    setDesktopIdentity();
    QuitOnSignals quitOnSignals;
    Widget window;
    window.show();
    return app.exec();
}
