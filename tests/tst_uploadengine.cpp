// SPDX-License-Identifier: LGPL-3.0-or-later
// The upload engine below both front ends: pieces, header, progress, faults, stalls and
// several printers at once, through the real libusb on the virtual bus.
#include "firmwarefile.h"
#include "printerlock.h"
#include "testfiles.h"
#include "uploadbytes.h"
#include "uploadengine.h"
#include "usb.h"
#include "virtualprinter.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <new>
#include <thread>

// Drives uploadengine::send against virtual printers on a VirtualPrinterBus, through a real Usb
// enumeration and its libusb handles, and checks what each printer received piece by piece. Each
// test resets the bus in init, writes a firmware file with prepare, opens the printers with
// Usb::enumPrinters and clears the bus logs, so only the upload's own traffic is compared. Faults
// and per-piece delays are set on the bus per device before sending, and the progress and wait
// hooks passed to send record what a caller would see. cleanup puts the engine's stall limit back
// to 0 after every test.
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(uploadengine::Result)

namespace {

using uploadbytes::firmwareFile;
using uploadbytes::trafficFor;

// Joins the payloads of every bulk transfer the bus logged for one device, in logged order, so the
// result can be compared byte for byte with the upload buffer.
QByteArray received(const VirtualPrinterBus &bus, int device)
{
    QByteArray bytes;
    for (const BulkTransfer &t : bus.bulkTransfers(device))
        bytes += t.data;
    return bytes;
}

// Sizes of the logged bulk transfers in order; for a 10000-byte upload in normal mode the expected
// list is 4096, 4096, 1832.
QVector<int> lengths(const VirtualPrinterBus &bus, int device)
{
    QVector<int> result;
    for (const BulkTransfer &t : bus.bulkTransfers(device))
        result << t.length;
    return result;
}

// Builds the engine's view of the n-th opened device from the shared libusb context, its handle
// and its OUT endpoint; n indexes Usb's list, whose order twoPrintersSideBySide does not tie to
// the bus's device numbers.
uploadengine::Printer printerAt(const Usb &usb, int n)
{
    const usbInfo &device = usb.openedDevices().at(n);
    return uploadengine::Printer{usb.libusbContext(), device.handle, device.outEndpoint};
}

} // namespace

class tst_UploadEngine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void upload_data();
    void upload();
    void failedPiece_data();
    void failedPiece();
    void unpluggedBetweenPieces();
    void waitsWithoutBlockingTheCaller();
    void twoPrintersSideBySide();
    void printerLockKeepsASecondUploadOut();
    void countsOfAnUploadNear2GiB();

private:
    firmwarefile::Upload prepare(int fileSize, bool normalMode);
    QStringList traffic(int device) const;

    // Members are built in declaration order and destroyed in reverse, so the bus exists before
    // any Usb a test creates and outlives all of them.
    VirtualPrinterBus bus; // before the first libusb_init
    // Holds the firmware files written by prepare; the file name carries the size, so a test that
    // prepares two sizes gets two files.
    QTemporaryDir dir;
};

void tst_UploadEngine::init()
{
    // Drops the previous test's devices, faults, delays and logs; each test then adds its own
    // printers, numbered from 0.
    bus.reset();
    QVERIFY(dir.isValid());
}

void tst_UploadEngine::cleanup()
{
    // failedPiece shortens the stall limit; without this reset the short limit would carry into
    // every later test.
    uploadengine::setStallLimitForTests(0);
}

// Writes generated firmware of fileSize bytes and reads it back through firmwarefile::read, giving
// the Upload the engine sends: header plus file in normal mode, the file alone otherwise, as
// upload() checks.
firmwarefile::Upload tst_UploadEngine::prepare(int fileSize, bool normalMode)
{
    const QString path = dir.filePath(QStringLiteral("firmware-%1.bin").arg(fileSize));
    writeFile(path, firmwareFile(fileSize));
    return firmwarefile::read(path, normalMode);
}

