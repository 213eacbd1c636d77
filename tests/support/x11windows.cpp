// SPDX-License-Identifier: LGPL-3.0-or-later
// Kept apart from Qt code: Xlib's macros (None, Bool, Status...) clash with Qt's names.
#include "x11windows.h"

#include <QThread>
#include <QVector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// After Qt's headers, as Xlib itself.
#include "x11property.h"

namespace {

// Property values as unsigned longs: windowProperty gives format-32 items sizeof(long) bytes each,
// so the count is raw.size() / sizeof(long); up to 4096 units. An absent property or one of
// another type gives an empty vector. Used for CARDINAL, ATOM and WINDOW lists.
QVector<unsigned long> cardinals(Display *dpy, Window window, const char *name, Atom type)
{
    const QByteArray raw = windowProperty(dpy, window, XInternAtom(dpy, name, False), type, 4096);
    const auto *longs = reinterpret_cast<const unsigned long *>(raw.constData());
    return QVector<unsigned long>(longs, longs + raw.size() / int(sizeof(long)));
}

// Depth-first: with a window manager the clients sit inside its frames.
Window findClient(Display *dpy, Window parent, qint64 pid)
{
    Window rootReturn = 0;
    Window parentReturn = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    // Fails (0) when the query does, for example when the window vanished meanwhile.
    if (!XQueryTree(dpy, parent, &rootReturn, &parentReturn, &children, &count))
        return 0;
    Window found = 0;
    // Depth-first: each child is tested, and if it does not match its own subtree is searched
    // before the next sibling; the first match ends the loop.
    for (unsigned int i = 0; i < count && !found; ++i) {
        const QVector<unsigned long> owner =
            cardinals(dpy, children[i], "_NET_WM_PID", XA_CARDINAL);
        // Qt's client leader carries the pid too, but no WM_STATE or name of a window.
        if (owner.size() == 1 && qint64(owner[0]) == pid
            && !cardinals(dpy, children[i], "_NET_WM_WINDOW_TYPE", XA_ATOM).isEmpty())
            found = children[i];
        else
            found = findClient(dpy, children[i], pid);
    }
    if (children)
        XFree(children);
    return found;
}

} // namespace

// dpy stays null when the display cannot be opened; callers check isOpen() first, as the other
// methods pass dpy to Xlib as it is.
X11Desktop::X11Desktop(const QByteArray &display)
    : dpy(XOpenDisplay(display.constData()))
{
}

X11Desktop::~X11Desktop()
{
    if (dpy)
        XCloseDisplay(dpy);
}

void X11Desktop::sync()
{
    // XSync waits until the server has handled every request of this connection, so that later
    // reads see the effect of earlier calls such as a map or a sent event.
    XSync(dpy, False);
}

void X11Desktop::pause()
{
    QThread::msleep(50);
}

// waitFor polls every 50 ms and the lambda keeps the last window found; the check is repeated
// afterwards, so a window found but still not viewable at the deadline gives 0.
unsigned long X11Desktop::viewableWindowOf(qint64 pid, int timeoutMs)
{
    Window window = 0;
    waitFor(
        [&] {
            window = findClient(dpy, DefaultRootWindow(dpy), pid);
            return window && isViewable(window);
        },
        timeoutMs);
    return window && isViewable(window) ? window : 0;
}

QRect X11Desktop::clientRect(unsigned long window)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy, window, &attributes))
        return QRect();
    int x = 0;
    int y = 0;
    Window child = 0;
    // Under a window manager the client sits inside a frame, so attributes.x/y would be relative
    // to the frame; translating its origin (0,0) gives root coordinates.
    XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    return QRect(x, y, attributes.width, attributes.height);
}

QRect X11Desktop::frameRect(unsigned long window)
{
    const QRect client = clientRect(window);
    // left, right, top, bottom
    const QVector<unsigned long> extents =
        cardinals(dpy, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    // Without a window manager there are no extents, and the frame is the client rectangle.
    if (extents.size() != 4)
        return client;
    // Extents are left, right, top, bottom: with 4, 4, 30, 4 and a client at (100,130) of 800x600,
    // the frame is (96,100) of 808x634.
    return client.adjusted(-int(extents[0]), -int(extents[2]), int(extents[1]), int(extents[3]));
}

bool X11Desktop::isViewable(unsigned long window)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(dpy, window, &attributes) && attributes.map_state == IsViewable;
}

