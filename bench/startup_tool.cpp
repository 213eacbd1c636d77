// SPDX-License-Identifier: LGPL-3.0-or-later
// The tool's own start-up path, step for step as main.cpp takes it (single-instance lock and
// marker, screen scale, icon, Qt's translations, signal handling, window with its
// configuration, stored templates and USB context, the socket a second start asks), up to
// its first painted frame.
#include "desktopsetup.h"
#include "firstpaint.h"
#include "instancelock.h"
#include "instanceraise.h"
#include "quitonsignals.h"
#include "widget.h"

int main(int argc, char **argv)
{
    SingleInstance instance;
    if (instance.claim() != SingleInstance::Claimed)
        return 2;
    prepareHighDpi();
    QApplication app(argc, argv);
    setDesktopIdentity();
    installQtTranslations();
    QuitOnSignals quitOnSignals;
    Widget window;
    RaiseServer raiseServer(&window, raiseServerName());
    FirstPaintProbe probe(&window);
    window.show();
    return app.exec();
}