QStringList tst_UploadEngine::traffic(int device) const
{
    // Keeps only claim, release and bulk events, so comparisons with trafficFor ignore anything
    // else the bus logs.
    return bus.events(device).filter(QRegularExpression(QStringLiteral("^(claim|release|bulk) ")));
}

void tst_UploadEngine::upload_data()
{
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<bool>("normalMode");
    QTest::addColumn<QByteArray>("lengthField"); // normal mode: bytes 4 to 7 of the header
    QTest::addColumn<QVector<int>>("pieces");
    QTest::addColumn<QVector<int>>("barValues"); // what a bar shows after each piece
    QTest::addColumn<int>("pieceDelay"); // ms the printer takes for each piece

    // Each case twice: with a printer that answers at once, and with one that takes its time
    // while the engine waits on the caller's hook.
    for (const int delay : {0, 60}) {
        const char *const printer = delay ? ", slow printer" : "";
        // The bar shows the share of the total sent before the latest piece, rounded down: with T
        // = 10024, after piece 2 it is 4096 * 100 / 10024 = 40.86, shown as 40, and after piece 3
        // it is 8192 * 100 / 10024 = 81.7, shown as 81.
        QTest::addRow("%s%s", "10000 bytes, normal: the worked example", printer)
            << 10000 << true << QByteArray("\x20\x27\x00\x00", 4) << QVector<int>{4096, 4096, 1832}
            << QVector<int>{0, 40, 81} << delay;
        // Without a header the same file splits 4096, 4096, 1808, and the bars still read 40 and
        // 81, since 4096 and 8192 of 10000 round down alike.
        QTest::addRow("%s%s", "10000 bytes, ROOT: the bare file", printer)
            << 10000 << false << QByteArray() << QVector<int>{4096, 4096, 1808}
            << QVector<int>{0, 40, 81} << delay;
        // Exactly 4096 bytes make one piece, not a full piece followed by an empty one.
        QTest::addRow("%s%s", "4096 bytes, ROOT: one whole piece", printer)
            << 4096 << false << QByteArray() << QVector<int>{4096} << QVector<int>{0} << delay;
        // 4073 plus the 24-byte header is 4097, leaving one byte for a second piece; its bar is
        // 4096 * 100 / 4097 = 99.97, rounded down to 99.
        QTest::addRow("%s%s", "4073 bytes, normal: one byte over a piece", printer)
            << 4073 << true << QByteArray("\xF9\x0F\x00\x00", 4) << QVector<int>{4096, 1}
            << QVector<int>{0, 99} << delay;
        // 8192 + 24 = 8216, so the bars are 4096 * 100 / 8216 = 49.85, shown as 49, and 8192 * 100
        // / 8216 = 99.7, shown as 99.
        QTest::addRow("%s%s", "8192 bytes, normal: the header pushes 24 bytes into a third piece",
                      printer)
            << 8192 << true << QByteArray("\x10\x20\x00\x00", 4) << QVector<int>{4096, 4096, 24}
            << QVector<int>{0, 49, 99} << delay;
        QTest::addRow("%s%s", "empty file, normal: the header alone", printer)
            << 0 << true << QByteArray("\x10\x00\x00\x00", 4) << QVector<int>{24} << QVector<int>{0}
            << delay;
        // No piece and no progress report at all, yet the outcome must still be Sent with zero
        // pieces.
        QTest::addRow("%s%s", "empty file, ROOT: nothing to send, still sent", printer)
            << 0 << false << QByteArray() << QVector<int>{} << QVector<int>{} << delay;
    }
}

