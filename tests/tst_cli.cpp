// SPDX-License-Identifier: LGPL-3.0-or-later
// cardtool-cli end to end: a copy of the executable with its own configTool.ini, run as a
// child process on the virtual printers, through the real libusb.
#include "appdirfixture.h"
#include "bmpfixtures.h"
#include "dialogdriver.h"
#include "instancemarker.h"
#include "srecordtext.h"
#include "testcall.h"
#include "testfiles.h"
#include "texts.h"
#include "uploadbytes.h"
#include "usbchild.h"
#include "virtualprinter.h"
#include "widget.h"
#include "widgetinspector.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSharedMemory>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Every upload is cut into bulk transfers of this many bytes. invocations checks that each piece
// except the last has this length, and the row with a fault on piece 3 expects exactly 2 * 4096
// bytes to arrive before it.
constexpr int kPieceSize = 4096;
// A value for plug() and the "printers" column that cannot be a count. invocations runs its
// per-printer loop over qMax(printers, 0), so for these rows that loop checks no printer.
constexpr int kUnopenable = -1;

// The upgrade header of normal mode, spelled out: fixed bytes, length behind the length
// field (little-endian), "FWUP", twelve zero bytes.
QByteArray withHeader(const QByteArray &file)
{
    // The header is 24 bytes: four fixed bytes, the 4-byte length, "FWUP" and twelve zeros. That
    // is why normal-mode uploads are expected to be firmware.size() + 24 bytes. The length counts
    // the 16 bytes after the length field plus the file, so a 100-byte file gets 116.
    QByteArray header("\x1c\x77\x46\x00", 4);
    fixtures::put32(header, quint32(file.size() + 16));
    // The twelve zeros come from QByteArray(12, '\0'), because a string literal would end at its
    // first NUL.
    header += "FWUP" + QByteArray(12, '\0');
    return header + file;
}

using uploadbytes::received;

using Run = ChildRun;

} // namespace

// Each test plugs virtual printers into `bus` and runs the copied executable through run(), or
// starts it directly as a QProcess when it must act during the run. It then checks the exit
// status, stdout, stderr and what each virtual printer received. The fixtures are made once in
// initTestCase; init() resets the bus, the marker and the stored templates before every test
// function and data row.
class tst_Cli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    // Each *_data slot fills the table that QTest then runs its namesake with, once per row.
    void invocations_data();
    void invocations();
    void sameBytesAsWindow_data();
    void sameBytesAsWindow();
    void noDisplayNeeded();
    void sameListAsWindow();
    void progressOnTerminalOnly();
    void holdsTheMarkerWhileUploading();
    void silentPrinterCostsOneTimeOut();
    void unusableTempDir_data();
    void unusableTempDir();
    void pathNotInLocaleEncoding_data();
    void pathNotInLocaleEncoding();
    void hostileDeviceStrings_data();
    void hostileDeviceStrings();
    void listJsonNamesUnopenablePrinters();
    void signalWaitsForTheUploadsEnd_data();
    void signalWaitsForTheUploadsEnd();
    void secondUploadFromAnotherSession();
    void stalledPrinter();
    void watchPrintsChanges_data();
    void watchPrintsChanges();
    void uploadWaitsForAPrinter_data();
    void uploadWaitsForAPrinter();
    void newPrinterGetsTimeForItsPermissions();

private:
    // environmentOverride is a single "NAME=value" pair set only in the child. An empty program
    // means the copied executable; other callers pass /bin/sh, script or the short-stall build.
    Run run(const QStringList &args, const QByteArray &environmentOverride = QByteArray(),
            const QString &program = QString());
    // Takes 0 to 3 printers, or kUnopenable. Devices are numbered in the order they are added, and
    // that numbering is what portPath(n), bulkTransfers(n) and receiver use.
    void plug(int printers);
    QString expand(QString arg) const;

    VirtualPrinterBus bus; // before any libusb_init, also the window's in this process
    // Holds the app folder with the executable copy, every fixture file and the named pipe, and
    // removes them with the test object.
    QTemporaryDir dir;
    QString appDir;
    QString cli;
    // The S-record text written to fw.mot. Uploads are compared with it as is in root mode, and
    // behind withHeader() in normal mode.
    QByteArray firmware;
    // Written to card.bmp; stored templates are compared with fixtures::storedForm(card).
    fixtures::Picture card = fixtures::picture(1016, 656, 3);
};

// Builds everything the tests share, once: the app folder with the executable copy and its ini,
// fw.mot, damaged.mot, the named pipe pipe.mot and four BMP files.
void tst_Cli::initTestCase()
{
    QVERIFY(dir.isValid());
    appDir = dir.filePath(QStringLiteral("app"));
    QVERIFY(QDir().mkpath(appDir));
    // Its own copy, so that it finds this configuration and stores templates here.
    cli = appDir + QStringLiteral("/cardtool-cli");
    // QFile::copy refuses an existing target. This runs once per test run, into a fresh temporary
    // directory, so the copy always succeeds.
    QVERIFY(QFile::copy(QStringLiteral(CARDTOOL_CLI), cli));
    // Adds owner execute, so the copy can be started as a child whatever permissions the copy
    // ended up with.
    QVERIFY(QFile::setPermissions(cli, QFile::permissions(cli) | QFile::ExeOwner));
    // Puts the configuration next to the copy, where the copy looks for it.
    QVERIFY(writeIni(appDir));

    // The pattern is not a plain repeat of period 256, because i / 251 shifts it every 251 bytes.
    // For example, i = 1 gives 7, and i = 251 gives 1758, which wraps to 222. A piece sent twice
    // or out of order therefore changes what the printer receives.
    QByteArray image(10000, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7 + i / 251);
    firmware = srectext::file(image); // several pieces
    // More than six pieces of 4096 bytes means the upload takes at least seven, which is the count
    // the rows and tests expect.
    QVERIFY(firmware.size() > 6 * kPieceSize);
    QVERIFY(writeFile(dir.filePath(QStringLiteral("fw.mot")), firmware));
    QByteArray damaged = firmware;
    // Changes one character 20 past the newline before the first S3 record, which lands inside
    // that record. Writing 'B' when it already holds 'A', and 'A' otherwise, guarantees the byte
    // really differs from the original.
    damaged[firmware.indexOf("\nS3") + 20] =
        damaged[firmware.indexOf("\nS3") + 20] == 'A' ? 'B' : 'A';
    QVERIFY(writeFile(dir.filePath(QStringLiteral("damaged.mot")), damaged));
    // A FIFO named like a firmware file. Opening it for reading would block without a writer, so
    // the "pipe" row shows that the file type is checked first: the row expects exit 4 with "not a
    // regular file".
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe.mot"))).constData(),
                      0600),
             0);

    QVERIFY(writeFile(dir.filePath(QStringLiteral("card.bmp")), fixtures::writeBmp(card, 124)));
    // A 656 x 1016 picture written with 12 as its second argument. The "check upright, 12-byte
    // header" row expects it to be accepted.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("upright.bmp")),
                      fixtures::writeBmp(fixtures::picture(656, 1016, 5), 12, true)));
    // 1000 pixels wide instead of 1016, so check and store reject it with texts::sizeText(1016,
    // 656).
    QVERIFY(writeFile(dir.filePath(QStringLiteral("small.bmp")),
                      fixtures::writeBmp(fixtures::picture(1000, 656), 40)));
    // The right size, but rejected with texts::formatText.
    QVERIFY(
        writeFile(dir.filePath(QStringLiteral("deep.bmp")), fixtures::writeDeepBmp(1016, 656, 8)));
}

// Runs before every data row. A test that failed while holding the instance marker, or that stored
// a template, must not change the next row's exit status or template checks.
void tst_Cli::init()
{
    bus.reset();
    // A marker left behind would make the next upload or store report the window as running and
    // exit 5.
    clearStaleInstanceMarker();
    // These are the four template files that invocations checks afterwards; each name must be
    // absent unless that row stores it.
    for (const char *name :
         {"kValid.bmp", "kValidR.bmp", "erasing_custom.bmp", "erasing_custom_r.bmp"})
        QFile::remove(appDir + QLatin1Char('/') + QLatin1String(name));
}

