// SPDX-License-Identifier: LGPL-3.0-or-later
// The tool's own start-up path, step for step as main.cpp takes it (single-instance lock and
// marker, screen scale, icon, signal handling, window with its configuration, stored
// templates and USB context), up to its first painted frame.
#include "desktopsetup.h"
#include "firstpaint.h"
#include "instancelock.h"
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
    QuitOnSignals quitOnSignals;
    Widget window;
    FirstPaintProbe probe(&window);
    window.show();
    return app.exec();
}
