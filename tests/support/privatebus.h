// SPDX-License-Identifier: LGPL-3.0-or-later
// A D-Bus daemon of the test's own, standing in for both the system and the session bus,
// with python-dbusmock's service templates on it (run by Debian's /usr/bin/python3).
//
//     PrivateBus bus;
//     QVERIFY(bus.start());
//     bus.becomeSystemAndSessionBus();            // before the code under test uses D-Bus
//     QVERIFY(bus.startTemplate("logind", "org.freedesktop.login1"));
//     ... bus.inhibitors(), bus.methodCalls(...) ...
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVector>

#include <memory>
#include <vector>

// One logind inhibitor, as ListInhibitors gives it.
struct Inhibitor
{
    QString what;
    QString who;
    QString why;
    QString mode;
};

// A child that the kernel ends with the test process, however the test ends: a crashed
// test leaves no bus behind to hold CTest's output open.
class BoundProcess : public QProcess
{
protected:
    void setupChildProcess() override;
};

class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool start();
    QString address() const { return m_address; }
    // Points this process's system and session bus at this one; children inherit it.
    void becomeSystemAndSessionBus() const;
    // A child's environment with both buses pointing here.
    QProcessEnvironment environment(QProcessEnvironment base) const;

    // Starts dbusmock's template and waits until `busName` is owned.
    bool startTemplate(const QString &name, const QString &busName);

    QDBusConnection connection() const;

    // logind's ListInhibitors.
    QVector<Inhibitor> inhibitors() const;
    // The arguments of every call of `method` that the mock at `path` took, oldest first.
    QVector<QVariantList> methodCalls(const QString &service, const QString &path,
                                      const QString &method) const;
    void clearCalls(const QString &service, const QString &path) const;

private:
    BoundProcess m_daemon;
    std::vector<std::unique_ptr<BoundProcess>> m_mocks;
    QString m_address;
    QString m_connectionName;
};
