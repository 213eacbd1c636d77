// SPDX-License-Identifier: LGPL-3.0-or-later
// cardtool-cli upload to several printers at once: the real program as a child process, on
// virtual printers that take their time per piece, through the real libusb.
#include "instancemarker.h"
#include "testfiles.h"
#include "uploadbytes.h"
#include "usbchild.h"
#include "virtualprinter.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

Q_DECLARE_METATYPE(Fault)

namespace {

using uploadbytes::received;

using Run = ChildRun;

QString serialOf(int device)
{
    return QStringLiteral("SN-%1").arg(device + 1);
}

// The printers array of a report, each as "SERIAL RESULT", in the report's order.
QStringList outcomes(const QJsonObject &report)
{
    QStringList list;
    for (const QJsonValue &p : report.value(QStringLiteral("printers")).toArray())
        list << p[QStringLiteral("serial")].toString() + QLatin1Char(' ')
                + p[QStringLiteral("result")].toString();
    return list;
}

QJsonObject entryFor(const QJsonObject &report, const QString &serial)
{
    for (const QJsonValue &p : report.value(QStringLiteral("printers")).toArray())
        if (p[QStringLiteral("serial")].toString() == serial)
            return p.toObject();
    return QJsonObject();
}

} // namespace

class tst_CliBatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void eightSlowPrintersSideBySide();
    void onePrinterFailsAlone_data();
    void onePrinterFailsAlone();
    void printerOfAnotherSessionIsBusy();
    void signalLetsEveryWorkerFinish();
    void progressLineOnTerminal();
    void waitsForTheFirstPrinter_data();
    void waitsForTheFirstPrinter();
    void latePrinterIsLeftAlone();
    void signalEndsTheWait();
    void choices_data();
    void choices();

private:
    // Identical printers with the serials SN-1, SN-2, ..., each taking `delayMs` per piece.
    void plug(int printers, int delayMs);
    void start(QProcess &child, const QStringList &args, const QString &tmpDir = QString(),
               const QString &program = QStringLiteral(CARDTOOL_CLI));
    Run run(const QStringList &args, const QString &tmpDir = QString(),
            const QString &program = QStringLiteral(CARDTOOL_CLI));
    QStringList withFile(QStringList args) const;

    VirtualPrinterBus bus; // before any libusb_init
    QTemporaryDir dir;
    QByteArray firmware;
    QByteArray expected; // what each printer must take: header and file
};

void tst_CliBatch::initTestCase()
{
    QVERIFY(dir.isValid());
    // Seven pieces with the header: not an S-record, so sent as it is.
    firmware = uploadbytes::firmwareFile(6 * uploadbytes::kPieceSize + 1000);
    expected = uploadbytes::expected(true, firmware);
    QCOMPARE(uploadbytes::pieceLengths(expected.size()).size(), 7);
    QVERIFY(writeFile(dir.filePath(QStringLiteral("fw.bin")), firmware));
}

void tst_CliBatch::init()
{
    bus.reset();
    clearStaleInstanceMarker();
}

void tst_CliBatch::plug(int printers, int delayMs)
{
    for (int n = 0; n < printers; ++n) {
        VirtualDevice device;
        device.serial = serialOf(n);
        QCOMPARE(bus.addDevice(device), n);
        bus.setBulkDelay(n, delayMs);
    }
}

QStringList tst_CliBatch::withFile(QStringList args) const
{
    return args << dir.filePath(QStringLiteral("fw.bin"));
}

void tst_CliBatch::start(QProcess &child, const QStringList &args, const QString &tmpDir,
                         const QString &program)
{
    QProcessEnvironment env = usbChildEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    if (!tmpDir.isEmpty())
        env.insert(QStringLiteral("TMPDIR"), tmpDir);
    child.setProcessEnvironment(env);
    child.start(program, args);
    QVERIFY(child.waitForStarted());
}

Run tst_CliBatch::run(const QStringList &args, const QString &tmpDir, const QString &program)
{
    QProcess child;
    start(child, args, tmpDir, program);
    return finishChild(child);
}

