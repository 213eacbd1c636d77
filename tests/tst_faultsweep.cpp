// SPDX-License-Identifier: LGPL-3.0-or-later
// Every fault the virtual printer can inject, at every piece of a five-piece upload, in both
// modes: the warning, the bar at the last piece sent, no handle or descriptor left behind,
// and a clean upload to the same printer after a new enumeration.
#include "appdirfixture.h"
#include "dialogdriver.h"
#include "firmwarepage.h"
#include "processprobe.h"
#include "texts.h"
#include "uploadbytes.h"
#include "virtualprinter.h"
#include "widgetinspector.h"

#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(Fault)

namespace {

// Five pieces in either mode: 4 x 4096 + 3616 bare, 4 x 4096 + 3640 behind the header.
constexpr int kFileSize = 20000;
constexpr int kPiece = uploadbytes::kPieceSize;

} // namespace

class tst_FaultSweep : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void sweep_data();
    void sweep();

private:
    Ui_Widget *ui() { return page.ui(); }
    void openWindowOnFirmwarePage();
    void upload(bool normalMode, QVector<SeenDialog> *seen, BarAtBox *atBox);

    std::unique_ptr<VirtualPrinterBus> bus;
    std::unique_ptr<AppDirFixture> appDir;
    FirmwarePage page;
    QString firmwarePath;
    int descriptorsAtRest = -1;
};

void tst_FaultSweep::initTestCase()
{
    // Before the first libusb context, which the first window creates.
    bus = std::make_unique<VirtualPrinterBus>();

    // One printer for the whole sweep: it must take every fault and still work. (Each added
    // device also keeps a socket of the emulator open, which would blur the count below.)
    QCOMPARE(bus->addDevice(VirtualDevice{}), 0);

    // One whole round first, so that what Qt and libusb open once per process is open
    // before the descriptors are counted.
    init();
    openWindowOnFirmwarePage();
    QVector<SeenDialog> seen;
    BarAtBox atBox;
    upload(false, &seen, &atBox);
    bus->injectFault(0, 1, Fault::Stall);
    upload(false, &seen, &atBox);
    QCOMPARE(seen.size(), 2);
    page.close();
    descriptorsAtRest = processprobe::quietOpenFileDescriptors();
}

void tst_FaultSweep::cleanupTestCase()
{
    page.close();
    appDir.reset();
    bus.reset();
}

void tst_FaultSweep::init()
{
    bus->clearLogs();
    appDir.reset(); // the executable link of the last one goes before the new one is made
    appDir = std::make_unique<AppDirFixture>();
    QVERIFY(appDir->isValid());
    firmwarePath =
        appDir->writeFile(QStringLiteral("fw.bin"), uploadbytes::firmwareFile(kFileSize));
    QVERIFY(!firmwarePath.isEmpty());
}

void tst_FaultSweep::cleanup()
{
    page.close();
    QVERIFY(!QApplication::activeModalWidget());
    // Every printer handle was closed with the window, and no descriptor stayed open.
    QCOMPARE(bus->openHandles(), 0);
    if (descriptorsAtRest >= 0) {
        const int now = processprobe::openFileDescriptorsSettlingAt(descriptorsAtRest);
        QVERIFY2(
            now == descriptorsAtRest,
            qPrintable(
                QStringLiteral("%1 descriptors open, %2 before: ").arg(now).arg(descriptorsAtRest)
                + processprobe::openFileTargets().join(QStringLiteral(", "))));
    }
}

void tst_FaultSweep::openWindowOnFirmwarePage()
{
    page.open();
    if (QTest::currentTestFailed())
        return;
    page.show();
    QCOMPARE(ui()->printerList->count(), 1);
    QCOMPARE(page.usb()->currentPrinter, 0);
    page.setFile(firmwarePath);
}

void tst_FaultSweep::upload(bool normalMode, QVector<SeenDialog> *seen, BarAtBox *atBox)
{
    page.selectMode(normalMode);
    DialogDriver driver;
    driver.then(noteBarAndClose(atBox, page.bar())).then(DialogDriver::cancel());
    ui()->doFWUpdate->click();
    *seen += driver.seen();
}

