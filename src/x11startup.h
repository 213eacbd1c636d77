// SPDX-License-Identifier: LGPL-3.0-or-later
// The X11 side of activating the window for a launcher's startup id: the launcher's busy
// feedback ends and the window manager gets the time of the click that started it all.
#pragma once

#include <QByteArray>

class QWidget;

// The server time in a startup id ("..._TIME<time>"), or 0 when it carries none.
unsigned long startupIdTime(const QByteArray &id);

// Marks `window` as the answer to startup `id` (_NET_STARTUP_ID), moves the application's
// time up to the id's, and tells the launcher that the startup is complete. Only on X11.
void completeX11Startup(QWidget *window, const QByteArray &id);
