// SPDX-License-Identifier: LGPL-3.0-or-later
// Where the main window opens: centred on the desktop, but never with its title bar or tab
// bar out of reach.
#include "windowplacement.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

// Truncated toward zero, as the plain centring always was.
int centred(int desktopExtent, int windowExtent)
{
    return (desktopExtent - windowExtent) / 2;
}

// A window larger than the screen keeps its near edge, where the title and tab bars are.
int reachable(int position, int windowExtent, int availableStart, int availableExtent)
{
    if (windowExtent <= availableExtent)
        return position;
    return qMax(position, availableStart);
}

} // namespace

QPoint centredWindowPosition(const QSize &window, const QRect &desktop, const QRect &available)
{
    const int x = centred(desktop.width(), window.width());
    const int y = centred(desktop.height(), window.height());
    return QPoint(reachable(x, window.width(), available.left(), available.width()),
                  reachable(y, window.height(), available.top(), available.height()));
}

void placeWindow(QWidget *window)
{
    const QRect desktop = QApplication::desktop()->geometry();
    QScreen *screen = QGuiApplication::screenAt(desktop.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : desktop;
    window->move(centredWindowPosition(window->size(), desktop, available));
}
