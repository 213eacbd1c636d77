// SPDX-License-Identifier: LGPL-3.0-or-later
// What goes along with an upload, for the window and for cardtool-cli, on a private bus with
// dbusmock's logind and notification daemon: the inhibitor held from the first piece to the
// end on every path, the history (an upload killed in the middle is reported once), the
// notification of an upload that ends in the background, and the launcher progress.
#include "appdirfixture.h"
#include "dialogdriver.h"
#include "firmwarepage.h"
#include "form.h"
#include "instancemarker.h"
#include "privatebus.h"
#include "testcall.h"
#include "testfiles.h"
#include "uploadengine.h"
#include "usbchild.h"
#include "virtualprinter.h"
#include "widget.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs whole uploads, by the cardtool-cli child and by the window's firmware page, against a
// virtual printer and a private D-Bus serving as both system and session bus, and checks what
// surrounds the upload rather than its bytes. Inhibitors come from the mock logind, history from
// cardtool-cli history --json, notifications from the logged Notify calls, and launcher updates
// through launcherUpdate. init gives each test one printer with serial SN-A, no history and empty
// logs; cleanup kills a child still running and closes the page.
constexpr int kPieces = 7; // 25000 bytes behind the header
// Service name and object path of the freedesktop notification interface that the mock daemon
// serves.
const char kNotifications[] = "org.freedesktop.Notifications";
const char kNotificationsPath[] = "/org/freedesktop/Notifications";

// Terminated sends SIGTERM and Killed SIGKILL to the CLI; the others end the upload through the
// printer.
enum class End { Sent, Refused, Gone, Stalled, Terminated, Killed };

// what is a colon-separated list; a lock counts as ours if cardtool holds it in block mode
// covering at least sleep and shutdown, with other kinds such as idle allowed.
bool isOurLock(const Inhibitor &inhibitor)
{
    const QStringList kinds = inhibitor.what.split(QLatin1Char(':'));
    return inhibitor.who == QLatin1String("cardtool") && inhibitor.mode == QLatin1String("block")
        && kinds.contains(QStringLiteral("sleep")) && kinds.contains(QStringLiteral("shutdown"));
}

} // namespace

Q_DECLARE_METATYPE(End)
Q_DECLARE_METATYPE(Fault)

class tst_UploadSession : public QObject
{
    Q_OBJECT

public slots:
    void launcherUpdate(const QString &uri, const QVariantMap &properties);

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cliHoldsInhibitorUntilTheEnd_data();
    void cliHoldsInhibitorUntilTheEnd();
    void remoteSessionStillBlocksSleep();
    void uploadGoesOnWithout_data();
    void uploadGoesOnWithout();
    void killedUploadIsReportedOnce();
    void historyNewestFirstAndFiltered();
    void windowHoldsInhibitorUntilTheEnd_data();
    void windowHoldsInhibitorUntilTheEnd();
    void notifiesOnlyInTheBackground_data();
    void notifiesOnlyInTheBackground();
    void launcherProgressRisesThenHides();

private:
    QProcess *startCli(const QStringList &args, QProcessEnvironment env = {},
                       const QString &program = QStringLiteral(CARDTOOL_CLI));
    QJsonArray historyJson(const QStringList &filter = {});
    // The window on its firmware page with the file chosen.
    void openPage();
    // One upload by the window; `during` runs every 50 ms until its closing box. Returns the
    // inhibitors held when the box came up.
    int windowUpload(const std::function<void()> &during = {});
    // Argument lists of every Notify call the mock daemon logged since init cleared them.
    QVector<QVariantList> notifications() const
    {
        return dbus.methodCalls(QLatin1String(kNotifications), QLatin1String(kNotificationsPath),
                                QStringLiteral("Notify"));
    }

    VirtualPrinterBus printers; // before any libusb_init
    // Becomes this process's system and session bus in initTestCase.
    PrivateBus dbus;
    PrivateBus emptyBus; // a bus without logind
    PrivateBus remoteBus; // logind as a remote session sees it
    AppDirFixture appDir;
    QTemporaryDir dir;
    // The history file every upload here is expected to write, under the XDG_STATE_HOME set once
    // in initTestCase.
    QString historyPath;
    FirmwarePage page;
    // The test's one CLI process, replaced by each startCli call.
    std::unique_ptr<QProcess> child;
    // Property maps of launcher updates for the app's entry, in arrival order.
    QVector<QVariantMap> launcher;
};