void tst_UploadEngine::upload()
{
    QFETCH(int, fileSize);
    QFETCH(bool, normalMode);
    QFETCH(QByteArray, lengthField);
    QFETCH(QVector<int>, pieces);
    QFETCH(QVector<int>, barValues);
    QFETCH(int, pieceDelay);

    const firmwarefile::Upload upload = prepare(fileSize, normalMode);
    QCOMPARE(upload.outcome, firmwarefile::Upload::Ready);
    QCOMPARE(bus.addDevice(VirtualDevice{}), 0);
    // The delay applies to each bulk transfer of device 0, giving the engine time to call the wait
    // hook while a piece is in flight.
    bus.setBulkDelay(0, pieceDelay);
    Usb usb;
    QCOMPARE(usb.enumPrinters(), 1);
    // Enumeration leaves its own events on the bus; clearing them keeps the traffic comparison to
    // the upload alone.
    bus.clearLogs();

    QVector<int> seenBar;
    QVector<qint64> seenPieces, seenBytes;
    // Counts calls of the second hook, which the engine makes while it waits for a piece to
    // complete.
    int waits = 0;
    const uploadengine::Outcome outcome = uploadengine::send(
        printerAt(usb, 0), upload,
        [&](const uploadengine::Progress &p) {
            // Every report carries the whole buffer size as its total, header included.
            QCOMPARE(p.total, qint64(upload.buffer.size()));
            seenPieces << p.piecesSent;
            seenBytes << p.bytesSent;
            seenBar << uploadengine::percentBefore(p);
        },
        [&] { ++waits; });

    QCOMPARE(outcome.result, uploadengine::Result::Sent);
    // A sent upload reports no failing piece (0), and piecesSent equals the piece count, which is
    // 0 for the empty ROOT row.
    QCOMPARE(outcome.piece, qint64(0));
    QCOMPARE(outcome.piecesSent, qint64(pieces.size()));
    QCOMPARE(seenBar, barValues);
    // Rebuilds the running sum of the piece sizes: report n must say n + 1 pieces and that sum,
    // e.g. 4096, 8192, 10024 for the worked example.
    qint64 sum = 0;
    for (int n = 0; n < pieces.size(); ++n) {
        sum += pieces.at(n);
        QCOMPARE(seenPieces.value(n), qint64(n + 1));
        QCOMPARE(seenBytes.value(n), sum);
    }
    QCOMPARE(outcome.bytesSent, sum);
    // Only a slow printer with at least one piece leaves time in flight for the hook to run.
    if (pieceDelay > 0 && !pieces.isEmpty())
        QVERIFY2(waits >= pieces.size(), "the caller's hook runs while a piece is in flight");

    const QByteArray file = firmwareFile(fileSize);
    const QByteArray expected =
        (normalMode ? uploadbytes::headerWithLengthField(lengthField) : QByteArray()) + file;
    // Pins the helper's expected bytes to the header built from the row's length field plus the
    // file, so the engine is checked against both.
    QVERIFY(uploadbytes::expected(normalMode, file) == expected);
    QCOMPARE(lengths(bus, 0), pieces);
    QVERIFY(received(bus, 0) == expected);
    // failedPiece's rows extend trafficFor with a claim, a bulk line and a release, so each piece
    // is expected inside its own claim and release.
    QCOMPARE(traffic(0), trafficFor(pieces));
}

