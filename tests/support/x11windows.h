// SPDX-License-Identifier: LGPL-3.0-or-later
// A process's top-level window on an X server as a window manager and the user see it:
// where it stands, whether it is mapped, on top and active; minimising it as a taskbar does.
#pragma once

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QtGlobal>

class X11Desktop
{
public:
    explicit X11Desktop(const QByteArray &display);
    ~X11Desktop();
    X11Desktop(const X11Desktop &) = delete;
    X11Desktop &operator=(const X11Desktop &) = delete;

    bool isOpen() const { return dpy != nullptr; }

    // The top-level client window of process `pid` (mapped or not), waiting up to `timeoutMs`
    // for one that is viewable; 0 if none appeared.
    unsigned long viewableWindowOf(qint64 pid, int timeoutMs);
    // The window's inside and its frame (the window manager's decoration around it; the
    // inside again without a window manager), in root coordinates.
    QRect clientRect(unsigned long window);
    QRect frameRect(unsigned long window);
    bool isViewable(unsigned long window);
    // _NET_ACTIVE_WINDOW, and the top of _NET_CLIENT_LIST_STACKING, as the window manager
    // keeps them.
    unsigned long activeWindow();
    unsigned long topWindow();
    // Asks the window manager to iconify `window` (WM_CHANGE_STATE), as a taskbar does.
    void minimise(unsigned long window);
    // A plain window of another client, mapped and given the focus, as the next program the
    // user works in; stays until this object goes.
    unsigned long openOtherWindow();
    // The X server's time now, as a click would carry it.
    unsigned long serverTime();
    // From now on collects the startup-notification messages sent to the root window, as a
    // launcher listens for them; startupMessages() returns those complete so far.
    void watchStartupMessages();
    QList<QByteArray> startupMessages();
    // A text property (UTF8_STRING) of `window`, such as _NET_STARTUP_ID.
    QByteArray textProperty(unsigned long window, const char *name);
    // Whether a window manager runs (_NET_SUPPORTING_WM_CHECK on the root).
    bool hasWindowManager();
    // Waits up to `timeoutMs` until `condition` holds; false if it never did.
    template <typename Condition>
    bool waitFor(Condition condition, int timeoutMs);

private:
    void sync();
    static void pause();
    struct _XDisplay *dpy = nullptr;
    QByteArray partialMessage;
    QList<QByteArray> messages;
};

template <typename Condition>
bool X11Desktop::waitFor(Condition condition, int timeoutMs)
{
    for (int waited = 0; waited <= timeoutMs; waited += 50) {
        sync();
        if (condition())
            return true;
        pause();
    }
    return false;
}
