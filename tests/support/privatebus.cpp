// SPDX-License-Identifier: LGPL-3.0-or-later
#include "privatebus.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace {

// Bounds each wait in start and startTemplate: the launch of a process, the daemon's address line
// and a mock's bus name appearing.
constexpr int kStartTimeoutMs = 15000;
// The interface that python-dbusmock adds to each mocked object; methodCalls calls GetMethodCalls
// on it and clearCalls calls ClearCalls.
const char kMockInterface[] = "org.freedesktop.DBus.Mock";

} // namespace

// Runs in the child between fork and exec, so the death signal is set on the child itself; the
// kernel sends it SIGKILL when the thread that forked it ends.
void BoundProcess::setupChildProcess()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// The name holds this object's address, so two PrivateBus objects alive at once never share one
// named QDBusConnection.
PrivateBus::PrivateBus()
    : m_connectionName(QStringLiteral("privatebus-%1").arg(quintptr(this)))
{
}

PrivateBus::~PrivateBus()
{
    // The named connection is dropped first. Then the mocks are stopped before the daemon, each
    // with a terminate, a kill if it is still running after 3 s, and a final wait that reaps it.
    QDBusConnection::disconnectFromBus(m_connectionName);
    for (auto &mock : m_mocks) {
        mock->terminate();
        if (!mock->waitForFinished(3000))
            mock->kill();
        mock->waitForFinished();
    }
    // A PrivateBus whose start never launched the daemon skips this.
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000))
            m_daemon.kill();
        m_daemon.waitForFinished();
    }
}

bool PrivateBus::start()
{
    // --print-address=1 makes the daemon write its address to descriptor 1, the stdout read below;
    // --nofork keeps it this QProcess's own child, so terminate and kill reach it.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"),
                    QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(kStartTimeoutMs))
        return false;
    QElapsedTimer clock;
    clock.start();
    // The address may come a moment after the process starts; polled in 100 ms steps for up to 15
    // s. If no line comes, readLine gives nothing and start returns false.
    while (!m_daemon.canReadLine() && clock.elapsed() < kStartTimeoutMs)
        m_daemon.waitForReadyRead(100);
    m_address = QString::fromLatin1(m_daemon.readLine().trimmed());
    // The first call of connection() opens the named connection, so true also means the address
    // answers.
    return !m_address.isEmpty() && connection().isConnected();
}

void PrivateBus::becomeSystemAndSessionBus() const
{
    // Only code that reads these variables after this call, including children started later, uses
    // the private bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toLatin1());
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toLatin1());
}

QProcessEnvironment PrivateBus::environment(QProcessEnvironment base) const
{
    // base is taken by value, so the caller's environment keeps its own addresses.
    base.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
    base.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    return base;
}

bool PrivateBus::startTemplate(const QString &name, const QString &busName)
{
    auto mock = std::make_unique<BoundProcess>();
    // Both addresses point here, so the template registers on this bus whether it asks for the
    // system or the session bus.
    mock->setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment()));
    // The mock's stderr goes to the test's stderr; its stdout stays unread in the QProcess.
    mock->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's interpreter: the one first on PATH may lack Debian's python3-dbusmock.
    mock->start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                 name});
    if (!mock->waitForStarted(kStartTimeoutMs))
        return false;
    // Stored before the wait, so the destructor stops the mock even when its name never appears.
    m_mocks.push_back(std::move(mock));
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kStartTimeoutMs) {
        if (connection().interface()->isServiceRegistered(busName))
            return true;
        // A mock that has exited can no longer register the name, so the wait ends at once rather
        // than after 15 s.
        if (m_mocks.back()->state() == QProcess::NotRunning)
            return false;
        QThread::msleep(50);
    }
    return false;
}

QDBusConnection PrivateBus::connection() const
{
    // connectToBus returns the connection already open under this name, so every call shares one
    // connection.
    return QDBusConnection::connectToBus(m_address, m_connectionName);
}

QVector<Inhibitor> PrivateBus::inhibitors() const
{
    // A blocking call that only a running logind template answers; an error reply or one without
    // arguments gives an empty list.
    const QDBusMessage reply = connection().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors")));
    QVector<Inhibitor> found;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return found;
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        Inhibitor inhibitor;
        uint uid = 0, pid = 0;
        list.beginStructure();
        // ListInhibitors gives a(ssssuu); uid and pid are read only to move past them to the next
        // structure.
        list >> inhibitor.what >> inhibitor.who >> inhibitor.why >> inhibitor.mode >> uid >> pid;
        list.endStructure();
        found.append(inhibitor);
    }
    list.endArray();
    return found;
}

QVector<QVariantList> PrivateBus::methodCalls(const QString &service, const QString &path,
                                              const QString &method) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, QLatin1String(kMockInterface),
                                                       QStringLiteral("GetMethodCalls"));
    // The method name is GetMethodCalls' one argument; the mock answers only with calls of that
    // method.
    call << method;
    const QDBusMessage reply = connection().call(call);
    QVector<QVariantList> calls;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return calls;
    // a(tav): a time stamp and the arguments of each call.
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        qulonglong stamp = 0;
        QVariantList arguments;
        list.beginStructure();
        list >> stamp;
        list.beginArray();
        // A call made without arguments still appends an empty list, so it counts in the result.
        while (!list.atEnd()) {
            QDBusVariant argument;
            list >> argument;
            arguments.append(argument.variant());
        }
        list.endArray();
        list.endStructure();
        calls.append(arguments);
    }
    list.endArray();
    return calls;
}

void PrivateBus::clearCalls(const QString &service, const QString &path) const
{
    // The reply is ignored; when the call fails, the calls recorded so far stay.
    connection().call(QDBusMessage::createMethodCall(service, path, QLatin1String(kMockInterface),
                                                     QStringLiteral("ClearCalls")));
}