// Two identical printers told apart by port and serial, and another model without a serial.
// kUnopenable: the first, and a second one that the system lists but nobody can open.
void tst_Cli::plug(int printers)
{
    if (printers == kUnopenable) {
        // The recursive plug(1) makes device 0 SN-A. The locked device, added second, is device 1
        // with the default model, so it shares usbId 2867:0012.
        plug(1);
        VirtualDevice locked;
        // Without a device node, the system lists the printer but opening it fails. list then
        // names it on stderr with a hint, and list --json marks it not openable.
        locked.hasDeviceNode = false;
        bus.addDevice(locked);
        return;
    }
    // The third printer has no serial. It is printed as "serial -" in text and as "" in JSON.
    const QStringList serials{QStringLiteral("SN-A"), QStringLiteral("SN-B"), QString()};
    // serials.at(n) allows at most 3 printers; 0 plugs nothing.
    for (int n = 0; n < printers; ++n) {
        VirtualDevice device;
        device.serial = serials.at(n);
        // The third printer is another model: productId 0x0013, which is the 19 and "2867:0013" in
        // listedJson. Its device ID names model CP700.
        if (n == 2) {
            device.productId = 0x0013;
            device.deviceId = QByteArrayLiteral("\x00\x1c"
                                                "MFG:ACME;MDL:CP700;CMD:X;");
        }
        // libusb lists the newest device first, so three printers are listed as device 2, 1, 0:
        // index 0 is the CP700 at %C.
        bus.addDevice(device);
    }
}

// "@name": a fixture file; "%A", "%B", "%C": the bus-port of the first, second, third printer;
// "%a", "%b", "%c": their port path alone.
QString tst_Cli::expand(QString arg) const
{
    // Every '@' anywhere in the argument becomes the fixture folder, so "@fw.mot" becomes
    // "<dir>/fw.mot".
    arg.replace(QLatin1Char('@'), dir.path() + QLatin1Char('/'));
    for (int n = 0; n < 3; ++n) {
        const QString port = bus.portPath(n);
        // "%A" becomes the whole bus-port, and "%a" everything after its first '-'. For example,
        // "1-3.2" gives "3.2".
        arg.replace(QLatin1Char('%') + QChar('A' + n), port);
        arg.replace(QLatin1Char('%') + QChar('a' + n), port.section(QLatin1Char('-'), 1));
    }
    return arg;
}

Run tst_Cli::run(const QStringList &args, const QByteArray &environmentOverride,
                 const QString &program)
{
    QProcess child;
    // After taking the environment from usbChildEnvironment(), the display variables are removed,
    // so every run also shows that the command works with no display.
    QProcessEnvironment env = usbChildEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // The name is the text before the first '=' and the value the text after the last, so
    // "TMPDIR=/tmp/x" sets TMPDIR to /tmp/x for this child only.
    if (!environmentOverride.isEmpty())
        env.insert(QString::fromLatin1(environmentOverride.split('=').first()),
                   QString::fromLatin1(environmentOverride.split('=').last()));
    child.setProcessEnvironment(env);
    child.start(program.isEmpty() ? cli : program, args);
    // finishChild waits for the child and returns its exit code and the bytes of stdout and
    // stderr.
    return finishChild(child);
}

void tst_Cli::unusableTempDir_data()
{
    // Each row pairs a broken temporary directory with a command that needs the lock file there.
    // Both upload and template store take the lock; list and check are not among the rows.
    QTest::addColumn<QString>(
        "fault"); // in the temporary directory "tmp": "missing", "pipe", "dir"
    QTest::addColumn<QStringList>("args");

    const QStringList upload{QStringLiteral("upload"), QStringLiteral("@fw.mot")};
    const QStringList store{QStringLiteral("template"), QStringLiteral("store"),
                            QStringLiteral("print-front"), QStringLiteral("@card.bmp")};
    QTest::newRow("upload, TMPDIR does not exist") << "missing" << upload;
    QTest::newRow("upload, a named pipe at the lock file's name") << "pipe" << upload;
    QTest::newRow("upload --json, TMPDIR does not exist")
        << "missing"
        << QStringList{QStringLiteral("upload"), QStringLiteral("--json"),
                       QStringLiteral("@fw.mot")};
    QTest::newRow("store, TMPDIR does not exist") << "missing" << store;
    QTest::newRow("store, a named pipe at the lock file's name") << "pipe" << store;
    QTest::newRow("store, a directory at the lock file's name") << "dir" << store;
}

// Not "the window is running" (5) and never a hang: exit 2 with what is wrong and where.
void tst_Cli::unusableTempDir()
{
    // Every row expects exit 2 with the path on stderr, so a broken TMPDIR is told apart from a
    // running window (exit 5) and from a hang.
    QFETCH(QString, fault);
    QFETCH(QStringList, args);
    plug(1);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    // A fresh base directory, so for "missing" TMPDIR points at a path that does not exist, and
    // the error must name that path.
    const QString tmp = base.filePath(QStringLiteral("tmp"));
    QString named = tmp;
    if (fault != QLatin1String("missing")) {
        QVERIFY(QDir().mkdir(tmp));
        // TMPDIR is set in this process only long enough for QSharedMemory to compute the native
        // key it would use there. The lock file is that key plus ".lock", and TMPDIR goes back to
        // its old value at once.
        const QByteArray old = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(tmp));
        named = QSharedMemory(instanceMarkerKey()).nativeKey() + QStringLiteral(".lock");
        qputenv("TMPDIR", old);
        const QByteArray lock = QFile::encodeName(named);
        // Creates a FIFO or a directory where the lock file must go; mkfifo and mkdir return 0 on
        // success.
        QCOMPARE(fault == QLatin1String("pipe") ? ::mkfifo(lock.constData(), 0644)
                                                : ::mkdir(lock.constData(), 0755),
                 0);
    }
    for (QString &arg : args)
        arg = expand(arg);

    // TMPDIR goes only to the child; this process keeps its own.
    const Run r = run(args, "TMPDIR=" + QFile::encodeName(tmp));
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.startsWith("cardtool-cli: ") && r.err.contains(QFile::encodeName(named)),
             r.err.constData());
    // With --json, stdout is exactly one line whose result is "no lock" and whose error names the
    // path. Without --json, stdout stays empty.
    if (args.contains(QStringLiteral("--json"))) {
        QVERIFY2(r.out.endsWith('\n') && r.out.count('\n') == 1, r.out.constData());
        const QJsonObject report = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(report.value(QStringLiteral("result")).toString(), QStringLiteral("no lock"));
        QVERIFY(report.value(QStringLiteral("error")).toString().contains(named));
    } else {
        QCOMPARE(r.out, QByteArray());
    }
    // The failure comes before any work: no piece is sent and no template is stored.
    QVERIFY(bus.bulkTransfers(0).isEmpty());
    QVERIFY(!QFileInfo::exists(appDir + QStringLiteral("/kValid.bmp")));
}

void tst_Cli::hostileDeviceStrings_data()
{
    QTest::addColumn<QByteArray>("model"); // the MDL value of the device ID, as sent
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("line"); // what list prints for it

    // Each control byte is printed as a lowercase \xNN escape, so ESC shows as \x1b and cannot
    // move the cursor or change colours.
    QTest::newRow("escape sequences in the model")
        << QByteArray("CP\x1b[2J\x1b[31m") << QStringLiteral("SN-A")
        << "0\tACME CP\\x1b[2J\\x1b[31m_2867:12\tport %A\tserial SN-A\n";
    // A line feed, tab and carriage return would break the one-line, four-field format. They
    // appear as \x0a, \x09 and \x0d.
    QTest::newRow("line ends and a tab in the model")
        << QByteArray("CP\n1\tX\r") << QString()
        << "0\tACME CP\\x0a1\\x09X\\x0d_2867:12\tport %A\tserial -\n";
    // The literal is split after \x9b because a hex escape would otherwise swallow the following
    // '2'. The explicit length 7 keeps the NUL and the '!' after it: C, P, \x9b, 2, J, \x00, !.
    QTest::newRow("a C1 control and a NUL in the model")
        << QByteArray("CP\x9b"
                      "2J\x00!",
                      7)
        << QString() << "0\tACME CP\\x9b2J\\x00!_2867:12\tport %A\tserial -\n";
    // The serial gets the same escaping, including DEL as \x7f.
    QTest::newRow("control characters in the serial number")
        << QByteArray("CP500") << QStringLiteral("SN\x1b[1A\n2\x7f")
        << "0\tACME CP500_2867:12\tport %A\tserial SN\\x1b[1A\\x0a2\\x7f\n";
}