void tst_FaultSweep::sweep_data()
{
    QTest::addColumn<bool>("normalMode");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("piece");
    QTest::addColumn<int>("barValue");

    // The bar counts the bytes before each piece sent, so a failure at piece n leaves the
    // value set after piece n - 1: offset (n - 2) x 4096 of T (20000 or 20024), truncated.
    const int barBefore[] = {0, 0, 0, 20, 40, 61};
    const struct
    {
        Fault fault;
        const char *name;
    } faults[] = {{Fault::Stall, "stall"},
                  {Fault::DeviceGone, "device gone"},
                  {Fault::ShortWrite, "short write"},
                  {Fault::InterfaceBusy, "interface busy"}};
    for (bool normalMode : {false, true}) {
        for (const auto &f : faults) {
            for (int piece = 1; piece <= 5; ++piece) {
                QTest::addRow("%s, %s at piece %d", normalMode ? "normal" : "ROOT", f.name, piece)
                    << normalMode << f.fault << piece << barBefore[piece];
            }
        }
    }
}

void tst_FaultSweep::sweep()
{
    QFETCH(bool, normalMode);
    QFETCH(Fault, fault);
    QFETCH(int, piece);
    QFETCH(int, barValue);

    const QByteArray expected =
        uploadbytes::expected(normalMode, uploadbytes::firmwareFile(kFileSize));
    openWindowOnFirmwarePage();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(bus->openHandles(), 1);
    bus->clearLogs();
    const int claimsAtStart = bus->claims(0);
    const int releasesAtStart = bus->releases(0);
    // Counted from now: the nth bulk transfer, or for a busy interface the nth claim.
    bus->injectFault(0, piece, fault);

    QVector<SeenDialog> seen;
    BarAtBox atBox;
    upload(normalMode, &seen, &atBox);

    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].className, QStringLiteral("QMessageBox"));
    QCOMPARE(seen[0].title, texts::errorTitle);
    QCOMPARE(seen[0].text, texts::sendFailedText);
    QCOMPARE(seen[0].icon, int(QMessageBox::Warning));
    QCOMPARE(atBox.value, barValue);
    QVERIFY(atBox.shown);
    QCOMPARE(ui()->fwUpdateProcessBar->value(), barValue);
    QVERIFY(!ui()->fwUpdateProcessBar->isHidden());

    // The pieces before the fault arrived whole, and nothing was sent after it.
    const QVector<BulkTransfer> transfers = bus->bulkTransfers(0);
    const int attempted = fault == Fault::InterfaceBusy ? piece - 1 : piece;
    QCOMPARE(transfers.size(), attempted);
    for (int i = 0; i < piece - 1; ++i)
        QVERIFY2(transfers[i].data == expected.mid(i * kPiece, kPiece),
                 qPrintable(QStringLiteral("piece %1").arg(i + 1)));
    // Every claim that succeeded was released; the failed one had nothing to release.
    const int refusedClaims = fault == Fault::InterfaceBusy ? 1 : 0;
    QCOMPARE(bus->claims(0) - claimsAtStart, piece);
    QCOMPARE(bus->releases(0) - releasesAtStart, piece - refusedClaims);
    QCOMPARE(bus->openHandles(), 1);
    // A failed send changes neither the list nor the selection.
    QCOMPARE(ui()->printerList->count(), 1);
    QCOMPARE(page.usb()->currentPrinter, 0);

    // A new enumeration finds the same printer, and the whole upload goes through.
    ui()->enumPrintersButton->click();
    QCOMPARE(ui()->printerList->count(), 1);
    QCOMPARE(bus->openHandles(), 1);
    bus->clearLogs();
    const int claimsBefore = bus->claims(0);
    const int releasesBefore = bus->releases(0);
    seen.clear();
    upload(normalMode, &seen, &atBox);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].title, texts::sentTitle);
    QCOMPARE(seen[0].text, texts::sentText);
    QCOMPARE(atBox.value, 100);
    QVERIFY(ui()->fwUpdateProcessBar->isHidden());
    QByteArray received;
    for (const BulkTransfer &t : bus->bulkTransfers(0)) {
        QCOMPARE(t.data.size(), t.length);
        received += t.data;
    }
    QCOMPARE(bus->bulkTransfers(0).size(), 5);
    QVERIFY(received == expected);
    QCOMPARE(bus->claims(0) - claimsBefore, 5);
    QCOMPARE(bus->releases(0) - releasesBefore, 5);
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    tst_FaultSweep test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faultsweep.moc"
