// SPDX-License-Identifier: LGPL-3.0-or-later
// Where the main window opens: centred on the desktop, but never with its title bar or tab
// bar out of reach.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// The top-left corner for a window of `window` (without its frame), centred on `desktop`
// (the whole virtual desktop); on an axis where it does not fit `available` (the usable area
// of the screen it is centred on) it is moved right or down just enough that the corner lies
// inside `available`.
QPoint centredWindowPosition(const QSize &window, const QRect &desktop, const QRect &available);

// Moves `window` there, on the desktop it is shown on.
void placeWindow(QWidget *window);