// A printer's own strings never reach the terminal raw: one line of four fields per printer.
// The JSON keeps them as they are (escaped by JSON itself).
void tst_Cli::hostileDeviceStrings()
{
    QFETCH(QByteArray, model);
    QFETCH(QString, serial);
    QFETCH(QString, line);
    VirtualDevice device;
    const QByteArray id = "MFG:ACME;MDL:" + model + ";CMD:X;";
    // The device ID starts with its length in two bytes, high byte first, counting those two
    // bytes. For "MFG:ACME;MDL:CP500;CMD:X;" (25 bytes) that is 27.
    device.deviceId = QByteArray(1, char((id.size() + 2) >> 8)) + char((id.size() + 2) & 0xFF) + id;
    device.serial = serial;
    bus.addDevice(device);

    const Run text = run({QStringLiteral("list")});
    QCOMPARE(text.exitCode, 0);
    // expand fills %A, the only printer's port.
    QCOMPARE(QString::fromUtf8(text.out), expand(line));

    const Run json = run({QStringLiteral("list"), QStringLiteral("--json")});
    QCOMPARE(json.exitCode, 0);
    const QJsonObject printer = QJsonDocument::fromJson(json.out).array().at(0).toObject();
    // The expected name reads the model bytes as Latin-1, one character per byte, so \x9b and the
    // NUL survive as characters that JSON escapes itself.
    QCOMPARE(printer.value(QStringLiteral("name")).toString(),
             QStringLiteral("ACME ") + QString::fromLatin1(model.constData(), model.size())
                 + QStringLiteral("_2867:12"));
    QCOMPARE(printer.value(QStringLiteral("serial")).toString(), serial);
}

// A printer that is there but cannot be opened is listed after the others, without an index,
// with why; the others say they can be opened. usbId and port as lsusb and --port have them.
void tst_Cli::listJsonNamesUnopenablePrinters()
{
    // Device 0 is the openable SN-A; device 1 is listed by the system but has no node.
    plug(kUnopenable);
    const Run r = run({QStringLiteral("list"), QStringLiteral("--json")});
    QCOMPARE(r.exitCode, 0);
    const QJsonArray printers = QJsonDocument::fromJson(r.out).array();
    QCOMPARE(printers.size(), 2);
    const QJsonObject opened = printers.at(0).toObject();
    QCOMPARE(opened.value(QStringLiteral("openable")), QJsonValue(true));
    // Only openable printers get an index, the number that --printer accepts.
    QCOMPARE(opened.value(QStringLiteral("index")), QJsonValue(0));
    QCOMPARE(opened.value(QStringLiteral("serial")).toString(), QStringLiteral("SN-A"));
    QCOMPARE(opened.value(QStringLiteral("port")).toString(), bus.portPath(0));
    // usbId pads the product ID to four hex digits, while the names use "2867:12".
    QCOMPARE(opened.value(QStringLiteral("usbId")).toString(), QStringLiteral("2867:0012"));
    QVERIFY(!opened.contains(QStringLiteral("reason")));

    const QJsonObject missed = printers.at(1).toObject();
    QCOMPARE(missed.value(QStringLiteral("openable")), QJsonValue(false));
    QVERIFY(!missed.contains(QStringLiteral("index")));
    QVERIFY(!missed.value(QStringLiteral("reason")).toString().isEmpty());
    QCOMPARE(missed.value(QStringLiteral("port")).toString(), bus.portPath(1));
    QCOMPARE(missed.value(QStringLiteral("usbId")).toString(), QStringLiteral("2867:0012"));
    // 0x2867 is 10343, the vendorId that listedJson shows.
    QCOMPARE(missed.value(QStringLiteral("vendorId")), QJsonValue(0x2867));
    QCOMPARE(missed.value(QStringLiteral("bus")), opened.value(QStringLiteral("bus")));
    // The port that --port takes reaches the printer that can be opened.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("tiny.bin")), QByteArray(10, 'x')));
    // A 10-byte file is enough, since only the exit status matters here. Exit 0 shows that the
    // unopenable printer neither blocks --port nor makes the choice ambiguous.
    const Run upload = run({QStringLiteral("upload"), QStringLiteral("--port"),
                            opened.value(QStringLiteral("port")).toString(),
                            dir.filePath(QStringLiteral("tiny.bin"))});
    QCOMPARE(upload.exitCode, 0);
}

void tst_Cli::pathNotInLocaleEncoding_data()
{
    // "&name" arguments are rewritten by the shell line in pathNotInLocaleEncoding into the GBK
    // folder. A name that does not exist in the fixtures is passed on without being copied, so it
    // stays missing.
    QTest::addColumn<QStringList>("args"); // "&name": that fixture copied into the folder
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("uploaded");
    QTest::addColumn<bool>("stored");

    QTest::newRow("upload") << QStringList{"upload", "&fw.mot"} << 0 << true << false;
    QTest::newRow("upload after --")
        << QStringList{"upload", "--", "&fw.mot"} << 0 << true << false;
    // The name still says S-record text, so the damage is found.
    QTest::newRow("upload of a damaged .mot")
        << QStringList{"upload", "&damaged.mot"} << 4 << false << false;
    // nothing.bmp is not copied, so the child must report it unreadable, naming the folder's bytes
    // as they were given.
    QTest::newRow("template check of a folder's missing file")
        << QStringList{"template", "check", "&nothing.bmp"} << 4 << false << false;
    QTest::newRow("template check")
        << QStringList{"template", "check", "&card.bmp"} << 0 << false << false;
    QTest::newRow("template store")
        << QStringList{"template", "store", "print-front", "&card.bmp"} << 0 << false << true;
}

// A folder named in GBK ("固件"), the locale UTF-8: Qt's decoded argument opens nothing, the
// argument's own bytes do.
void tst_Cli::pathNotInLocaleEncoding()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(bool, uploaded);
    QFETCH(bool, stored);
    plug(1);
    // The folder is made from raw bytes with ::mkdir, because any QString path would be re-encoded
    // in the locale.
    const QByteArray folder = QFile::encodeName(dir.path()) + "/\xB9\xCC\xBC\xFE";
    QCOMPARE(::mkdir(folder.constData(), 0755), 0);
    // QTemporaryDir cannot name what is inside to remove it.
    QByteArrayList made;
    // Runs on every return, including an early return from a failed QVERIFY, and removes the
    // copied files and then the folder.
    const auto removeFolder = qScopeGuard([&] {
        for (const QByteArray &file : qAsConst(made))
            ::unlink(file.constData());
        ::rmdir(folder.constData());
    });
    // printf's escapes, so that the shell makes the bytes that QProcess cannot pass.
    QByteArray escaped;
    // Each byte becomes a three-digit octal escape for printf, for example '/' (0x2f, 47) becomes
    // \057.
    for (const char c : folder)
        escaped += QByteArray("\\") + QByteArray::number(uchar(c), 8).rightJustified(3, '0');
    // In the shell, $0 is the program and $1 the escaped folder, and printf turns it back into raw
    // bytes in d. The loop appends every original argument again, replacing any "&name" with
    // "$d/name". shift $n then drops the originals and exec runs the program, so "upload &fw.mot"
    // reaches it as "upload <folder>/fw.mot".
    QStringList line{QStringLiteral("-c"),
                     QStringLiteral(
                         "d=$(printf \"$1\"); shift; n=$#; for a; do "
                         "case $a in \\&*) a=\"$d/${a#&}\";; esac; set -- \"$@\" \"$a\"; "
                         "done; shift $n; exec \"$0\" \"$@\""),
                     cli, QString::fromLatin1(escaped)};
    for (const QString &arg : qAsConst(args)) {
        if (arg.startsWith(QLatin1Char('&')) && QFile::exists(dir.filePath(arg.mid(1)))) {
            const QByteArray from = QFile::encodeName(dir.filePath(arg.mid(1)));
            const QByteArray to = folder + '/' + QFile::encodeName(arg.mid(1));
            // The source path lies in the temporary directory, which the locale can name, so
            // reading it through a QString works.
            const QByteArray bytes = readFile(QFile::decodeName(from));
            QVERIFY(!bytes.isEmpty());
            // fopen takes the raw bytes, so the file is created inside the GBK folder.
            FILE *out = std::fopen(to.constData(), "wb");
            QVERIFY(out);
            // Recorded before the write is checked, so the scope guard removes the file even if a
            // check below fails.
            made << to;
            QCOMPARE(std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out),
                     size_t(bytes.size()));
            QCOMPARE(std::fclose(out), 0);
        }
        line << arg;
    }

    // Under C.UTF-8, the folder's bytes are not valid in the locale.
    const Run r = run(line, "LC_ALL=C.UTF-8", QStringLiteral("/bin/sh"));
    QVERIFY2(r.exitCode == exitCode, r.err.constData());
    // Refused for what the file holds, not as unreadable; named as given, bytes shown as U+FFFD.
    const QString err = QString::fromUtf8(r.err);
    // Each undecodable byte of the folder shows as U+FFFD, so the last one followed by '/' and the
    // file name shows the path was named as given. The reason must be the checksum error for
    // damaged.mot and the unreadable text for a missing file.
    if (exitCode == 4)
        QVERIFY2(err.contains(QStringLiteral("\uFFFD/") + args.last().mid(1) + QLatin1Char(':'))
                     && err.contains(args.last() == QLatin1String("&damaged.mot")
                                         ? QStringLiteral("校验和错误")
                                         : QStringLiteral("无法读取")),
                 qPrintable(err));
    // The child runs without --mode, so a normal upload arrives with its 24-byte header.
    QCOMPARE(received(bus, 0), uploaded ? withHeader(firmware) : QByteArray());
    QCOMPARE(readFile(appDir + QStringLiteral("/kValid.bmp")),
             stored ? fixtures::storedForm(card) : QByteArray());
}