void tst_UploadSession::launcherUpdate(const QString &uri, const QVariantMap &properties)
{
    // Updates for any other entry are ignored.
    if (uri == QLatin1String("application://io.github.cardtool.CardTool.desktop"))
        launcher.append(properties);
}

void tst_UploadSession::initTestCase()
{
    QVERIFY(appDir.isValid());
    QVERIFY(dir.isValid());
    QVERIFY(dbus.start());
    QVERIFY(emptyBus.start());
    QVERIFY(remoteBus.start());
    // remoteBus runs a logind template from the source tree and is used only as the environment of
    // remoteSessionStillBlocksSleep.
    QVERIFY(remoteBus.startTemplate(QStringLiteral(CARDTOOL_SOURCE_DIR
                                                   "/tests/support/logind_remote.py"),
                                    QStringLiteral("org.freedesktop.login1")));
    // Made system and session bus before its templates start, so the page in this process reaches
    // the mock logind and notification daemon.
    dbus.becomeSystemAndSessionBus();
    QVERIFY(dbus.startTemplate(QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1")));
    QVERIFY(
        dbus.startTemplate(QStringLiteral("notification_daemon"), QLatin1String(kNotifications)));
    // Empty service and path match the Update signal from any sender and object.
    QVERIFY(dbus.connection().connect(QString(), QString(),
                                      QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                      QStringLiteral("Update"), this,
                                      SLOT(launcherUpdate(QString, QVariantMap))));
    // Set for this process and every child that inherits its environment, so all history lands
    // under the temporary directory.
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("state"))));
    historyPath = dir.filePath(QStringLiteral("state/cardtool/uploads.jsonl"));
    // 25000 bytes from seed 21; historyNewestFirstAndFiltered regenerates the same bytes to check
    // the recorded hash.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("fw.bin")), randomBytes(25000, 21)));
}

void tst_UploadSession::init()
{
    printers.reset();
    VirtualDevice printer;
    printer.serial = QStringLiteral("SN-A");
    printers.addDevice(printer);
    clearStaleInstanceMarker();
    // The rotated file goes too, so record counts start from zero.
    QFile::remove(historyPath);
    QFile::remove(historyPath + QStringLiteral(".1"));
    dbus.clearCalls(QLatin1String(kNotifications), QLatin1String(kNotificationsPath));
    launcher.clear();
}

void tst_UploadSession::cleanup()
{
    // Waits for the killed child before reset, so the QProcess is never destroyed while its
    // process runs.
    if (child && child->state() != QProcess::NotRunning) {
        child->kill();
        child->waitForFinished();
    }
    child.reset();
    page.close();
}

QProcess *tst_UploadSession::startCli(const QStringList &args, QProcessEnvironment env,
                                      const QString &program)
{
    child = std::make_unique<QProcess>();
    // An empty environment means the default: the private bus on top of usbChildEnvironment().
    child->setProcessEnvironment(env.isEmpty() ? dbus.environment(usbChildEnvironment()) : env);
    child->start(program, args);
    return child.get();
}

