// SPDX-License-Identifier: LGPL-3.0-or-later
#include "desktopnotice.h"

#include "desktopsetup.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace desktopnotice {

namespace {

// A notification server that hangs must not keep the closing box away for long.
constexpr int kReplyTimeoutMs = 2000;

} // namespace

// Blocks until the server answers or kReplyTimeoutMs passes; only a normal reply gives true, so an
// error reply, a timeout or no bus all give false.
bool notify(const QString &summary, const QString &body, bool failed)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                       QStringLiteral("/org/freedesktop/Notifications"),
                                       QStringLiteral("org.freedesktop.Notifications"),
                                       QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(kAppId));
    // The spec wants this hint as a byte, hence uchar; 2 means critical and 1 normal urgency.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(failed ? 2 : 1)));
    // Notify's arguments in order: app name, replaces-id 0 for a new notice, icon, summary, body,
    // no actions, hints, expiry -1 for the server's default.
    call << QCoreApplication::applicationName() << uint(0) << QString::fromLatin1(kAppId) << summary
         << body << QStringList() << hints << int(-1);
    return bus.call(call, QDBus::Block, kReplyTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

// A signal, not a call, so nothing waits and no failure is reported.
void launcherProgress(double progress, bool visible)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage update =
        QDBusMessage::createSignal(QStringLiteral("/com/canonical/unity/launcherentry/cardtool"),
                                   QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                   QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), progress);
    properties.insert(QStringLiteral("progress-visible"), visible);
    // The launcher matches its entry by this URI, built from the desktop file name.
    update << QStringLiteral("application://%1.desktop").arg(QLatin1String(kAppId)) << properties;
    bus.send(update);
}

} // namespace desktopnotice
