// SPDX-License-Identifier: LGPL-3.0-or-later
// Reads the title and other properties of a process's window on an X server, as a window
// manager sees them.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The _NET_WM_NAME of the mapped top-level window of process `pid` on `display`, waiting up
// to `timeoutMs` for such a window to appear; a null string if none appeared.
QString windowTitleOf(const QByteArray &display, qint64 pid, int timeoutMs);

// The raw value of property `name` (of type `type`, e.g. "STRING", "CARDINAL") of that same
// window: WM_CLASS, _NET_WM_ICON... Empty if no such window appeared or it has no such
// property.
QByteArray windowPropertyOf(const QByteArray &display, qint64 pid, const char *name,
                            const char *type, int timeoutMs);