void tst_Cli::invocations_data()
{
    // A printer count for plug(), or kUnopenable.
    QTest::addColumn<int>("printers");
    // true: the test holds the instance marker for the whole run, as a running window would.
    QTest::addColumn<bool>("windowRunning");
    // 0: no fault. n: printer 0 stalls on its piece n.
    QTest::addColumn<int>("faultAtPiece");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // exact, or for "{...}" the JSON keys that must match
    QTest::addColumn<QString>("err"); // a pattern the whole stderr must contain
    QTest::addColumn<int>("receiver"); // printer that got the upload, -1 none
    QTest::addColumn<QString>("stored"); // template file that must hold card.bmp

    // libusb lists the newest device first; the window lists them in the same order.
    const QString listed = QStringLiteral("0\tACME CP700_2867:13\tport %C\tserial -\n"
                                          "1\tACME CP500_2867:12\tport %B\tserial SN-B\n"
                                          "2\tACME CP500_2867:12\tport %A\tserial SN-A\n");
    // It starts with '[', not '{', so invocations compares it as exact text after expand: key
    // order, the absence of spaces and the final newline all count.
    const QString listedJson = QStringLiteral(
        "[{\"bus\":1,\"index\":0,\"name\":\"ACME CP700_2867:13\",\"openable\":true,\"port\":\"%C\","
        "\"ports\":\"%c\",\"productId\":19,\"serial\":\"\",\"usbId\":\"2867:0013\",\"vendorId\":10343},"
        "{\"bus\":1,\"index\":1,\"name\":\"ACME CP500_2867:12\",\"openable\":true,\"port\":\"%B\","
        "\"ports\":\"%b\",\"productId\":18,\"serial\":\"SN-B\",\"usbId\":\"2867:0012\","
        "\"vendorId\":10343},"
        "{\"bus\":1,\"index\":2,\"name\":\"ACME CP500_2867:12\",\"openable\":true,\"port\":\"%A\","
        "\"ports\":\"%a\",\"productId\":18,\"serial\":\"SN-A\",\"usbId\":\"2867:0012\","
        "\"vendorId\":10343}]\n");
    using L = QStringList;
    // An empty string: no exact output, no stderr pattern or no stored template, depending on the
    // column.
    const QString none;
    // The window's message for a damaged firmware, whatever line and reason it names.
    const QString damagedPattern =
        QRegularExpression::escape(
            texts::damagedText.arg(QStringLiteral("LINE"), QStringLiteral("WHY")))
            .replace(QStringLiteral("LINE"), QStringLiteral("\\d+"))
            .replace(QStringLiteral("WHY"), QStringLiteral(".*"));

    QTest::newRow("list") << 3 << false << 0 << L{"list"} << 0 << listed << none << -1 << none;
    QTest::newRow("list --json") << 3 << false << 0 << L{"list", "--json"} << 0 << listedJson
                                 << none << -1 << none;
    // list only reads, so it works while the window runs; the upload and store rows exit 5
    // instead.
    QTest::newRow("list while the window runs")
        << 3 << true << 0 << L{"list"} << 0 << listed << none << -1 << none;
    // Only the openable printer is on stdout. stderr names device 1's port and adds a hint about
    // the group.
    QTest::newRow("list, one printer cannot be opened")
        << kUnopenable << false << 0 << L{"list"} << 0
        << "0\tACME CP500_2867:12\tport %A\tserial SN-A\n"
        << "cardtool-cli: found a printer 2867:0012 at port %B but cannot open it: .+\nhint: .*group \"cardtool\""
        << -1 << none;
    QTest::newRow("list, no printer") << 0 << false << 0 << L{"list", "--json"} << 0 << "[]\n"
                                      << none << -1 << none;

    // Index 1 in the listing is SN-B on device 1, because the newest printer comes first. The JSON
    // check covers only the keys given.
    QTest::newRow("upload by index")
        << 3 << false << 0 << L{"upload", "--printer", "1", "--json", "@fw.mot"} << 0
        << R"({"result":"sent","mode":"normal","name":"ACME CP500_2867:12","bus":1,"ports":"%b","serial":"SN-B","pieces":7,"piecesSent":7})"
        << none << 1 << none;
    // --port %C is device 2, the CP700. Root mode sends the firmware without the header.
    QTest::newRow("upload by port, root mode")
        << 3 << false << 0 << L{"upload", "--mode", "root", "--port", "%C", "@fw.mot"} << 0 << none
        << "sent in 7 pieces" << 2 << none;
    QTest::newRow("upload by serial, root mode")
        << 3 << false << 0 << L{"upload", "--serial", "SN-A", "--mode", "root", "--json", "@fw.mot"}
        << 0
        << R"({"result":"sent","mode":"root","serial":"SN-A","ports":"%a","pieces":7,"piecesSent":7})"
        << none << 0 << none;
    QTest::newRow("upload by serial")
        << 3 << false << 0 << L{"upload", "--json", "--serial", "SN-B", "@fw.mot"} << 0
        << R"({"result":"sent","mode":"normal","serial":"SN-B"})" << none << 1 << none;
    QTest::newRow("upload by port")
        << 3 << false << 0 << L{"upload", "--port", "%A", "--json", "@fw.mot"} << 0
        << R"({"result":"sent","ports":"%a"})" << none << 0 << none;
    // With a single printer, no choice is needed.
    QTest::newRow("the only printer") << 1 << false << 0 << L{"upload", "--mode", "root", "@fw.mot"}
                                      << 0 << none << none << 0 << none;
    // Exit 3 lists every candidate on stderr; the trailing $ requires the list to end the output.
    QTest::newRow("ambiguous") << 3 << false << 0 << L{"upload", "--json", "@fw.mot"} << 3
                               << R"({"result":"ambiguous"})"
                               << "3 printers fit.*\n0\t.*serial -\n1\t.*SN-B\n2\t.*SN-A\n$" << -1
                               << none;
    // Only one printer can be opened, yet two fit: the openable one is listed with its index and
    // the other is named as unopenable.
    QTest::newRow("ambiguous: the other printer cannot be opened")
        << kUnopenable << false << 0 << L{"upload", "--json", "@fw.mot"} << 3
        << R"({"result":"ambiguous"})"
        << "2 printers fit.*\n0\t.*SN-A\n.*found a printer 2867:0012 at port %B but cannot open it"
        << -1 << none;
    QTest::newRow("no printer") << 0 << false << 0 << L{"upload", "@fw.mot"} << 3 << none
                                << "no printer found" << -1 << none;
    QTest::newRow("no printer, JSON") << 0 << false << 0 << L{"upload", "--json", "@fw.mot"} << 3
                                      << R"({"result":"no printer","mode":"normal"})"
                                      << "no printer found" << -1 << none;
    QTest::newRow("no such serial") << 3 << false << 0 << L{"upload", "--serial", "SN-C", "@fw.mot"}
                                    << 3 << none << "not there" << -1 << none;
    QTest::newRow("no such index") << 3 << false << 0 << L{"upload", "--printer", "3", "@fw.mot"}
                                   << 3 << none << "not there" << -1 << none;
    // Printer 0 stalls on piece 3: exit 1 with two pieces counted as sent. invocations also checks
    // three logged transfers and exactly two pieces received.
    QTest::newRow("fault on the third piece")
        << 1 << false << 3 << L{"upload", "--json", "@fw.mot"} << 1
        << R"({"result":"failed","pieces":7,"piecesSent":2})"
        << "refused piece 3 of 7" << -1 << none;
    QTest::newRow("damaged S-record file") << 1 << false << 0 << L{"upload", "@damaged.mot"} << 4
                                           << none << damagedPattern << -1 << none;
    // A FIFO is refused with exit 4 before anything is read, instead of blocking.
    QTest::newRow("pipe") << 1 << false << 0 << L{"upload", "--json", "@pipe.mot"} << 4
                          << R"({"result":"refused","mode":"normal"})"
                          << "not a regular file" << -1 << none;
    // Exit 4 only. With no pattern and a non-zero exit, stderr is not checked.
    QTest::newRow("missing file") << 1 << false << 0 << L{"upload", "@nothing.mot"} << 4 << none
                                  << none << -1 << none;
    QTest::newRow("upload while the window runs")
        << 1 << true << 0 << L{"upload", "@fw.mot"} << 5 << none << "window" << -1 << none;
    QTest::newRow("upload while the window runs, JSON")
        << 1 << true << 0 << L{"upload", "--mode", "root", "--json", "@fw.mot"} << 5
        << R"({"result":"busy","mode":"root"})"
        << "window" << -1 << none;

    // Every usage error exits 2, with the usage text on stderr.
    QTest::newRow("usage: no command")
        << 1 << false << 0 << L{} << 2 << none << "Usage: cardtool-cli list" << -1 << none;
    QTest::newRow("usage: unknown command")
        << 1 << false << 0 << L{"flash"} << 2 << none << "unknown command.*\nUsage:" << -1 << none;
    QTest::newRow("usage: bad mode") << 1 << false << 0 << L{"upload", "--mode", "fast", "@fw.mot"}
                                     << 2 << none << "Usage:" << -1 << none;
    QTest::newRow("usage: two choices")
        << 3 << false << 0 << L{"upload", "--printer", "0", "--serial", "SN-A", "@fw.mot"} << 2
        << none << "Usage:" << -1 << none;
    QTest::newRow("usage: index no number")
        << 3 << false << 0 << L{"upload", "--printer", "first", "@fw.mot"} << 2 << none
        << "Usage:" << -1 << none;
    QTest::newRow("usage: no file")
        << 1 << false << 0 << L{"upload", "--json"} << 2 << none << "Usage:" << -1 << none;
    QTest::newRow("usage: two files") << 1 << false << 0 << L{"upload", "@fw.mot", "@fw.mot"} << 2
                                      << none << "Usage:" << -1 << none;
    QTest::newRow("usage: list argument")
        << 1 << false << 0 << L{"list", "--all"} << 2 << none << "Usage:" << -1 << none;
    // "front" is not a slot; the accepted forms are those of the store rows, such as print-front
    // and erase-back.
    QTest::newRow("usage: bad slot")
        << 0 << false << 0 << L{"template", "store", "front", "@card.bmp"} << 2 << none
        << "Usage:" << -1 << none;
    // --help goes to stdout; invocations checks that it starts with the usage line.
    QTest::newRow("help") << 0 << false << 0 << L{"--help"} << 0 << none << none << -1 << none;
    QTest::newRow("help of a command")
        << 1 << false << 0 << L{"upload", "--help", "@fw.mot"} << 0 << none << none << -1 << none;
    QTest::newRow("version") << 0 << false << 0 << L{"--version"} << 0 << "cardtool-cli 1.0.0\n"
                             << none << -1 << none;

    QTest::newRow("check accepted") << 0 << false << 0 << L{"template", "check", "@card.bmp"} << 0
                                    << none << none << -1 << none;
    QTest::newRow("check upright, 12-byte header")
        << 0 << false << 0 << L{"template", "check", "@upright.bmp"} << 0 << none << none << -1
        << none;
    // check writes nothing, so a running window does not stop it.
    QTest::newRow("check while the window runs")
        << 0 << true << 0 << L{"template", "check", "@card.bmp"} << 0 << none << none << -1 << none;
    QTest::newRow("check wrong size")
        << 0 << false << 0 << L{"template", "check", "@small.bmp"} << 4 << none
        << QRegularExpression::escape(texts::sizeText(1016, 656)) << -1 << none;
    QTest::newRow("check wrong format")
        << 0 << false << 0 << L{"template", "check", "@deep.bmp"} << 4 << none
        << QRegularExpression::escape(texts::formatText) << -1 << none;
    // A firmware file given to check is refused for its format.
    QTest::newRow("check wrong format: firmware")
        << 0 << false << 0 << L{"template", "check", "@fw.mot"} << 4 << none
        << QRegularExpression::escape(texts::formatText) << -1 << none;
    QTest::newRow("check unreadable")
        << 0 << false << 0 << L{"template", "check", "@nothing.bmp"} << 4 << none
        << QRegularExpression::escape(texts::unreadableText) << -1 << none;
    // print-front is stored as kValid.bmp, and erase-back below as erasing_custom_r.bmp.
    QTest::newRow("store print-front")
        << 0 << false << 0 << L{"template", "store", "print-front", "@card.bmp"} << 0 << none
        << none << -1 << "kValid.bmp";
    QTest::newRow("store erase-back")
        << 0 << false << 0 << L{"template", "store", "erase-back", "@card.bmp"} << 0 << none << none
        << -1 << "erasing_custom_r.bmp";
    QTest::newRow("store wrong size")
        << 0 << false << 0 << L{"template", "store", "print-back", "@small.bmp"} << 4 << none
        << QRegularExpression::escape(texts::sizeText(1016, 656)) << -1 << none;
    // store writes templates, so a running window stops it with exit 5.
    QTest::newRow("store while the window runs")
        << 0 << true << 0 << L{"template", "store", "print-back", "@card.bmp"} << 5 << none
        << "window" << -1 << none;
}