QJsonArray tst_UploadSession::historyJson(const QStringList &filter)
{
    QProcess history;
    history.start(QStringLiteral(CARDTOOL_CLI),
                  QStringList{QStringLiteral("history"), QStringLiteral("--json")} + filter);
    // Timeout after 20 s or a nonzero exit gives an empty array, which fails the size checks that
    // follow.
    if (!history.waitForFinished(20000) || history.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(history.readAllStandardOutput()).array();
}

void tst_UploadSession::cliHoldsInhibitorUntilTheEnd_data()
{
    QTest::addColumn<End>("end");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("sent") << End::Sent << "sent";
    QTest::newRow("a refused piece") << End::Refused << "failed";
    QTest::newRow("printer gone") << End::Gone << "gone";
    QTest::newRow("printer stops taking data") << End::Stalled << "stalled";
    // Held until the upload has ended.
    QTest::newRow("SIGTERM") << End::Terminated << "sent";
    QTest::newRow("kill -9") << End::Killed << "interrupted";
}

// One block lock of the tool from the first piece on; none within a second of the end.
void tst_UploadSession::cliHoldsInhibitorUntilTheEnd()
{
    QFETCH(End, end);
    QFETCH(QString, outcome);
    printers.setBulkDelay(0, 200);
    // Fault on the fourth piece: Refused uses Stall, which ends failed, Gone uses DeviceGone, and
    // Stalled uses NeverCompletes with the short-stall build of the CLI.
    if (end == End::Refused || end == End::Gone || end == End::Stalled)
        printers.injectFault(0, 4,
                             end == End::Refused    ? Fault::Stall
                                 : end == End::Gone ? Fault::DeviceGone
                                                    : Fault::NeverCompletes);
    QProcess *cli = startCli({QStringLiteral("upload"), dir.filePath(QStringLiteral("fw.bin"))}, {},
                             end == End::Stalled ? QStringLiteral(CARDTOOL_CLI_SHORT_STALL)
                                                 : QStringLiteral(CARDTOOL_CLI));
    QVERIFY(cli->waitForStarted());
    // Once the first piece reached the printer the upload is under way, and at 200 ms a piece it
    // is far from done.
    QTRY_VERIFY_WITH_TIMEOUT(!printers.bulkTransfers(0).isEmpty(), 20000);
    const QVector<Inhibitor> during = dbus.inhibitors();
    QCOMPARE(during.size(), 1);
    QVERIFY2(isOurLock(during.first()),
             qPrintable(during.first().what + QLatin1Char(' ') + during.first().who));
    // The reason given to logind names the file being sent.
    QVERIFY(during.first().why.contains(QStringLiteral("fw.bin")));

    // The SIGTERM row still expects sent and exit code 0, so the CLI finishes the upload before it
    // leaves.
    if (end == End::Terminated)
        cli->terminate();
    else if (end == End::Killed)
        cli->kill();
    QVERIFY(cli->waitForFinished(30000));
    QElapsedTimer sinceEnd;
    sinceEnd.start();
    // Released within a second of the exit on every path, kill -9 included.
    QTRY_VERIFY_WITH_TIMEOUT(dbus.inhibitors().isEmpty(), 1000);
    QVERIFY(sinceEnd.elapsed() < 1000);
    if (end == End::Sent || end == End::Terminated)
        QCOMPARE(cli->exitCode(), 0);
    const QJsonArray records = historyJson();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first()[QStringLiteral("outcome")].toString(), outcome);
}

// Refused the lid and power keys, the upload asks again for sleep and shutdown alone,
// and gets them without a word.
void tst_UploadSession::remoteSessionStillBlocksSleep()
{
    printers.setBulkDelay(0, 100);
    QProcess *cli = startCli({QStringLiteral("upload"), dir.filePath(QStringLiteral("fw.bin"))},
                             remoteBus.environment(usbChildEnvironment()));
    QTRY_VERIFY_WITH_TIMEOUT(!printers.bulkTransfers(0).isEmpty(), 20000);
    const QVector<Inhibitor> during = remoteBus.inhibitors();
    QCOMPARE(during.size(), 1);
    QCOMPARE(during.first().what, QStringLiteral("sleep:shutdown:idle"));
    QVERIFY(isOurLock(during.first()));
    QVERIFY(cli->waitForFinished(30000));
    QCOMPARE(cli->exitCode(), 0);
    // The narrower lock is taken without a warning on stderr.
    QVERIFY(!cli->readAllStandardError().contains("warning:"));
    QTRY_VERIFY_WITH_TIMEOUT(remoteBus.inhibitors().isEmpty(), 1000);
}

void tst_UploadSession::uploadGoesOnWithout_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value"); // "@": a regular file where a directory should be
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<int>("inhibitors");
    QTest::newRow("no system bus")
        << "DBUS_SYSTEM_BUS_ADDRESS"
        << "unix:path=/nonexistent" << QByteArray("cannot keep the machine from sleeping") << 0;
    // @bus is replaced with the address of emptyBus, a bus without logind.
    QTest::newRow("no logind") << "DBUS_SYSTEM_BUS_ADDRESS"
                               << "@bus" << QByteArray("cannot keep the machine from sleeping")
                               << 0;
    // Root itself cannot make a directory below a regular file.
    QTest::newRow("history cannot be written")
        << "XDG_STATE_HOME"
        << "@" << QByteArray("cannot write the upload history") << 1;
}

