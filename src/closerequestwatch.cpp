// SPDX-License-Identifier: LGPL-3.0-or-later
// Notices a window manager's request to close a window (WM_DELETE_WINDOW on X11) even while
// Qt would set it aside as user input or drop it behind a modal box.
#include "closerequestwatch.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

struct CloseAtoms
{
    xcb_atom_t protocols = XCB_ATOM_NONE;
    xcb_atom_t deleteWindow = XCB_ATOM_NONE;
};

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Atoms are the server's, the same on every connection: asked once on a connection of our own,
// so that no private Qt interface is needed.
const CloseAtoms &closeAtoms()
{
    static const CloseAtoms atoms = [] {
        CloseAtoms found;
        xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
        if (connection && !xcb_connection_has_error(connection)) {
            found.protocols = internAtom(connection, "WM_PROTOCOLS");
            found.deleteWindow = internAtom(connection, "WM_DELETE_WINDOW");
        }
        if (connection)
            xcb_disconnect(connection);
        return found;
    }();
    return atoms;
}

} // namespace

CloseRequestWatch::CloseRequestWatch(const QWidget *window)
    : window(window)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    closeAtoms();
    QCoreApplication::instance()->installNativeEventFilter(this);
}

CloseRequestWatch::~CloseRequestWatch()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool CloseRequestWatch::nativeEventFilter(const QByteArray &eventType, void *message, long *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto *client = static_cast<const xcb_client_message_event_t *>(message);
    const CloseAtoms &atoms = closeAtoms();
    if (client->format == 32 && atoms.protocols != XCB_ATOM_NONE && client->type == atoms.protocols
        && client->data.data32[0] == atoms.deleteWindow
        && WId(client->window) == window->internalWinId())
        seen = true;
    return false;
}