void tst_Cli::invocations()
{
    QFETCH(int, printers);
    QFETCH(bool, windowRunning);
    QFETCH(int, faultAtPiece);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(int, receiver);
    QFETCH(QString, stored);

    plug(printers);
    if (faultAtPiece > 0)
        bus.injectFault(0, faultAtPiece, Fault::Stall);
    // Created only when the row asks. It stays held until this function returns, when the object
    // is destroyed.
    QSharedMemory window(instanceMarkerKey());
    if (windowRunning)
        QVERIFY(window.create(1));
    for (QString &arg : args)
        arg = expand(arg);

    const Run result = run(args);
    // stderr is decoded with the local 8-bit codec so the row's pattern can match it.
    const QString stdErr = QString::fromLocal8Bit(result.err);
    QVERIFY2(result.exitCode == exitCode,
             qPrintable(QStringLiteral("exit %1, stderr: %2").arg(result.exitCode).arg(stdErr)));

    out = expand(out);
    // A '{' row is a partial expectation: every key it gives must match, and other keys in the
    // report are free.
    if (out.startsWith(QLatin1Char('{'))) {
        QVERIFY2(result.out.endsWith('\n') && result.out.count('\n') == 1, result.out.constData());
        const QJsonObject actual = QJsonDocument::fromJson(result.out).object();
        const QJsonObject expected = QJsonDocument::fromJson(out.toUtf8()).object();
        // Guards against a row whose JSON does not parse, which would let the loop below check
        // nothing.
        QVERIFY(!expected.isEmpty());
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QVERIFY2(actual.value(it.key()) == it.value(),
                     qPrintable(it.key() + QLatin1String(": ") + result.out));
        // Every '{' row ends with the firmware file, and the report names it as given, after
        // expand.
        const QString file = args.last();
        QCOMPARE(actual.value(QStringLiteral("file")).toString(), file);
        // Every outcome says what went wrong; only a sent upload has nothing to say.
        const QString outcome = actual.value(QStringLiteral("result")).toString();
        // error is always present as a string, empty only for "sent".
        QVERIFY(actual.value(QStringLiteral("error")).isString());
        QCOMPARE(actual.value(QStringLiteral("error")).toString().isEmpty(),
                 outcome == QLatin1String("sent"));
        // What reached a printer, and the file it came from, once a send began.
        if (actual.contains(QStringLiteral("piecesSent"))) {
            // The sha256 is taken of the file's bytes as lowercase hex; bytes includes the 24-byte
            // header in normal mode, and fileBytes does not.
            QCOMPARE(
                actual.value(QStringLiteral("sha256")).toString(),
                QString::fromLatin1(
                    QCryptographicHash::hash(readFile(file), QCryptographicHash::Sha256).toHex()));
            const bool normal =
                actual.value(QStringLiteral("mode")).toString() == QLatin1String("normal");
            QCOMPARE(actual.value(QStringLiteral("bytes")).toInt(),
                     firmware.size() + (normal ? 24 : 0));
            QCOMPARE(actual.value(QStringLiteral("fileBytes")).toInt(), firmware.size());
        }
    } else if (!args.contains(QStringLiteral("--help"))) {
        // Output that is not JSON must match exactly, newline included.
        QCOMPARE(QString::fromUtf8(result.out), out);
    } else {
        QVERIFY(result.out.startsWith("Usage: cardtool-cli list"));
    }
    // A success with no pattern may print nothing prefixed "cardtool-cli:". A failure with no
    // pattern leaves stderr unchecked.
    if (err.isEmpty() && exitCode == 0)
        QVERIFY2(!result.err.contains("cardtool-cli:"), result.err.constData());
    else if (!err.isEmpty())
        QVERIFY2(QRegularExpression(expand(err)).match(stdErr).hasMatch(), qPrintable(stdErr));

    // Nothing reaches a printer but the one chosen, and it gets exactly the upload.
    const bool normal = !args.contains(QStringLiteral("root"));
    for (int n = 0; n < qMax(printers, 0); ++n) {
        if (n == receiver)
            QCOMPARE(received(bus, n), normal ? withHeader(firmware) : firmware);
        else if (faultAtPiece == 0)
            QCOMPARE(bus.bulkTransfers(n).size(), 0);
    }
    // faultAtPiece transfers are logged: the accepted ones plus the stalled one. Only the two
    // accepted pieces, 8192 bytes of header and firmware, arrived.
    if (faultAtPiece > 0) {
        QCOMPARE(bus.bulkTransfers(0).size(), faultAtPiece);
        QCOMPARE(received(bus, 0), withHeader(firmware).left(2 * kPieceSize));
    }
    // The pieces and claims are the window's: 4096 bytes, interface 0 claimed around each.
    if (receiver >= 0) {
        const QVector<BulkTransfer> pieces = bus.bulkTransfers(receiver);
        // Only the last piece may be shorter than 4096 bytes.
        for (int i = 0; i + 1 < pieces.size(); ++i)
            QCOMPARE(pieces.at(i).length, kPieceSize);
        // Interface 0 is claimed and released once per piece, so both counts equal the number of
        // pieces.
        QCOMPARE(bus.claims(receiver), pieces.size());
        QCOMPARE(bus.releases(receiver), pieces.size());
    }
    // The child has exited, so no handle may remain open on the bus.
    QCOMPARE(bus.openHandles(), 0);

    for (const char *name :
         {"kValid.bmp", "kValidR.bmp", "erasing_custom.bmp", "erasing_custom_r.bmp"}) {
        const QString path = appDir + QLatin1Char('/') + QLatin1String(name);
        // Only the template the row names may exist, holding the card in its stored form.
        if (stored == QLatin1String(name))
            QCOMPARE(readFile(path), fixtures::storedForm(card));
        else
            QVERIFY2(!QFileInfo::exists(path), name);
    }
}