unsigned long X11Desktop::activeWindow()
{
    const QVector<unsigned long> active =
        cardinals(dpy, DefaultRootWindow(dpy), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // 0 when the window manager has not set the property.
    return active.isEmpty() ? 0 : active[0];
}

// _NET_CLIENT_LIST_STACKING runs bottom to top, so its last entry is the top window.
unsigned long X11Desktop::topWindow()
{
    const QVector<unsigned long> stacking =
        cardinals(dpy, DefaultRootWindow(dpy), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    return stacking.isEmpty() ? 0 : stacking.last();
}

// The ICCCM iconify request: WM_CHANGE_STATE with IconicState, sent to the root with the
// substructure masks so that the window manager, which selects them there, receives it.
void X11Desktop::minimise(unsigned long window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(dpy, "WM_CHANGE_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = IconicState;
    XSendEvent(dpy, DefaultRootWindow(dpy), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    sync();
}

unsigned long X11Desktop::openOtherWindow()
{
    // A 300x200 white window at the origin; it is not destroyed here, but goes with the connection
    // when the destructor closes the display.
    const Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 300, 200, 0, 0,
                                              WhitePixel(dpy, DefaultScreen(dpy)));
    XStoreName(dpy, window, "other program");
    XMapRaised(dpy, window);
    sync();
    // Picked by the user: a click gives it the focus and the top.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    // Source indication 2 marks the request as coming from a pager, so the window manager treats
    // it as the user's own choice.
    event.xclient.data.l[0] = 2; // from a pager or taskbar: the user's own choice
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, DefaultRootWindow(dpy), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    sync();
    return window;
}

bool X11Desktop::hasWindowManager()
{
    // Empty (false) when the root lacks the property.
    return !cardinals(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).isEmpty();
}

void X11Desktop::watchStartupMessages()
{
    // Startup-notification messages are client messages sent to the root with PropertyChangeMask,
    // so selecting that mask here makes this connection receive them; messages sent before this
    // call are not seen.
    XSelectInput(dpy, DefaultRootWindow(dpy), PropertyChangeMask);
    sync();
}

QList<QByteArray> X11Desktop::startupMessages()
{
    const Atom begin = XInternAtom(dpy, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(dpy, "_NET_STARTUP_INFO", False);
    // Syncing first brings every event the server holds for this connection into the queue before
    // XPending is asked.
    sync();
    // Drains only the events already queued, without blocking.
    while (XPending(dpy) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (event.type != ClientMessage || event.xclient.format != 8)
            continue;
        // A BEGIN message starts a new text and drops any unfinished one; only _NET_STARTUP_INFO
        // pieces continue it, and other message types are ignored.
        if (event.xclient.message_type == begin)
            partialMessage.clear();
        else if (event.xclient.message_type != more)
            continue;
        // Each client message carries 20 bytes, and a text ends at its first zero byte: a 45-byte
        // text comes as 20 + 20 + 5 bytes, the third piece holding the zero at index 5.
        const QByteArray piece(event.xclient.data.b, 20);
        const int end = piece.indexOf('\0');
        partialMessage += piece.left(end < 0 ? 20 : end);
        if (end >= 0) {
            messages << partialMessage;
            partialMessage.clear();
        }
    }
    // messages is never cleared, so each call returns all complete texts collected so far.
    return messages;
}

QByteArray X11Desktop::textProperty(unsigned long window, const char *name)
{
    return windowProperty(dpy, window, XInternAtom(dpy, name, False),
                          XInternAtom(dpy, "UTF8_STRING", False), 1024);
}

unsigned long X11Desktop::serverTime()
{
    // The time of a property change on a window of our own: the usual way to ask the server.
    const Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(dpy, window, PropertyChangeMask);
    const Atom name = XInternAtom(dpy, "_CARDTOOL_TEST_TIME", False);
    XChangeProperty(dpy, window, name, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    // Blocks until that PropertyNotify arrives; the window is destroyed only afterwards.
    XWindowEvent(dpy, window, PropertyChangeMask, &event);
    XDestroyWindow(dpy, window);
    sync();
    return event.xproperty.time;
}