// Every byte still goes, and the CLI says once what it went without.
void tst_UploadSession::uploadGoesOnWithout()
{
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(QByteArray, said);
    QFETCH(int, inhibitors);
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    QVERIFY(writeFile(blocked, "a file where the directory should be\n"));
    if (value == QLatin1String("@bus"))
        value = emptyBus.address();
    else if (value == QLatin1String("@"))
        value = blocked;
    QProcessEnvironment env = dbus.environment(usbChildEnvironment());
    env.insert(variable, value);
    printers.setBulkDelay(0, 100);
    QProcess *cli =
        startCli({QStringLiteral("upload"), dir.filePath(QStringLiteral("fw.bin"))}, env);
    QTRY_VERIFY_WITH_TIMEOUT(!printers.bulkTransfers(0).isEmpty(), 20000);
    // Counted while the upload still runs at 100 ms a piece.
    QCOMPARE(dbus.inhibitors().size(), inhibitors);
    QVERIFY(cli->waitForFinished(30000));
    const QByteArray err = cli->readAllStandardError();
    QCOMPARE(cli->exitCode(), 0);
    // 25000 bytes plus the 24-byte header make 25024 = 6 * 4096 + 448, so all 7 pieces went.
    QCOMPARE(printers.bulkTransfers(0).size(), kPieces);
    // The missing service is named once, and it is the only warning printed.
    QCOMPARE(err.count(said), 1);
    QCOMPARE(err.count("warning:"), 1);
}

// kill -9 after two pieces: the start stays alone, history says how far it got, the next
// window start shows one box (a second start none), and the next upload warns first.
void tst_UploadSession::killedUploadIsReportedOnce()
{
    // At 2000 ms a piece, once three transfers are logged the third is still in flight and only
    // two are accepted.
    printers.setBulkDelay(0, 2000);
    QProcess *cli = startCli({QStringLiteral("upload"), dir.filePath(QStringLiteral("fw.bin"))});
    QVERIFY(cli->waitForStarted());
    QElapsedTimer clock;
    clock.start();
    // The third piece is on its way: the first two were taken, the third cannot be yet.
    while (printers.bulkTransfers(0).size() < 3 && clock.elapsed() < 30000)
        QThread::msleep(5);
    cli->kill();
    QVERIFY(cli->waitForFinished(10000));
    // Back to full speed for the upload that follows.
    printers.setBulkDelay(0, 0);

    QJsonArray records = historyJson();
    QCOMPARE(records.size(), 1);
    QJsonObject record = records.first().toObject();
    QCOMPARE(record[QStringLiteral("outcome")].toString(), QStringLiteral("interrupted"));
    QCOMPARE(record[QStringLiteral("piecesSent")].toInt(), 2);
    QCOMPARE(record[QStringLiteral("pieces")].toInt(), kPieces);

    const QString port = printers.portPath(0);
    // The first page open must show the interrupted-upload box; the second shows none, because
    // showing it marked the record as reported.
    for (int start = 0; start < 2; ++start) {
        DialogDriver driver;
        driver.then(DialogDriver::accept());
        CALL(page.open());
        // Long enough for the box that the start posts, which comes at once if at all.
        QTest::qWait(500);
        page.close();
        QCOMPARE(driver.seen().size(), start == 0 ? 1 : 0);
        if (start > 0)
            break;
        const SeenDialog &box = driver.seen().first();
        QCOMPARE(box.icon, int(QMessageBox::Warning));
        for (const QString &part :
             {QStringLiteral("ACME CP500_2867:12"), port, QStringLiteral("SN-A"),
              QStringLiteral("fw.bin"), QStringLiteral("2/7"), QStringLiteral("请重新发送固件")})
            QVERIFY2(box.text.contains(part), qPrintable(box.text));
    }

    // The CLI still warns of the interrupted upload after the window reported it, naming 2 of 7
    // pieces.
    cli = startCli({QStringLiteral("upload"), dir.filePath(QStringLiteral("fw.bin"))});
    QVERIFY(cli->waitForFinished(30000));
    QCOMPARE(cli->exitCode(), 0);
    const QByteArray err = cli->readAllStandardError();
    QVERIFY2(err.contains("was interrupted") && err.contains("sent 2 of 7 pieces"),
             err.constData());
    records = historyJson();
    QCOMPARE(records.size(), 2);
    QCOMPARE(records.at(0)[QStringLiteral("outcome")].toString(), QStringLiteral("sent"));
    // Newest first: the new sent upload, then the interrupted one.
    QCOMPARE(records.at(1)[QStringLiteral("outcome")].toString(), QStringLiteral("interrupted"));
}