void tst_Cli::sameBytesAsWindow_data()
{
    QTest::addColumn<bool>("normal");
    QTest::newRow("normal") << true;
    QTest::newRow("root") << false;
}

// The window, in this process, and the command line, in another, send the same bytes.
void tst_Cli::sameBytesAsWindow()
{
    QFETCH(bool, normal);
    plug(1);
    const QString file = dir.filePath(QStringLiteral("fw.mot"));
    QByteArray fromWindow;
    {
        // The window lives in this block, so it is destroyed before the child runs.
        Widget window;
        // The slot is called by name through the meta-object.
        QVERIFY(QMetaObject::invokeMethod(&window, "on_enumPrintersButton_clicked"));
        QVERIFY(WidgetInspector::usb(window)->currentPrinter == 0);
        WidgetInspector::ui(window)->curPrintFWFile->setText(file);
        DialogDriver driver;
        // The upload shows one box. pending() == 0 afterwards shows it came and was accepted.
        driver.then(DialogDriver::accept());
        window.updateFW(normal);
        QCOMPARE(driver.pending(), 0);
        fromWindow = received(bus, 0);
    }
    // Clearing the logs leaves only the child's bytes for the comparison below.
    bus.clearLogs();
    const Run result = run({QStringLiteral("upload"), QStringLiteral("--mode"),
                            normal ? QStringLiteral("normal") : QStringLiteral("root"), file});
    QCOMPARE(result.exitCode, 0);
    // The size check keeps two empty results from passing as equal.
    QCOMPARE(fromWindow.size(), firmware.size() + (normal ? 24 : 0));
    QCOMPARE(received(bus, 0), fromWindow);
}

// Over ssh there is no display: a QCoreApplication starts without one and without a
// platform plugin, even when the environment names one that cannot work.
void tst_Cli::noDisplayNeeded()
{
    plug(1);
    // Only the child sees xcb, and run() has removed DISPLAY and WAYLAND_DISPLAY, so a GUI
    // application could not start.
    const Run result = run({QStringLiteral("list")}, "QT_QPA_PLATFORM=xcb");
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(QString::fromUtf8(result.out),
             expand(QStringLiteral("0\tACME CP500_2867:12\tport %A\tserial SN-A\n")));
}

// The window's rows and the command line's list: same order, same names; the window's
// tooltips tell the identical ones apart.
void tst_Cli::sameListAsWindow()
{
    plug(3);
    const Run result = run({QStringLiteral("list")});
    QCOMPARE(result.exitCode, 0);
    // One line per printer; trimmed() drops the final newline so no empty fourth entry appears.
    const QList<QByteArray> lines = result.out.trimmed().split('\n');
    Widget window;
    QVERIFY(QMetaObject::invokeMethod(&window, "on_enumPrintersButton_clicked"));
    QListWidget *rows = window.findChild<QListWidget *>(QStringLiteral("printerList"));
    QVERIFY(rows);
    QCOMPARE(rows->count(), 3);
    QCOMPARE(lines.size(), 3);
    QStringList tips;
    for (int n = 0; n < rows->count(); ++n) {
        // Field 1 of each tab-separated line is the name shown in that row.
        QCOMPARE(QString::fromUtf8(lines.at(n).split('\t').at(1)), rows->item(n)->text());
        tips << rows->item(n)->toolTip();
    }
    // Row 0 is the last printer plugged, the CP700 on device 2.
    QCOMPARE(rows->item(0)->text(), QStringLiteral("ACME CP700_2867:13"));
    // The bus number as the virtual bus gave it (a long run fills the first bus).
    const auto busOf = [&](int n) { return bus.portPath(n).section(QLatin1Char('-'), 0, 0); };
    // The tooltips give bus, port and serial. The serial-less CP700 shows 无, and the rows run
    // device 2, 1, 0.
    QCOMPARE(tips,
             QStringList(
                 {expand(QStringLiteral("总线: %1\n端口: %c\n序列号: 无").arg(busOf(2))),
                  expand(QStringLiteral("总线: %1\n端口: %b\n序列号: SN-B").arg(busOf(1))),
                  expand(QStringLiteral("总线: %1\n端口: %a\n序列号: SN-A").arg(busOf(0)))}));
}

// A progress line with percent, bytes and rate on a terminal; nothing on a pipe.
void tst_Cli::progressOnTerminalOnly()
{
    if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty())
        QSKIP("script(1) is not installed");
    plug(1);
    const QString file = dir.filePath(QStringLiteral("fw.mot"));
    // On a pipe, stderr holds no carriage return and no percent sign, so no progress line was
    // drawn.
    const Run piped = run({QStringLiteral("upload"), file});
    QCOMPARE(piped.exitCode, 0);
    QVERIFY2(!piped.err.contains('\r') && !piped.err.contains('%'), piped.err.constData());

    // script(1) gives the child a terminal and copies what it shows to its own output.
    const Run onTerminal =
        run({QStringLiteral("-qec"), QStringLiteral("'%1' upload '%2'").arg(cli, file),
             QStringLiteral("/dev/null")},
            QByteArray(), QStringLiteral("script"));
    QCOMPARE(onTerminal.exitCode, 0);
    // The final redraw starts with \r and shows a full bar of 30 '#' and the total bytes twice:
    // firmware plus the 24-byte header.
    const QRegularExpression line(
        QStringLiteral("\r\\[#{30}\\] 100%  %1/%1 bytes  [0-9.]+ KiB/s").arg(firmware.size() + 24));
    QVERIFY2(line.match(QString::fromUtf8(onTerminal.out)).hasMatch(), onTerminal.out.constData());
    QVERIFY(onTerminal.out.contains("  0%  0/"));
}

