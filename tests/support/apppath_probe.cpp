// SPDX-License-Identifier: LGPL-3.0-or-later
// Builds the main window and prints the application directory it found, its title and the
// size of the first template preview ("0x0" for none), one per line, so that a test can run
// this executable from wherever it copies or links it.
#include "widgetinspector.h"

#include <QApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Widget window;
    QTextStream out(stdout);
    out.setCodec("UTF-8");
    const QSize preview = WidgetInspector::slotLabel(window, 0)->pixmap(Qt::ReturnByValue).size();
    out << WidgetInspector::appDir(window) << '\n'
        << window.windowTitle() << '\n'
        << preview.width() << 'x' << preview.height() << '\n';
    return 0;
}