void tst_UploadSession::historyNewestFirstAndFiltered()
{
    VirtualDevice other;
    other.serial = QStringLiteral("SN-B");
    printers.addDevice(other);
    for (const QString &serial : {QStringLiteral("SN-A"), QStringLiteral("SN-B")}) {
        // --serial picks each printer in turn; SN-B's upload is newer and must be listed first.
        QProcess *cli = startCli({QStringLiteral("upload"), QStringLiteral("--serial"), serial,
                                  QStringLiteral("--mode"), QStringLiteral("root"),
                                  dir.filePath(QStringLiteral("fw.bin"))});
        QVERIFY(cli->waitForFinished(30000));
        QCOMPARE(cli->exitCode(), 0);
    }
    const QJsonArray all = historyJson();
    QCOMPARE(all.size(), 2);
    QCOMPARE(all.at(0)[QStringLiteral("printer")][QStringLiteral("serial")].toString(),
             QStringLiteral("SN-B"));
    QCOMPARE(all.at(1)[QStringLiteral("printer")][QStringLiteral("serial")].toString(),
             QStringLiteral("SN-A"));
    const QJsonObject first = all.at(1).toObject();
    QCOMPARE(first[QStringLiteral("mode")].toString(), QStringLiteral("root"));
    // In root mode there is no header: 25000 bytes, still 7 pieces as 6 * 4096 + 424.
    QCOMPARE(first[QStringLiteral("piecesSent")].toInt(), 7);
    QCOMPARE(first[QStringLiteral("bytesSent")].toInt(), 25000);
    QCOMPARE(
        first[QStringLiteral("file")][QStringLiteral("sha256")].toString(),
        QString::fromLatin1(
            QCryptographicHash::hash(randomBytes(25000, 21), QCryptographicHash::Sha256).toHex()));
    const QJsonArray bySerial = historyJson({QStringLiteral("--serial"), QStringLiteral("SN-A")});
    QCOMPARE(bySerial.size(), 1);
    QCOMPARE(bySerial.first()[QStringLiteral("id")], first[QStringLiteral("id")]);
    // Filters by the bus's port path of device 1, which holds SN-B.
    const QJsonArray byPort = historyJson({QStringLiteral("--port"), printers.portPath(1)});
    QCOMPARE(byPort.size(), 1);
    QCOMPARE(byPort.first()[QStringLiteral("printer")][QStringLiteral("serial")].toString(),
             QStringLiteral("SN-B"));
    // An unknown serial gives an empty array, not an error.
    QCOMPARE(historyJson({QStringLiteral("--serial"), QStringLiteral("SN-NONE")}).size(), 0);
}

void tst_UploadSession::openPage()
{
    CALL(page.open());
    page.show();
    page.setFile(dir.filePath(QStringLiteral("fw.bin")));
    page.selectMode(true);
}

int tst_UploadSession::windowUpload(const std::function<void()> &during)
{
    // Stays -1 if no closing box came.
    int heldAtBox = -1;
    QTimer watch;
    if (during) {
        // The closing box comes after the end; its own loop runs the timer too.
        connect(&watch, &QTimer::timeout, this, [&] {
            // Skips samples once the closing box is up, since the box's own event loop keeps
            // running the timer.
            if (!QApplication::activeModalWidget())
                during();
        });
        watch.start(50);
    }
    DialogDriver driver;
    // Stops sampling, counts the inhibitors held when the box appears, then accepts it.
    driver.then([&](QWidget *box) {
        watch.stop();
        heldAtBox = dbus.inhibitors().size();
        DialogDriver::accept()(box);
    });
    // click runs the whole upload and its closing box before returning, as the check below relies
    // on.
    page.ui()->doFWUpdate->click();
    watch.stop();
    // QCOMPARE returns from its function on failure, which an int function cannot do; the void
    // lambda takes that return, and the failure is still recorded.
    [&] { QCOMPARE(driver.seen().size(), 1); }();
    return heldAtBox;
}

void tst_UploadSession::windowHoldsInhibitorUntilTheEnd_data()
{
    QTest::addColumn<Fault>("fault"); // at the fifth piece
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("piecesSent");
    QTest::newRow("sent") << Fault::None << "sent" << kPieces;
    QTest::newRow("a refused piece") << Fault::Stall << "failed" << 4;
    QTest::newRow("printer gone") << Fault::DeviceGone << "gone" << 4;
    QTest::newRow("printer stops taking data") << Fault::NeverCompletes << "stalled" << 4;
}

