// SPDX-License-Identifier: LGPL-3.0-or-later
// Notices a window manager's request to close a window (WM_DELETE_WINDOW on X11) even while
// Qt would set it aside as user input or drop it behind a modal box.
#pragma once

#include <QAbstractNativeEventFilter>

class QWidget;

// While it exists, notes every close request that the X server brings for `window`
// (its close button, Alt+F4, wmctrl -c). It lets the request pass on to Qt unchanged.
// Other platforms have no such route; there it notes nothing.
class CloseRequestWatch : public QAbstractNativeEventFilter
{
public:
    explicit CloseRequestWatch(const QWidget *window);
    ~CloseRequestWatch() override;
    CloseRequestWatch(const CloseRequestWatch &) = delete;
    CloseRequestWatch &operator=(const CloseRequestWatch &) = delete;

    bool requested() const { return seen; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

private:
    const QWidget *window;
    bool seen = false;
};