void tst_UploadEngine::failedPiece_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("nth");
    QTest::addColumn<QStringList>("expectedTraffic");
    QTest::addColumn<uploadengine::Result>("result");
    QTest::addColumn<int>("acceptedPieces");
    QTest::addColumn<QVector<int>>("barValues");

    // A 10000-byte file in normal mode: T = 10024, pieces 4096, 4096, 1832.
    const QStringList claimed{QStringLiteral("claim 0")};
    const QStringList released{QStringLiteral("release 0")};
    // Pieces 1 and 2 are accepted, so the bars read 0 and 40; the Stall fault ends the upload as
    // Failed with piece 3 reported.
    QTest::newRow("stall on the third piece: the bar stays at 4096/T") << Fault::Stall << 3
                                                                       << trafficFor({4096, 4096})
            + claimed + QStringList{QStringLiteral("bulk 01 1832 stall")}
            + released << uploadengine::Result::Failed << 2 << QVector<int>{0, 40};
    QTest::newRow("printer gone on the second piece")
        << Fault::DeviceGone << 2
        << trafficFor({4096}) + claimed + QStringList{QStringLiteral("bulk 01 4096 gone")}
            + released
        << uploadengine::Result::Gone << 1 << QVector<int>{0};
    // A short write fails the piece at once: no piece accepted, no progress report.
    QTest::newRow("short write on the first piece")
        << Fault::ShortWrite << 1
        << claimed + QStringList{QStringLiteral("bulk 01 4096 short 2048")} + released
        << uploadengine::Result::Failed << 0 << QVector<int>{};
    // Here the claim itself is refused, so neither the bulk transfer nor a release follows it.
    QTest::newRow("interface busy before the second piece: nothing to release")
        << Fault::InterfaceBusy << 2
        << trafficFor({4096}) + QStringList{QStringLiteral("claim 0 busy")}
        << uploadengine::Result::Failed << 1 << QVector<int>{0};
    // NeverCompletes holds the transfer until the engine's limit ends it as Stalled, unlike the
    // Stall fault, which ends as Failed.
    QTest::newRow("printer takes nothing of the second piece: stalled, released")
        << Fault::NeverCompletes << 2
        << trafficFor({4096}) + claimed + QStringList{QStringLiteral("bulk 01 4096 held")}
            + released
        << uploadengine::Result::Stalled << 1 << QVector<int>{0};
}

void tst_UploadEngine::failedPiece()
{
    QFETCH(Fault, fault);
    QFETCH(int, nth);
    QFETCH(QStringList, expectedTraffic);
    QFETCH(uploadengine::Result, result);
    QFETCH(int, acceptedPieces);
    QFETCH(QVector<int>, barValues);

    // Short enough to keep the Stalled row quick, long enough for the elapsed-time check below to
    // tell it apart from an immediate failure.
    constexpr int kStallMs = 800;
    uploadengine::setStallLimitForTests(kStallMs);
    const firmwarefile::Upload upload = prepare(10000, true);
    QCOMPARE(bus.addDevice(VirtualDevice{}), 0);
    Usb usb;
    QCOMPARE(usb.enumPrinters(), 1);
    bus.clearLogs();
    // Armed after the logs are cleared; nth counts pieces from 1, and for InterfaceBusy it strikes
    // that piece's claim.
    bus.injectFault(0, nth, fault);

    QVector<int> seenBar;
    QElapsedTimer clock;
    clock.start();
    const uploadengine::Outcome outcome =
        uploadengine::send(printerAt(usb, 0), upload, [&](const uploadengine::Progress &p) {
            seenBar << uploadengine::percentBefore(p);
        });
    const qint64 elapsed = clock.elapsed();

    QCOMPARE(outcome.result, result);
    // The reported piece is the failing one, one past the accepted count.
    QCOMPARE(outcome.piece, qint64(acceptedPieces + 1));
    QCOMPARE(outcome.piecesSent, qint64(acceptedPieces));
    // Holds because every accepted piece in these rows is a full 4096 bytes.
    QCOMPARE(outcome.bytesSent, qint64(acceptedPieces) * 4096);
    QCOMPARE(seenBar, barValues);
    QCOMPARE(traffic(0), expectedTraffic);
    const QByteArray expected = upload.buffer;
    const QVector<BulkTransfer> transfers = bus.bulkTransfers(0);
    // Each accepted piece must carry its own 4096-byte slice of the upload buffer.
    for (int i = 0; i < acceptedPieces; ++i)
        QVERIFY2(transfers.at(i).data == expected.mid(i * 4096, 4096),
                 qPrintable(QStringLiteral("piece %1").arg(i + 1)));
    // A stall ends at the limit, not at the virtual printer's own safety limit.
    if (result == uploadengine::Result::Stalled)
        QVERIFY2(elapsed >= kStallMs && elapsed < 15000, qPrintable(QString::number(elapsed)));
    // Every failure outcome has a text for the user.
    QVERIFY(!uploadengine::failureText(outcome, upload.pieces()).isEmpty());
}