void tst_UploadSession::windowHoldsInhibitorUntilTheEnd()
{
    QFETCH(Fault, fault);
    QFETCH(QString, outcome);
    QFETCH(int, piecesSent);
    printers.setBulkDelay(0, 100);
    // Fault on the fifth piece, so four pieces are accepted in every failing row.
    if (fault != Fault::None)
        printers.injectFault(0, 5, fault);
    // One second lets the NeverCompletes row end as stalled quickly; reset right after the upload.
    uploadengine::setStallLimitForTests(1000);
    QVector<int> held;
    QVector<QString> what;
    CALL(openPage());
    // Let go of before the closing box, which may stay open for long.
    QCOMPARE(windowUpload([&] {
                 const QVector<Inhibitor> now = dbus.inhibitors();
                 held.append(now.size());
                 // A single inhibitor that is not ours would be a lock of another kind.
                 if (now.size() == 1 && !isOurLock(now.first()))
                     what.append(now.first().what);
             }),
             0);
    uploadengine::setStallLimitForTests(0);
    // At 50 ms a sample and 100 ms a piece, at least three samples are taken before the box.
    QVERIFY2(held.size() >= 3, qPrintable(QString::number(held.size())));
    // Every sample saw exactly one inhibitor.
    QCOMPARE(held.count(1), held.size());
    QVERIFY(what.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(dbus.inhibitors().isEmpty(), 1000);
    const QJsonArray records = historyJson();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first()[QStringLiteral("outcome")].toString(), outcome);
    QCOMPARE(records.first()[QStringLiteral("piecesSent")].toInt(), piecesSent);
}

void tst_UploadSession::notifiesOnlyInTheBackground_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<int>("notices");
    QTest::newRow("active window, sent") << true << false << 0;
    QTest::newRow("active window, failed") << true << true << 0;
    QTest::newRow("in the background, sent") << false << false << 1;
    QTest::newRow("in the background, failed") << false << true << 1;
}

void tst_UploadSession::notifiesOnlyInTheBackground()
{
    QFETCH(bool, active);
    QFETCH(bool, fails);
    QFETCH(int, notices);
    // A Stall on the second piece makes the upload fail.
    if (fails)
        printers.injectFault(0, 2, Fault::Stall);
    // A second window to take activation away from the page.
    QWidget other;
    CALL(openPage());
    if (active) {
        QApplication::setActiveWindow(page.window());
        QTRY_VERIFY(page.window()->isActiveWindow());
    } else {
        other.show();
        QApplication::setActiveWindow(&other);
        QTRY_VERIFY(other.isActiveWindow());
    }
    CALL(windowUpload());
    const QVector<QVariantList> calls = notifications();
    // A notification only when the page's window is not active, for success and failure alike.
    QCOMPARE(calls.size(), notices);
    if (!notices)
        return;
    const QVariantList &notify = calls.first();
    // Notify takes eight arguments: app name, replaced id, icon, summary, body, actions, hints and
    // timeout.
    QCOMPARE(notify.size(), 8);
    QCOMPARE(notify.at(2).toString(), QStringLiteral("io.github.cardtool.CardTool")); // icon
    QCOMPARE(notify.at(3).toString(),
             fails ? QStringLiteral("固件升级失败") : QStringLiteral("固件升级完成"));
    const QString body = notify.at(4).toString();
    QVERIFY2(body.contains(QStringLiteral("ACME CP500_2867:12"))
                 && body.contains(printers.portPath(0)),
             qPrintable(body));
}

void tst_UploadSession::launcherProgressRisesThenHides()
{
    // 20 ms a piece gives several progress updates before the end.
    printers.setBulkDelay(0, 20);
    CALL(openPage());
    CALL(windowUpload());
    // Waits until the last update has hidden the progress.
    QTRY_VERIFY(!launcher.isEmpty()
                && !launcher.last().value(QStringLiteral("progress-visible")).toBool());
    QVERIFY(launcher.size() >= 3);
    QCOMPARE(launcher.first().value(QStringLiteral("progress")).toDouble(), 0.0);
    double last = -1;
    // Every update but the last keeps progress visible and strictly rising, and the last of them
    // reaches 1.0.
    for (int n = 0; n + 1 < launcher.size(); ++n) {
        const double progress = launcher.at(n).value(QStringLiteral("progress")).toDouble();
        QVERIFY(launcher.at(n).value(QStringLiteral("progress-visible")).toBool());
        QVERIFY2(progress > last, qPrintable(QString::number(progress)));
        last = progress;
    }
    QCOMPARE(last, 1.0);
}

QTEST_MAIN(tst_UploadSession)
#include "tst_uploadsession.moc"