// Each printer gets the whole file, piece by piece with its own claim and release, and no
// printer's pieces wait for another's: every printer has its first piece before any has its
// last. Meanwhile the batch holds "Tool" as one upload does.
void tst_CliBatch::eightSlowPrintersSideBySide()
{
    constexpr int kPrinters = 8;
    plug(kPrinters, 100);
    QProcess batch;
    start(batch,
          withFile({QStringLiteral("upload"), QStringLiteral("--all"), QStringLiteral("--json")}));
    QTRY_VERIFY_WITH_TIMEOUT(!bus.bulkTransfers().isEmpty(), 20000);
    const Run second = run(withFile({QStringLiteral("upload"), QStringLiteral("--all")}));
    QCOMPARE(second.exitCode, 5);
    QVERIFY(batch.waitForFinished(60000));

    QCOMPARE(batch.exitCode(), 0);
    const QJsonObject report = QJsonDocument::fromJson(batch.readAllStandardOutput()).object();
    QCOMPARE(report.value(QStringLiteral("result")).toString(), QStringLiteral("sent"));
    QCOMPARE(report.value(QStringLiteral("pieces")).toInt(), 7);
    QCOMPARE(report.value(QStringLiteral("sha256")).toString(),
             QString::fromLatin1(
                 QCryptographicHash::hash(firmware, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(report.value(QStringLiteral("printers")).toArray().size(), kPrinters);
    const QStringList traffic = uploadbytes::trafficFor(uploadbytes::pieceLengths(expected.size()));
    for (int n = 0; n < kPrinters; ++n) {
        QCOMPARE(received(bus, n), expected);
        // Listing asks for the device ID and serial; the upload is the rest.
        const QStringList pieces =
            bus.events(n).filter(QRegularExpression(QStringLiteral("^(claim|bulk|release) ")));
        QCOMPARE(pieces, traffic);
        const QJsonObject entry = entryFor(report, serialOf(n));
        QCOMPARE(entry.value(QStringLiteral("result")).toString(), QStringLiteral("sent"));
        QCOMPARE(entry.value(QStringLiteral("piecesSent")).toInt(), 7);
        QCOMPARE(entry.value(QStringLiteral("bytesSent")).toInt(), expected.size());
        QCOMPARE(entry.value(QStringLiteral("ports")).toString(),
                 bus.portPath(n).section(QLatin1Char('-'), 1));
    }
    int lastFirst = -1;
    int firstLast = INT_MAX;
    const QStringList all = bus.events();
    for (int n = 0; n < kPrinters; ++n) {
        // indexOf wants the whole event to match.
        const QRegularExpression bulk(QStringLiteral("%1 bulk .*").arg(n));
        lastFirst = qMax(lastFirst, all.indexOf(bulk));
        firstLast = qMin(firstLast, all.lastIndexOf(bulk));
    }
    QVERIFY2(lastFirst < firstLast, qPrintable(all.join(QLatin1Char('\n'))));
}

void tst_CliBatch::onePrinterFailsAlone_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("error");

    QTest::newRow("refuses a piece half-way")
        << Fault::Stall << QStringLiteral("failed") << QStringLiteral("refused piece 4 of 7");
    QTest::newRow("takes half a piece")
        << Fault::ShortWrite << QStringLiteral("failed") << QStringLiteral("refused piece 4 of 7");
    QTest::newRow("goes away") << Fault::DeviceGone << QStringLiteral("gone")
                               << QStringLiteral("went away at piece 4 of 7");
    QTest::newRow("stops taking data") << Fault::NeverCompletes << QStringLiteral("stalled")
                                       << QStringLiteral("took nothing of piece 4 of 7");
}

// The fourth piece to the third printer fails: that printer stops there, the other seven get
// the whole file, and the exit status and the report say which printer failed and how.
// The program is the build whose stall limit is 1 s instead of 60 s.
void tst_CliBatch::onePrinterFailsAlone()
{
    QFETCH(Fault, fault);
    QFETCH(QString, result);
    QFETCH(QString, error);

    constexpr int kPrinters = 8;
    constexpr int kFaulty = 2;
    plug(kPrinters, 20);
    bus.injectFault(kFaulty, 4, fault);
    const Run batch =
        run(withFile({QStringLiteral("upload"), QStringLiteral("--all"), QStringLiteral("--json")}),
            QString(), QStringLiteral(CARDTOOL_CLI_SHORT_STALL));

    QCOMPARE(batch.exitCode, 1);
    const QJsonObject report = QJsonDocument::fromJson(batch.out).object();
    QCOMPARE(report.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    for (int n = 0; n < kPrinters; ++n) {
        const QJsonObject entry = entryFor(report, serialOf(n));
        if (n == kFaulty) {
            QCOMPARE(entry.value(QStringLiteral("result")).toString(), result);
            QCOMPARE(entry.value(QStringLiteral("piecesSent")).toInt(), 3);
            QVERIFY2(entry.value(QStringLiteral("error")).toString().contains(error),
                     qPrintable(entry.value(QStringLiteral("error")).toString()));
            QCOMPARE(bus.bulkTransfers(n).size(), 4); // nothing after the failed piece
            QCOMPARE(received(bus, n).left(3 * uploadbytes::kPieceSize),
                     expected.left(3 * uploadbytes::kPieceSize));
        } else {
            QCOMPARE(entry.value(QStringLiteral("result")).toString(), QStringLiteral("sent"));
            QCOMPARE(received(bus, n), expected);
        }
    }
    // One line on stderr names the printer that failed.
    QVERIFY2(QString::fromLocal8Bit(batch.err).contains(QRegularExpression(
                 QStringLiteral("serial %1\t%2: .*%3").arg(serialOf(kFaulty), result, error))),
             batch.err.constData());
}

// A login with another TMPDIR writes the second printer; the batch cannot see its "Tool", but
// the printer's own lock turns it away before its first byte, and the others are written.
void tst_CliBatch::printerOfAnotherSessionIsBusy()
{
    plug(3, 100);
    QTemporaryDir firstTmp, secondTmp;
    QVERIFY(firstTmp.isValid() && secondTmp.isValid());
    QProcess first;
    start(first, withFile({QStringLiteral("upload"), QStringLiteral("--serial"), serialOf(1)}),
          firstTmp.path());
    QTRY_VERIFY_WITH_TIMEOUT(!bus.bulkTransfers(1).isEmpty(), 20000);

    const Run batch =
        run(withFile({QStringLiteral("upload"), QStringLiteral("--all"), QStringLiteral("--json")}),
            secondTmp.path());
    QVERIFY(first.waitForFinished(30000));

    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(batch.exitCode, 1);
    const QJsonObject report = QJsonDocument::fromJson(batch.out).object();
    const QJsonObject busy = entryFor(report, serialOf(1));
    QCOMPARE(busy.value(QStringLiteral("result")).toString(), QStringLiteral("busy"));
    QCOMPARE(busy.value(QStringLiteral("piecesSent")).toInt(), 0);
    QCOMPARE(received(bus, 1), expected); // the first run's file, once, and nothing more
    for (int n : {0, 2}) {
        QCOMPARE(entryFor(report, serialOf(n)).value(QStringLiteral("result")).toString(),
                 QStringLiteral("sent"));
        QCOMPARE(received(bus, n), expected);
    }
}

// SIGTERM in the middle of the batch: every worker finishes its printer, then the program
// exits with the batch's status and names the signal once.
void tst_CliBatch::signalLetsEveryWorkerFinish()
{
    constexpr int kPrinters = 8;
    plug(kPrinters, 100);
    QProcess batch;
    start(batch,
          withFile({QStringLiteral("upload"), QStringLiteral("--all"), QStringLiteral("--json")}));
    QTRY_VERIFY_WITH_TIMEOUT(bus.bulkTransfers().size() >= kPrinters, 20000);
    QVERIFY(bus.bulkTransfers().size() < kPrinters * 7);
    QCOMPARE(::kill(pid_t(batch.processId()), SIGTERM), 0);
    QVERIFY(batch.waitForFinished(60000));

    QCOMPARE(batch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(batch.exitCode(), 0);
    for (int n = 0; n < kPrinters; ++n)
        QCOMPARE(received(bus, n), expected);
    const QJsonObject report = QJsonDocument::fromJson(batch.readAllStandardOutput()).object();
    QCOMPARE(report.value(QStringLiteral("result")).toString(), QStringLiteral("sent"));
    QCOMPARE(QString::fromLocal8Bit(batch.readAllStandardError())
                 .count(QStringLiteral("cardtool-cli: SIGTERM ")),
             1);
}

// On a terminal one progress line stands for the batch, and each printer's line replaces it
// when that printer ends instead of being glued to it.
void tst_CliBatch::progressLineOnTerminal()
{
    if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty())
        QSKIP("script(1) is not installed");
    plug(3, 100);
    QProcess child;
    QProcessEnvironment env = usbChildEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    child.setProcessEnvironment(env);
    // script(1) gives the child a terminal and copies what it shows to its own output.
    child.start(QStringLiteral("script"),
                {QStringLiteral("-qec"),
                 QStringLiteral("'%1' upload --all '%2'")
                     .arg(QStringLiteral(CARDTOOL_CLI), dir.filePath(QStringLiteral("fw.bin"))),
                 QStringLiteral("/dev/null")});
    const Run shown = finishChild(child);

    QCOMPARE(shown.exitCode, 0);
    const QString text = QString::fromUtf8(shown.out);
    const QRegularExpression batchLine(
        QStringLiteral(
            "\\r\\[[#.]{30}\\] +\\d+%  \\d+/%1 bytes  [0-9.]+ KiB/s  [0-2]/3 printers done")
            .arg(3 * expected.size()));
    QVERIFY2(text.contains(batchLine), shown.out.constData());
    for (int n = 0; n < 3; ++n)
        QVERIFY2(text.contains(QRegularExpression(
                     QStringLiteral(
                         "\\r\\x1b\\[K\\d\\tACME CP500_2867:12\\tport %1\\tserial %2\\tsent\\r?\\n")
                         .arg(QRegularExpression::escape(bus.portPath(n)), serialOf(n)))),
                 shown.out.constData());
}

void tst_CliBatch::waitsForTheFirstPrinter_data()
{
    QTest::addColumn<QStringList>("choice");
    QTest::addColumn<bool>("comes"); // SN-1 is plugged in 1 s after the start
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("outcomes");

    using L = QStringList;
    QTest::newRow("--all, a printer plugged in after 1 s")
        << L{"--all"} << true << 0 << L{"SN-1 sent"};
    QTest::newRow("two serials, one of them plugged in after 1 s")
        << L{"--serial", "SN-1", "--serial", "SN-2"} << true << 1 << L{"SN-1 sent", "SN-2 gone"};
    QTest::newRow("none comes: exit 3 at the limit") << L{"--all"} << false << 3 << L{};
}

// With --wait the batch begins once one chosen printer is there, and writes the ones there then;
// with none in time, nothing is sent and the exit status is 3 once the time is up.
void tst_CliBatch::waitsForTheFirstPrinter()
{
    QFETCH(QStringList, choice);
    QFETCH(bool, comes);
    QFETCH(int, exitCode);
    QFETCH(QStringList, outcomes);

    QElapsedTimer clock;
    clock.start();
    QProcess batch;
    start(batch,
          withFile(QStringList{QStringLiteral("upload"), QStringLiteral("--wait"),
                               QStringLiteral("3"), QStringLiteral("--json")}
                   + choice));
    QTest::qWait(1000);
    QVERIFY(batch.state() == QProcess::Running);
    QVERIFY(bus.bulkTransfers().isEmpty());
    if (comes)
        plug(1, 0);
    const Run result = finishChild(batch);
    const qint64 took = clock.elapsed();

    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(::outcomes(QJsonDocument::fromJson(result.out).object()), outcomes);
    if (comes) {
        QCOMPARE(received(bus, 0), expected);
    } else {
        QVERIFY(bus.bulkTransfers().isEmpty());
        QVERIFY2(took >= 3000 && took < 8000, qPrintable(QString::number(took)));
        QVERIFY2(result.err.contains("within 3 s"), result.err.constData());
    }
}

// A printer plugged in once the batch has begun is left alone: taking it in would mean listing
// the printers again, which asks each for its device ID, and on usbfs that request claims the
// interface of a printer being written between two of its pieces, failing its next one.
void tst_CliBatch::latePrinterIsLeftAlone()
{
    plug(1, 200);
    QProcess batch;
    start(batch,
          withFile({QStringLiteral("upload"), QStringLiteral("--all"), QStringLiteral("--wait"),
                    QStringLiteral("5"), QStringLiteral("--json")}));
    QTRY_VERIFY_WITH_TIMEOUT(!bus.bulkTransfers(0).isEmpty(), 20000);
    VirtualDevice latecomer;
    latecomer.serial = serialOf(1);
    const int late = bus.addDevice(latecomer);
    const Run result = finishChild(batch);

    QCOMPARE(result.exitCode, 0);
    QCOMPARE(received(bus, 0), expected);
    QVERIFY(bus.bulkTransfers(late).isEmpty());
    QCOMPARE(::outcomes(QJsonDocument::fromJson(result.out).object()),
             QStringList{QStringLiteral("SN-1 sent")});
    QCOMPARE(bus.openHandles(), 0);
}

// Ctrl+C while no printer has come yet ends the wait at once: nothing has been sent, so
// nothing is held up.
void tst_CliBatch::signalEndsTheWait()
{
    QElapsedTimer clock;
    clock.start();
    QProcess batch;
    start(batch,
          withFile({QStringLiteral("upload"), QStringLiteral("--all"), QStringLiteral("--wait"),
                    QStringLiteral("60")}));
    QTest::qWait(1000);
    QVERIFY(batch.state() == QProcess::Running);
    QCOMPARE(::kill(pid_t(batch.processId()), SIGINT), 0);
    QVERIFY(batch.waitForFinished(20000));

    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(batch.exitStatus(), QProcess::CrashExit); // ended by the signal itself
    QVERIFY(bus.bulkTransfers().isEmpty());
}

void tst_CliBatch::choices_data()
{
    QTest::addColumn<int>("printers");
    QTest::addColumn<QStringList>("args"); // "%1", "%2", ...: the bus-port of that printer
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("outcomes"); // the report's "SERIAL RESULT", in order
    QTest::addColumn<QStringList>("written"); // serials of the printers that got the file
    QTest::addColumn<QString>("err"); // a pattern stderr must contain

    using L = QStringList;
    QTest::newRow("two serials") << 3 << L{"--serial", "SN-1", "--serial", "SN-3", "--json"} << 0
                                 << L{"SN-1 sent", "SN-3 sent"} << L{"SN-1", "SN-3"} << QString();
    QTest::newRow("a port and a serial of one printer: written once")
        << 3 << L{"--port", "%2", "--serial", "SN-2", "--serial", "SN-3", "--json"} << 0
        << L{"SN-2 sent", "SN-3 sent"} << L{"SN-2", "SN-3"} << QString();
    QTest::newRow("a serial that is not there")
        << 2 << L{"--serial", "SN-1", "--serial", "SN-9", "--json"} << 1
        << L{"SN-1 sent", "SN-9 gone"} << L{"SN-1"}
        << QStringLiteral("port -\tserial SN-9\tgone: no such printer is there");
    QTest::newRow("none of them there")
        << 2 << L{"--serial", "SN-8", "--serial", "SN-9", "--json"} << 3 << L{} << L{}
        << QStringLiteral("none of the chosen printers is there");
    QTest::newRow("--all, no printer")
        << 0 << L{"--all", "--json"} << 3 << L{} << L{} << QStringLiteral("no printer found");
    QTest::newRow("--all, lines instead of JSON")
        << 2 << L{"--all"} << 0 << L{} << L{"SN-1", "SN-2"}
        << QStringLiteral("serial SN-1\tsent\n(.|\n)*to each of 2 printers");
    QTest::newRow("--all and --serial") << 2 << L{"--all", "--serial", "SN-1"} << 2 << L{} << L{}
                                        << QStringLiteral("--all takes every printer");
    QTest::newRow("--printer and --serial")
        << 2 << L{"--printer", "0", "--serial", "SN-1"} << 2 << L{} << L{}
        << QStringLiteral("choose the printer once");
}

void tst_CliBatch::choices()
{
    QFETCH(int, printers);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QStringList, outcomes);
    QFETCH(QStringList, written);
    QFETCH(QString, err);

    plug(printers, 0);
    for (QString &arg : args)
        for (int n = 0; n < printers; ++n)
            arg.replace(QStringLiteral("%%1").arg(n + 1), bus.portPath(n));
    const Run batch = run(withFile(QStringList{QStringLiteral("upload")} + args));

    QCOMPARE(batch.exitCode, exitCode);
    if (args.contains(QStringLiteral("--json")))
        QCOMPARE(::outcomes(QJsonDocument::fromJson(batch.out).object()), outcomes);
    else
        QVERIFY2(batch.out.isEmpty(), batch.out.constData());
    for (int n = 0; n < printers; ++n)
        QCOMPARE(received(bus, n), written.contains(serialOf(n)) ? expected : QByteArray());
    if (!err.isEmpty())
        QVERIFY2(QString::fromLocal8Bit(batch.err).contains(QRegularExpression(err)),
                 batch.err.constData());
}

QTEST_MAIN(tst_CliBatch)
#include "tst_clibatch.moc"
