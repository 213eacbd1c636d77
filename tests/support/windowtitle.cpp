// SPDX-License-Identifier: LGPL-3.0-or-later
// Kept apart from Qt code: Xlib's macros (None, Bool, Status...) clash with Qt's names.
#include "windowtitle.h"

#include <QDeadlineTimer>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

// After Qt's headers, as Xlib itself.
#include "x11property.h"

namespace {

// The mapped top-level window of `pid`, or 0.
Window windowOf(Display *dpy, qint64 pid)
{
    // Only the root's direct children are examined, not windows nested inside them; the atom is
    // interned again on each call.
    const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
    Window found = 0;
    Window rootReturn = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &rootReturn, &parent, &children, &count)) {
        // The scan stops at the first match, and XQueryTree lists children bottom-most first, so
        // the lowest matching window in the stacking order wins.
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            // Windows that are unmapped, not viewable, or gone since the query
            // (XGetWindowAttributes returns 0) are skipped.
            if (!XGetWindowAttributes(dpy, children[i], &attributes)
                || attributes.map_state != IsViewable)
                continue;
            // One 32-bit unit is requested, but windowProperty hands format-32 items out as
            // sizeof(long) bytes each, so the size is checked against sizeof(long) rather than 4.
            const QByteArray owner = windowProperty(dpy, children[i], pidAtom, XA_CARDINAL, 1);
            if (owner.size() == int(sizeof(long))
                && qint64(*reinterpret_cast<const long *>(owner.constData())) == pid)
                found = children[i];
        }
        if (children)
            XFree(children);
    }
    return found;
}

// The window is looked for once even when timeoutMs is 0, then every 50 ms until it appears or the
// deadline passes; 1000 ms gives about 20 more tries.
Window waitForWindowOf(Display *dpy, qint64 pid, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    Window window = windowOf(dpy, pid);
    while (!window && !deadline.hasExpired()) {
        QThread::msleep(50);
        window = windowOf(dpy, pid);
    }
    return window;
}

} // namespace

QString windowTitleOf(const QByteArray &display, qint64 pid, int timeoutMs)
{
    // Each call opens its own connection and closes it before returning; a display that cannot be
    // opened gives a null string, as a missing window does.
    Display *dpy = XOpenDisplay(display.constData());
    if (!dpy)
        return QString();
    QString title;
    if (const Window window = waitForWindowOf(dpy, pid, timeoutMs)) {
        // Up to 1024 32-bit units, so a title of up to 4096 bytes is read.
        title =
            QString::fromUtf8(windowProperty(dpy, window, XInternAtom(dpy, "_NET_WM_NAME", False),
                                             XInternAtom(dpy, "UTF8_STRING", False), 1024));
        // A window without _NET_WM_NAME is turned into an empty but non-null string, so callers
        // can tell "window without a title" from "no window" (null).
        if (title.isNull())
            title = QStringLiteral("");
    }
    XCloseDisplay(dpy);
    return title;
}

QByteArray windowPropertyOf(const QByteArray &display, qint64 pid, const char *name,
                            const char *type, int timeoutMs)
{
    Display *dpy = XOpenDisplay(display.constData());
    if (!dpy)
        return QByteArray();
    QByteArray value;
    if (const Window window = waitForWindowOf(dpy, pid, timeoutMs))
        value = windowProperty(dpy, window, XInternAtom(dpy, name, False),
                               XInternAtom(dpy, type, False), 1 << 20);
    XCloseDisplay(dpy);
    return value;
}