// Pulled out after its first piece: the next one finds the printer gone, not refused.
void tst_UploadEngine::unpluggedBetweenPieces()
{
    const firmwarefile::Upload upload = prepare(10000, true);
    QCOMPARE(bus.addDevice(VirtualDevice{}), 0);
    Usb usb;
    QCOMPARE(usb.enumPrinters(), 1);

    const uploadengine::Outcome outcome =
        uploadengine::send(printerAt(usb, 0), upload,
                           [&](const uploadengine::Progress &) { bus.unplug(0); });
    QCOMPARE(outcome.result, uploadengine::Result::Gone);
    QCOMPARE(outcome.piece, qint64(2));
    QCOMPARE(outcome.piecesSent, qint64(1));
    // Only piece 1 reached the bus; the engine does not attempt a transfer the device cannot take
    // as a logged one.
    QCOMPARE(bus.bulkTransfers(0).size(), 1);
}

// A printer that takes its time never keeps the caller waiting for longer than a short
// tick: the hook runs throughout, also in the middle of one long piece.
void tst_UploadEngine::waitsWithoutBlockingTheCaller()
{
    // 5000 bytes without header make pieces of 4096 and 904, about 1.4 s at 700 ms each.
    const firmwarefile::Upload upload = prepare(5000, false);
    QCOMPARE(bus.addDevice(VirtualDevice{}), 0);
    bus.setBulkDelay(0, 700);
    Usb usb;
    QCOMPARE(usb.enumPrinters(), 1);

    QElapsedTimer sinceHook;
    sinceHook.start();
    qint64 longestGap = 0;
    int hooks = 0;
    const uploadengine::Outcome outcome = uploadengine::send(printerAt(usb, 0), upload, {}, [&] {
        longestGap = qMax(longestGap, sinceHook.restart());
        ++hooks;
    });
    QCOMPARE(outcome.result, uploadengine::Result::Sent);
    QCOMPARE(outcome.piecesSent, qint64(2));
    // About 1.4 s with no gap above 250 ms calls for at least ten hook calls; each gap is measured
    // with restart.
    QVERIFY2(hooks >= 10, qPrintable(QString::number(hooks)));
    QVERIFY2(longestGap <= 250, qPrintable(QStringLiteral("%1 ms").arg(longestGap)));
}

// One engine per printer, each on its own thread, on the one libusb context: each printer
// gets exactly its own upload.
void tst_UploadEngine::twoPrintersSideBySide()
{
    // 30000 + 24 header bytes against 20000 bare bytes, so the two buffers differ and the received
    // bytes tell the printers apart.
    const firmwarefile::Upload normal = prepare(30000, true);
    const firmwarefile::Upload root = prepare(20000, false);
    QCOMPARE(bus.addDevice(VirtualDevice{}), 0);
    QCOMPARE(bus.addDevice(VirtualDevice{}), 1);
    for (int n = 0; n < 2; ++n)
        bus.setBulkDelay(n, 5);
    Usb usb;
    QCOMPARE(usb.enumPrinters(), 2);
    bus.clearLogs();

    // Which listed printer is which device is the bus's business; the bytes tell them apart.
    uploadengine::Outcome first, second;
    // Each thread writes only its own Outcome, and the main thread reads them after both joins.
    std::thread a([&] { first = uploadengine::send(printerAt(usb, 0), normal, {}); });
    std::thread b([&] { second = uploadengine::send(printerAt(usb, 1), root, {}); });
    a.join();
    b.join();

    QCOMPARE(first.result, uploadengine::Result::Sent);
    QCOMPARE(second.result, uploadengine::Result::Sent);
    QCOMPARE(first.bytesSent, qint64(normal.buffer.size()));
    QCOMPARE(second.bytesSent, qint64(root.buffer.size()));
    // Compared as a set, because which listed printer is bus device 0 is not fixed.
    QSet<QByteArray> got{received(bus, 0), received(bus, 1)};
    QCOMPARE(got, (QSet<QByteArray>{normal.buffer, root.buffer}));
}

