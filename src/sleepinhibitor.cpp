// SPDX-License-Identifier: LGPL-3.0-or-later
#include "sleepinhibitor.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A logind that does not answer must not hold the upload up for long.
constexpr int kReplyTimeoutMs = 3000;

} // namespace

SleepInhibitor::~SleepInhibitor()
{
    release();
}

bool SleepInhibitor::acquire(const QString &who, const QString &why)
{
    release();
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        m_error = QStringLiteral("no system bus (%1)").arg(bus.lastError().message());
        return false;
    }
    // logind's default policy keeps the lid and power keys from inactive and remote sessions;
    // sleep and shutdown alone are what matters most.
    const QStringList kinds{QStringLiteral(
                                "sleep:shutdown:idle:handle-lid-switch:handle-suspend-key:"
                                "handle-hibernate-key"),
                            QStringLiteral("sleep:shutdown:idle")};
    for (const QString &what : kinds) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                           QStringLiteral("/org/freedesktop/login1"),
                                           QStringLiteral("org.freedesktop.login1.Manager"),
                                           QStringLiteral("Inhibit"));
        call << what << who << why << QStringLiteral("block");
        const QDBusMessage reply = bus.call(call, QDBus::Block, kReplyTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1) {
            const auto lock = qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
            // Ours alone, and never inherited by a child that could outlive the upload.
            if (lock.isValid())
                m_fd = ::fcntl(lock.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
            if (m_fd >= 0)
                return true;
            m_error = QStringLiteral("logind gave no lock");
            return false;
        }
        m_error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        // Asking again is pointless when logind is not there or does not answer.
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
            || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")
            || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
            return false;
    }
    return false;
}

void SleepInhibitor::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}
