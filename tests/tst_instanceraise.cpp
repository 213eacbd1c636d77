// SPDX-License-Identifier: LGPL-3.0-or-later
// The running copy's side of a second start: whose requests bring the window forward, that a
// silent or garbled client blocks nobody, and that an upload under way does not stop it.
#include "appdirfixture.h"
#include "firmwarepage.h"
#include "instanceraise.h"
#include "testfiles.h"
#include "virtualprinter.h"
#include "widgetinspector.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

class tst_InstanceRaise : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requestUnminimisesWindow_data();
    void requestUnminimisesWindow();
    void otherAccountIsIgnored();
    void silentAndGarbledClientsBlockNobody_data();
    void silentAndGarbledClientsBlockNobody();
    void nobodyListeningEndsAtOnce();
    void raisedDuringUpload();

private:
    QString name() const { return dir.filePath(QStringLiteral("raise")); }

    QTemporaryDir dir;
    std::unique_ptr<AppDirFixture> appDir;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<RaiseServer> server;
};

void tst_InstanceRaise::initTestCase()
{
    QVERIFY(dir.isValid());
    appDir = std::make_unique<AppDirFixture>();
    QVERIFY(appDir->isValid());
}

void tst_InstanceRaise::init()
{
    window = std::make_unique<QWidget>();
    window->resize(200, 100);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->setWindowState(Qt::WindowMinimized);
    server = std::make_unique<RaiseServer>(window.get(), name());
    QVERIFY(server->isListening());
}

void tst_InstanceRaise::cleanup()
{
    server.reset();
    window.reset();
}

void tst_InstanceRaise::requestUnminimisesWindow_data()
{
    QTest::addColumn<QByteArray>("activation");
    QTest::newRow("no startup id") << QByteArray();
    QTest::newRow("X11 startup id") << QByteArray("x11 launcher-42_TIME1234");
    QTest::newRow("Wayland token") << QByteArray("wayland 0123abcd");
}

void tst_InstanceRaise::requestUnminimisesWindow()
{
    QFETCH(QByteArray, activation);
    QSignalSpy raised(server.get(), &RaiseServer::raiseRequested);
    QVERIFY(requestRaise(name(), activation));
    QVERIFY(raised.wait(5000));
    QCOMPARE(raised.at(0).at(0).toByteArray(), activation);
    QVERIFY(!(window->windowState() & Qt::WindowMinimized));
    QVERIFY(window->isVisible());
}

// Even where the socket's file lets everybody in (a lax temporary directory), the copy
// listens to its own account only.
void tst_InstanceRaise::otherAccountIsIgnored()
{
    if (::getuid() != 0)
        QSKIP("Connecting as another account needs root.");
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(name()).constData(), 0777), 0);

    QSignalSpy raised(server.get(), &RaiseServer::raiseRequested);
    // A child as "nobody" sends a request; only async-signal-safe calls after the fork.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(name());
    QVERIFY(size_t(path.size()) < sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0
            || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            ::_exit(3);
        ::_exit(::write(fd, "\n", 1) == 1 ? 0 : 4);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QTest::qWait(500);
    QCOMPARE(raised.count(), 0);
    QVERIFY(window->windowState() & Qt::WindowMinimized);

    // The same request from this account is heard.
    QVERIFY(requestRaise(name(), QByteArray()));
    QVERIFY(raised.wait(5000));
}

void tst_InstanceRaise::silentAndGarbledClientsBlockNobody_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::newRow("connects and says nothing") << QByteArray();
    QTest::newRow("a line without end") << QByteArray(100, 'x');
    QTest::newRow("endless garbage") << QByteArray(64 * 1024, 'x');
}

void tst_InstanceRaise::silentAndGarbledClientsBlockNobody()
{
    QFETCH(QByteArray, first);
    QLocalSocket bad;
    bad.connectToServer(name());
    QVERIFY(bad.waitForConnected(5000));
    bad.write(first);
    bad.flush();

    QSignalSpy raised(server.get(), &RaiseServer::raiseRequested);
    QVERIFY(requestRaise(name(), QByteArray("x11 next_TIME1")));
    QVERIFY(raised.wait(5000));
    QCOMPARE(raised.at(0).at(0).toByteArray(), QByteArray("x11 next_TIME1"));
    // The bad client is let go rather than held for ever.
    QTRY_VERIFY_WITH_TIMEOUT(bad.state() == QLocalSocket::UnconnectedState, 10000);
}

void tst_InstanceRaise::nobodyListeningEndsAtOnce()
{
    server.reset();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!requestRaise(name(), QByteArray()));
    QVERIFY(!requestRaise(dir.filePath(QStringLiteral("never-made")), QByteArray()));
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
}

// The upload keeps the window's input waiting, not its raise: a request made after the first
// piece is answered before the closing box.
void tst_InstanceRaise::raisedDuringUpload()
{
    VirtualPrinterBus bus;
    QCOMPARE(bus.addDevice(VirtualDevice{}), 0);
    bus.setBulkDelay(0, 5);
    const QString firmware =
        appDir->writeFile(QStringLiteral("firmware.bin"), randomBytes(64 * 4096, 7));

    FirmwarePage page;
    page.open();
    // One server at a time: a server that closes removes the socket file of its name.
    server.reset();
    server = std::make_unique<RaiseServer>(page.window(), name());
    QVERIFY(server->isListening());
    page.show();
    page.setFile(firmware);
    page.window()->setWindowState(Qt::WindowMinimized);

    int barAtRaise = -1;
    connect(server.get(), &RaiseServer::raiseRequested, this,
            [&] { barAtRaise = page.bar()->value(); });
    bool asked = false;
    connect(page.bar(), &QProgressBar::valueChanged, this, [&](int value) {
        if (!asked && value >= 0 && value < 100)
            asked = requestRaise(name(), QByteArray());
    });
    WatchedUpload run(page.bar());
    page.ui()->doFWUpdate->click();

    QVERIFY(asked);
    QVERIFY2(barAtRaise >= 0 && barAtRaise < 100, qPrintable(QString::number(barAtRaise)));
    QCOMPARE(run.atBox.value, 100);
    QVERIFY(!(page.window()->windowState() & Qt::WindowMinimized));
    QCOMPARE(bus.bulkTransfers(0).size(), 65);
}

QTEST_MAIN(tst_InstanceRaise)
#include "tst_instanceraise.moc"
