// SPDX-License-Identifier: LGPL-3.0-or-later
// The X11 side of activating the window for a launcher's startup id: the launcher's busy
// feedback ends and the window manager gets the time of the click that started it all.
#include "x11startup.h"

#include <QRegularExpression>
#include <QWidget>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection,
                              xcb_intern_atom(connection, false, uint16_t(std::strlen(name)), name),
                              nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

// The startup-notification protocol: the message in pieces of 20 bytes, NUL included.
void sendStartupMessage(xcb_connection_t *connection, xcb_window_t root, const QByteArray &message)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 8;
    event.window = root;
    event.type = atom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(connection, "_NET_STARTUP_INFO");
    const int length = message.size() + 1;
    for (int sent = 0; sent < length; sent += 20) {
        if (sent > 0)
            event.type = more;
        std::memset(event.data.data8, 0, sizeof event.data.data8);
        std::memcpy(event.data.data8, message.constData() + sent, size_t(qMin(length - sent, 20)));
        xcb_send_event(connection, false, root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char *>(&event));
    }
}

} // namespace

unsigned long startupIdTime(const QByteArray &id)
{
    static const QRegularExpression time(QStringLiteral("_TIME(\\d+)$"));
    const QRegularExpressionMatch match = time.match(QString::fromLatin1(id));
    return match.hasMatch() ? match.captured(1).toULong() : 0;
}

void completeX11Startup(QWidget *window, const QByteArray &id)
{
    if (!QX11Info::isPlatformX11() || id.isEmpty())
        return;
    xcb_connection_t *connection = QX11Info::connection();
    if (!connection)
        return;

    // Focus-stealing prevention weighs an activation by its time: the click on the launcher,
    // not the last event this copy saw, which may be hours old. Never moved back.
    if (const unsigned long time = startupIdTime(id)) {
        if (time > QX11Info::appTime())
            QX11Info::setAppTime(time);
        if (time > QX11Info::appUserTime())
            QX11Info::setAppUserTime(time);
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()),
                        atom(connection, "_NET_STARTUP_ID"), atom(connection, "UTF8_STRING"), 8,
                        uint32_t(id.size()), id.constData());
    // Quoted, as the protocol wants values with blanks or quotes.
    QByteArray quoted = id;
    quoted.replace('\\', "\\\\").replace('"', "\\\"");
    sendStartupMessage(connection, xcb_window_t(QX11Info::appRootWindow()),
                       "remove: ID=\"" + quoted + '"');
    xcb_flush(connection);
}