void tst_UploadEngine::printerLockKeepsASecondUploadOut()
{
    QCOMPARE(bus.addDevice(VirtualDevice{}), 0);
    QCOMPARE(bus.addDevice(VirtualDevice{}), 1);
    Usb usb;
    QCOMPARE(usb.enumPrinters(), 2);
    libusb_device_handle *one = usb.openedDevices().at(0).handle;
    libusb_device_handle *other = usb.openedDevices().at(1).handle;
    // A node path has the form /dev/bus/usb/BBB/DDD, and two printers have different ones, so
    // locks are per printer.
    QVERIFY(PrinterLock::nodePath(one).contains(
        QRegularExpression(QStringLiteral("^/dev/bus/usb/\\d{3}/\\d{3}$"))));
    QVERIFY(PrinterLock::nodePath(one) != PrinterLock::nodePath(other));

    PrinterLock first;
    QVERIFY(first.acquire(one));
    PrinterLock second;
    // While the first lock is held, a second lock on the same handle is refused, and another
    // printer's can still be taken.
    QVERIFY2(!second.acquire(one), "a second upload to the same printer");
    QVERIFY2(second.acquire(other), "another printer is free");
    first.release();
    PrinterLock third;
    // After release the same printer can be locked again.
    QVERIFY2(third.acquire(one), "free again once the first let go");
}

// The largest upload the file rule lets through: 2^31 - 1 bytes in 524288 pieces. No int may
// stand in for a count on the way (it read "piece 524289 of -524287" once).
void tst_UploadEngine::countsOfAnUploadNear2GiB()
{
    constexpr qint64 total = 2147483647;
    // Ceiling division: (2147483647 + 4095) / 4096 = 524288 pieces, the last one 4095 bytes short
    // of full.
    constexpr qint64 pieces = (total + 4095) / 4096;
    QCOMPARE(pieces, qint64(524288));

    // After the last piece: all but that piece's 4095 bytes.
    QCOMPARE(uploadengine::percentBefore({pieces, total, total}), 99);
    // Half the pieces make 1073741824 bytes, but the bar counts those before the latest piece,
    // 1073737728, which is 49.9998 % and shows 49.
    QCOMPARE(uploadengine::percentBefore({pieces / 2, pieces / 2 * 4096, total}), 49);

    uploadengine::Outcome failed;
    failed.result = uploadengine::Result::Failed;
    failed.piece = pieces;
    failed.piecesSent = pieces - 1;
    failed.bytesSent = (pieces - 1) * 4096;
    // Counts near 2^19 must appear unchanged in the failure text.
    QVERIFY2(uploadengine::failureText(failed, pieces).contains(QLatin1String("524288 of 524288")),
             qPrintable(uploadengine::failureText(failed, pieces)));

    // The count of pieces of the largest buffer an upload holds; its pages are never touched,
    // so it costs address space, not memory.
    firmwarefile::Upload upload;
    try {
        // 2147483615 bytes over 4096 still rounds up to 524288 pieces; Qt::Uninitialized leaves
        // the bytes unset.
        upload.buffer = QByteArray(int(total - 32), Qt::Uninitialized);
    } catch (const std::bad_alloc &) {
        // Without that much address space the allocation throws and the count check is skipped.
        QSKIP("no address space for a buffer of 2 GiB");
    }
    QCOMPARE(upload.pieces(), pieces);
}

QTEST_GUILESS_MAIN(tst_UploadEngine)
#include "tst_uploadengine.moc"