// From before the first piece to after the last, the window could not start: the marker is
// held; afterwards it is gone.
void tst_Cli::holdsTheMarkerWhileUploading()
{
    plug(1);
    // At 100 ms per piece, the seven pieces leave time to look at the marker mid-upload.
    bus.setBulkDelay(0, 100);
    // -1: no marker exists before the child starts.
    QCOMPARE(instanceMarkerAttachments(), -1);
    QProcess child;
    child.setProcessEnvironment(usbChildEnvironment());
    child.start(cli, {QStringLiteral("upload"), dir.filePath(QStringLiteral("fw.mot"))});
    QVERIFY(child.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!bus.bulkTransfers(0).isEmpty(), 20000);
    // Exactly one process, the child, holds the marker.
    QCOMPARE(instanceMarkerAttachments(), 1);
    QSharedMemory window(instanceMarkerKey());
    QVERIFY(!window.create(1)); // what the window's start would find
    // Fewer than seven pieces so far, so the checks above happened during the upload.
    QVERIFY(bus.bulkTransfers(0).size() < 7);
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(bus.bulkTransfers(0).size(), 7);
    // Back to -1 once the child has exited.
    QCOMPARE(instanceMarkerAttachments(), -1);
}

// A printer that never answers its device ID holds the listing up once, not once per
// request: the serial numbers are asked at the same time, under the same limit.
void tst_Cli::silentPrinterCostsOneTimeOut()
{
    VirtualDevice silent;
    silent.serial = QStringLiteral("SN-SILENT");
    silent.deviceIdReply = VirtualDevice::DeviceIdReply::NeverAnswer;
    bus.addDevice(silent);
    // A copy of silent, so this printer never answers its device ID either; only the serial
    // differs.
    VirtualDevice other = silent;
    other.serial = QStringLiteral("SN-OTHER");
    bus.addDevice(other);
    QElapsedTimer clock;
    clock.start();
    const Run result = run({QStringLiteral("list"), QStringLiteral("--json")});
    const qint64 took = clock.elapsed();
    QCOMPARE(result.exitCode, 0);
    const QJsonArray printers = QJsonDocument::fromJson(result.out).array();
    QCOMPARE(printers.size(), 2);
    QStringList serials;
    for (const QJsonValue &printer : printers)
        serials << printer.toObject().value(QStringLiteral("serial")).toString();
    // The newest printer is listed first.
    QCOMPARE(serials, QStringList({QStringLiteral("SN-OTHER"), QStringLiteral("SN-SILENT")}));
    // At least 4.5 s shows the device-ID wait really ran out. With two silent printers, under 9 s
    // shows one wait for both instead of one after another.
    QVERIFY2(took >= 4500 && took < 9000, qPrintable(QString::number(took)));
}

void tst_Cli::signalWaitsForTheUploadsEnd_data()
{
    QTest::addColumn<int>("signo");
    QTest::addColumn<QString>("named"); // in the closing line on stderr; empty: none

    QTest::newRow("SIGINT: Ctrl+C") << int(SIGINT) << QStringLiteral("SIGINT");
    QTest::newRow("SIGTERM: a service manager stops it")
        << int(SIGTERM) << QStringLiteral("SIGTERM");
    QTest::newRow("SIGHUP: the ssh session dropped") << int(SIGHUP) << QStringLiteral("SIGHUP");
    QTest::newRow("SIGQUIT") << int(SIGQUIT) << QStringLiteral("SIGQUIT");
    QTest::newRow("SIGUSR1") << int(SIGUSR1) << QStringLiteral("SIGUSR1");
    QTest::newRow("SIGUSR2") << int(SIGUSR2) << QStringLiteral("SIGUSR2");
    QTest::newRow("SIGALRM") << int(SIGALRM) << QStringLiteral("SIGALRM");
    // SIGPIPE ends nothing and names nothing: stderr may carry no line prefixed "cardtool-cli:".
    QTest::newRow("SIGPIPE: a reader went away") << int(SIGPIPE) << QString();
}

// The real signal to the real process, after its first piece: every piece still goes, and the
// exit status is the upload's.
void tst_Cli::signalWaitsForTheUploadsEnd()
{
    QFETCH(int, signo);
    QFETCH(QString, named);

    plug(1);
    bus.setBulkDelay(0, 100);
    QProcess child;
    child.setProcessEnvironment(usbChildEnvironment());
    child.start(cli,
                {QStringLiteral("upload"), QStringLiteral("--json"),
                 dir.filePath(QStringLiteral("fw.mot"))});
    QVERIFY(child.waitForStarted());
    // The signal is sent only after the first piece is logged, so it arrives mid-upload.
    QTRY_VERIFY_WITH_TIMEOUT(!bus.bulkTransfers(0).isEmpty(), 20000);
    QCOMPARE(::kill(pid_t(child.processId()), signo), 0);
    QVERIFY(child.waitForFinished(30000));

    // A normal exit with status 0 means the signal neither killed the child nor changed its
    // status.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(received(bus, 0), withHeader(firmware));
    const QJsonObject report = QJsonDocument::fromJson(child.readAllStandardOutput()).object();
    QCOMPARE(report.value(QStringLiteral("result")).toString(), QStringLiteral("sent"));
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    if (named.isEmpty())
        QVERIFY2(!err.contains(QLatin1String("cardtool-cli:")), qPrintable(err));
    else
        QCOMPARE(err.count(QLatin1String("cardtool-cli: ") + named + QLatin1Char(' ')), 1);
}

// Another login with its own TMPDIR does not see the first one's marker "Tool"; the printer's
// own lock still keeps its upload out before the first byte.
void tst_Cli::secondUploadFromAnotherSession()
{
    plug(1);
    bus.setBulkDelay(0, 100);
    QTemporaryDir firstTmp, secondTmp;
    QVERIFY(firstTmp.isValid() && secondTmp.isValid());
    QProcess first;
    QProcessEnvironment env = usbChildEnvironment();
    // The second run gets a different TMPDIR, so it does not see the first one's marker.
    env.insert(QStringLiteral("TMPDIR"), firstTmp.path());
    first.setProcessEnvironment(env);
    first.start(cli, {QStringLiteral("upload"), dir.filePath(QStringLiteral("fw.mot"))});
    QVERIFY(first.waitForStarted());
    // The first upload has begun before the second one starts.
    QTRY_VERIFY_WITH_TIMEOUT(!bus.bulkTransfers(0).isEmpty(), 20000);

    // run() blocks until the second child exits, while the first child keeps uploading.
    const Run second =
        run({QStringLiteral("upload"), QStringLiteral("--mode"), QStringLiteral("root"),
             QStringLiteral("--json"), dir.filePath(QStringLiteral("fw.mot"))},
            "TMPDIR=" + QFile::encodeName(secondTmp.path()));
    QVERIFY(first.waitForFinished(30000));

    // Exit 5, result "busy", and stderr names the printer that is taken.
    QCOMPARE(second.exitCode, 5);
    const QJsonObject report = QJsonDocument::fromJson(second.out).object();
    QCOMPARE(report.value(QStringLiteral("result")).toString(), QStringLiteral("busy"));
    QVERIFY2(second.err.contains("another upload to 0\tACME CP500_2867:12\tport "),
             second.err.constData());
    QCOMPARE(first.exitCode(), 0);
    // One firmware, whole, and nothing of the other.
    QCOMPARE(received(bus, 0), withHeader(firmware));
}

