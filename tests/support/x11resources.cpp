// SPDX-License-Identifier: LGPL-3.0-or-later
// Kept apart from Qt code: Xlib's macros (None, Bool, Status...) clash with Qt's names.
#include "x11resources.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

bool setXResources(const QByteArray &display, const QByteArray &resources)
{
    Display *dpy = XOpenDisplay(display.constData());
    if (!dpy)
        return false;
    XChangeProperty(dpy, DefaultRootWindow(dpy), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(resources.constData()),
                    resources.size());
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return true;
}
