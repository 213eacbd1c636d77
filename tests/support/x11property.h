// SPDX-License-Identifier: LGPL-3.0-or-later
// One window property as raw bytes, for the X11 helpers (Xlib units only: its macros clash
// with Qt's names).
#pragma once

#include <QByteArray>

#include <X11/Xlib.h>

// The value of property `name` of type `type`, up to `length` 32-bit units; format-32 items
// take sizeof(long) bytes each, as Xlib hands them out. Empty if absent or of another type.
inline QByteArray windowProperty(Display *dpy, Window window, Atom name, Atom type, long length)
{
    Atom actualType = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    QByteArray value;
    if (XGetWindowProperty(dpy, window, name, 0, length, False, type, &actualType, &format, &items,
                           &after, &data)
            == Success
        && data && actualType == type) {
        const int unit = format == 32 ? int(sizeof(long)) : format / 8;
        value = QByteArray(reinterpret_cast<const char *>(data), int(items) * unit);
    }
    if (data)
        XFree(data);
    return value;
}