// A printer that stops taking data ends the upload at the limit (shortened to 1 s in this
// build of the program), with the piece, instead of hanging.
void tst_Cli::stalledPrinter()
{
    plug(1);
    // Printer 0's third piece never completes, so only the stall limit can end the upload.
    bus.injectFault(0, 3, Fault::NeverCompletes);
    QElapsedTimer clock;
    clock.start();
    const Run result = run({QStringLiteral("upload"), QStringLiteral("--json"),
                            dir.filePath(QStringLiteral("fw.mot"))},
                           QByteArray(), QStringLiteral(CARDTOOL_CLI_SHORT_STALL));
    const qint64 took = clock.elapsed();

    QCOMPARE(result.exitCode, 1);
    // No less than the shortened limit and well under a hang.
    QVERIFY2(took >= 1000 && took < 20000, qPrintable(QString::number(took)));
    const QJsonObject report = QJsonDocument::fromJson(result.out).object();
    QCOMPARE(report.value(QStringLiteral("result")).toString(), QStringLiteral("stalled"));
    // Two pieces went through before the stalled third.
    QCOMPARE(report.value(QStringLiteral("piecesSent")).toInt(), 2);
    QVERIFY2(result.err.contains("piece 3 of 7"), result.err.constData());
    // The stalled handle is closed too.
    QCOMPARE(bus.openHandles(), 0);
}

void tst_Cli::watchPrintsChanges_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("ended by SIGINT") << int(SIGINT);
    QTest::newRow("ended by SIGTERM") << int(SIGTERM);
}

// `list --watch --json`: the printers there at the start, then one line per plug and unplug,
// each as `list --json` describes the printer; a signal ends it with status 0.
void tst_Cli::watchPrintsChanges()
{
    QFETCH(int, signal);
    plug(1);
    QProcess child;
    child.setProcessEnvironment(usbChildEnvironment());
    child.start(cli, {QStringLiteral("list"), QStringLiteral("--watch"), QStringLiteral("--json")});
    QVERIFY(child.waitForStarted());
    QByteArray out;
    // readAllStandardOutput drains the pipe, so the output accumulates in `out` across calls, and
    // every non-empty line is parsed as one JSON object.
    const auto lines = [&] {
        out += child.readAllStandardOutput();
        QVector<QJsonObject> objects;
        for (const QByteArray &line : out.split('\n'))
            if (!line.isEmpty())
                objects << QJsonDocument::fromJson(line).object();
        return objects;
    };
    // Checks line n: its event, its bus and ports against the device's portPath, its serial and
    // its name.
    const auto line = [&](int n, const QString &event, int device, const QString &serial) {
        const QJsonObject object = lines().value(n);
        QCOMPARE(object.value(QStringLiteral("event")).toString(), event);
        QCOMPARE(QStringLiteral("%1-%2")
                     .arg(object.value(QStringLiteral("bus")).toInt())
                     .arg(object.value(QStringLiteral("ports")).toString()),
                 bus.portPath(device));
        QCOMPARE(object.value(QStringLiteral("serial")).toString(), serial);
        QCOMPARE(object.value(QStringLiteral("name")).toString(),
                 QStringLiteral("ACME CP500_2867:12"));
    };
    // The printer present at the start appears as "added".
    QTRY_COMPARE_WITH_TIMEOUT(lines().size(), 1, 10000);
    CALL(line(0, QStringLiteral("added"), 0, QStringLiteral("SN-A")));

    VirtualDevice second;
    second.serial = QStringLiteral("SN-B");
    bus.addDevice(second);
    QTRY_COMPARE_WITH_TIMEOUT(lines().size(), 2, 5000);
    CALL(line(1, QStringLiteral("added"), 1, QStringLiteral("SN-B")));
    // index 1: the second printer in the child's list.
    QCOMPARE(lines().at(1).value(QStringLiteral("index")).toInt(), 1);

    // An unplug gives a "removed" line that still describes the printer that left.
    bus.unplug(0);
    QTRY_COMPARE_WITH_TIMEOUT(lines().size(), 3, 5000);
    CALL(line(2, QStringLiteral("removed"), 0, QStringLiteral("SN-A")));

    ::kill(pid_t(child.processId()), signal);
    // The signal ends the watch normally with status 0, and no line follows it.
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(lines().size(), 3);
}

void tst_Cli::uploadWaitsForAPrinter_data()
{
    QTest::addColumn<QStringList>("choice");
    // With restarting, the printer is plugged and unplugged before the child starts; plugAgain
    // brings it back later.
    QTest::addColumn<bool>("restarting"); // SN-A is there at first, then away for a second
    QTest::addColumn<bool>("comes");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("any printer, plugged in after 1 s") << QStringList() << false << true << 0;
    QTest::newRow("by serial, plugged in after 1 s")
        << QStringList{QStringLiteral("--serial"), QStringLiteral("SN-A")} << false << true << 0;
    QTest::newRow("by serial, back from a restart after 1 s")
        << QStringList{QStringLiteral("--serial"), QStringLiteral("SN-A")} << true << true << 0;
    // No printer arrives: exit 3 once the 3 s are up.
    QTest::newRow("none comes: exit 3 at the limit") << QStringList() << false << false << 3;
}

// `upload --wait SECONDS`: a printer that appears (or comes back) within the time gets the
// upload; otherwise nothing is sent and the exit status is 3 once the time is up.
void tst_Cli::uploadWaitsForAPrinter()
{
    QFETCH(QStringList, choice);
    QFETCH(bool, restarting);
    QFETCH(bool, comes);
    QFETCH(int, exitCode);

    VirtualDevice printer;
    printer.serial = QStringLiteral("SN-A");
    int device = -1;
    // The device number is kept so plugAgain can bring the same printer back.
    if (restarting) {
        device = bus.addDevice(printer);
        bus.unplug(device);
    }
    QProcess child;
    child.setProcessEnvironment(usbChildEnvironment());
    QElapsedTimer clock;
    clock.start();
    child.start(cli,
                QStringList{QStringLiteral("upload"), QStringLiteral("--wait"), QStringLiteral("3")}
                    + choice + QStringList{dir.filePath(QStringLiteral("fw.mot"))});
    QVERIFY(child.waitForStarted());
    // After 1 s without a printer, the child must still be waiting, not finished with exit 3.
    QTest::qWait(1000);
    QVERIFY(child.state() == QProcess::Running);
    if (comes)
        device = restarting ? bus.plugAgain(device) : bus.addDevice(printer);
    QVERIFY(child.waitForFinished(20000));
    const qint64 took = clock.elapsed();
    QCOMPARE(child.exitCode(), exitCode);
    if (comes) {
        // The printer that came gets all seven pieces.
        QCOMPARE(bus.bulkTransfers(device).size(), 7);
    } else {
        QVERIFY(bus.bulkTransfers().isEmpty());
        // It gave up no earlier than the 3 s asked for and without a long overrun, naming the
        // limit on stderr.
        QVERIFY2(took >= 3000 && took < 8000, qPrintable(QString::number(took)));
        QVERIFY(child.readAllStandardError().contains("within 3 s"));
    }
}

// udev gives a new printer's node its group a moment after the printer appears: an open refused
// for lack of permission then is tried again, and the upload goes to it.
void tst_Cli::newPrinterGetsTimeForItsPermissions()
{
    // Root opens any node; without CAP_DAC_OVERRIDE it is refused like any operator.
    QStringList command{cli};
    // As root, the command becomes setpriv, with both capabilities dropped from the bounding set,
    // followed by -- and the executable.
    if (::geteuid() == 0)
        command = QStringList{QStringLiteral("setpriv"),
                              QStringLiteral("--bounding-set=-dac_override,-dac_read_search"),
                              QStringLiteral("--")}
            + command;
    QProcess child;
    child.setProcessEnvironment(usbChildEnvironment());
    // The first element becomes the program; the rest are its leading arguments.
    child.start(command.takeFirst(),
                command
                    + QStringList{QStringLiteral("upload"), QStringLiteral("--wait"),
                                  QStringLiteral("10"), dir.filePath(QStringLiteral("fw.mot"))});
    QVERIFY(child.waitForStarted());
    QTest::qWait(500);
    VirtualDevice printer;
    // Mode 0 on the node: no one can open it.
    printer.nodeMode = 0;
    const int device = bus.addDevice(printer);
    // 800 ms later the child still runs and has sent nothing: the refused open did not end the
    // upload.
    QTest::qWait(800);
    QVERIFY(child.state() == QProcess::Running);
    QVERIFY(bus.bulkTransfers().isEmpty());
    // 0666 lets the next open succeed, and the upload goes to this printer.
    bus.setNodeMode(device, 0666);
    QVERIFY(child.waitForFinished(15000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(bus.bulkTransfers(device).size(), 7);
}

// Runs every private slot in declaration order, each data-driven one once per row.
QTEST_MAIN(tst_Cli)
#include "tst_cli.moc"
