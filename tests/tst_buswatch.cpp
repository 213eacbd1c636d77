// SPDX-License-Identifier: LGPL-3.0-or-later
// The firmware page's printer list follows the bus while the page shows: printers plugged in
// and unplugged, a printer that restarts, a silent printer, the selection through it all.
#include "appdirfixture.h"
#include "dialogdriver.h"
#include "firmwarepage.h"
#include "testcall.h"
#include "texts.h"
#include "uploadbytes.h"
#include "virtualprinter.h"
#include "widgetinspector.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <memory>

using uploadbytes::firmwareFile;

namespace {

// The time the list may take to follow a plug or an unplug.
constexpr int kFollowMs = 1000;

VirtualDevice printerWithSerial(const QString &serial)
{
    VirtualDevice printer;
    printer.serial = serial;
    return printer;
}

// The longest stretch without the event loop turning, measured by a short timer.
class EventGaps : public QObject
{
public:
    EventGaps()
    {
        clock.start();
        connect(&timer, &QTimer::timeout, this,
                [this] { longest = qMax(longest, clock.restart()); });
        timer.start(5);
    }
    qint64 longest = 0;

private:
    QTimer timer;
    QElapsedTimer clock;
};

} // namespace

class tst_BusWatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void plugAndUnplugWhileShown();
    void returningPrinterTakesItsPlace_data();
    void returningPrinterTakesItsPlace();
    void selectionFollowsThePrinter();
    void noUpdateDuringAnUpload();
    void silentPrinterFreezesNothing();
    void pageVisitAsksKnownPrintersNothing();
    void plugRounds();

private:
    Ui_Widget *ui() { return page.ui(); }
    Usb *usb() { return page.usb(); }
    QListWidget *list() { return page.ui()->printerList; }
    QStringList shown() const;
    QStringList without(const QStringList &rows, int left) const;
    QStringList showWith(const QStringList &serials);
    void uploadAndCount(int expectedPieces, int device);

    std::unique_ptr<VirtualPrinterBus> bus;
    std::unique_ptr<AppDirFixture> appDir;
    FirmwarePage page;
};

void tst_BusWatch::initTestCase()
{
    // Before the first libusb context, which the first window creates.
    bus = std::make_unique<VirtualPrinterBus>();
}

void tst_BusWatch::cleanupTestCase()
{
    bus.reset();
}

void tst_BusWatch::init()
{
    bus->reset();
    appDir = std::make_unique<AppDirFixture>();
    QVERIFY(appDir->isValid());
}

void tst_BusWatch::cleanup()
{
    page.close();
    appDir.reset();
}

// Where the listed printers are plugged in ("bus-port", as the virtual bus names it), row by row.
QStringList tst_BusWatch::shown() const
{
    QStringList ports;
    for (const usbInfo &printer : page.usb()->openedDevices())
        ports << QStringLiteral("%1-%2").arg(printer.bus).arg(printer.ports);
    return ports;
}

// The rows of `devices` as the list showed them before, without the device `left`.
QStringList tst_BusWatch::without(const QStringList &rows, int left) const
{
    QStringList rest = rows;
    rest.removeAll(bus->portPath(left));
    return rest;
}

// The window on its firmware page with one printer per serial number (an empty one: none),
// plugged in first; returns the rows as listed.
QStringList tst_BusWatch::showWith(const QStringList &serials)
{
    QStringList plugged;
    for (const QString &serial : serials)
        plugged << bus->portPath(bus->addDevice(printerWithSerial(serial)));
    page.open();
    page.show();
    page.setFile(appDir->writeFile(QStringLiteral("fw.bin"), firmwareFile(100)));
    page.selectMode(false);
    const QStringList rows = shown();
    QStringList sorted = rows;
    sorted.sort();
    plugged.sort();
    return sorted == plugged && list()->count() == rows.size() ? rows : QStringList();
}

// Clicks the upgrade button; a piece goes out, and the closing box comes, only when a
// printer is selected.
void tst_BusWatch::uploadAndCount(int expectedPieces, int device)
{
    bus->clearLogs();
    DialogDriver driver;
    driver.then(DialogDriver::accept()).then(DialogDriver::cancel());
    ui()->doFWUpdate->click();
    QCOMPARE(driver.seen().size(), expectedPieces > 0 ? 1 : 0);
    QCOMPARE(bus->bulkTransfers().size(), expectedPieces);
    if (expectedPieces > 0)
        QCOMPARE(bus->bulkTransfers(device).size(), expectedPieces);
}

void tst_BusWatch::plugAndUnplugWhileShown()
{
    const QStringList rows = showWith({QStringLiteral("A")});
    QCOMPARE(rows.size(), 1);

    const int b = bus->addDevice(printerWithSerial(QStringLiteral("B")));
    QTRY_COMPARE_WITH_TIMEOUT(shown(), rows + QStringList{bus->portPath(b)}, kFollowMs);
    QCOMPARE(list()->count(), 2);
    QCOMPARE(list()->item(1)->text(), QStringLiteral("ACME CP500_2867:12"));
    QCOMPARE(list()->currentRow(), 0);

    bus->unplug(0);
    QTRY_COMPARE_WITH_TIMEOUT(shown(), QStringList{bus->portPath(b)}, kFollowMs);
    QCOMPARE(list()->count(), 1);
    // The chosen printer left: nothing is selected, and nothing goes to the other one.
    QCOMPARE(list()->currentRow(), -1);
    QCOMPARE(usb()->currentPrinter, -1);
    CALL(uploadAndCount(0, b));
    // Every printer is closed that left the list.
    QCOMPARE(bus->openHandles(), 1);
}

void tst_BusWatch::returningPrinterTakesItsPlace_data()
{
    QTest::addColumn<bool>("samePort");
    QTest::addColumn<QString>("serial");

    QTest::newRow("same port, new address, no serial") << true << QString();
    QTest::newRow("same port, new address, same serial") << true << QStringLiteral("B");
    QTest::newRow("other port, same serial") << false << QStringLiteral("B");
}

void tst_BusWatch::returningPrinterTakesItsPlace()
{
    QFETCH(bool, samePort);
    QFETCH(QString, serial);

    const QStringList rows = showWith({QStringLiteral("A"), serial, QStringLiteral("C")});
    QCOMPARE(rows.size(), 3);
    const int row = rows.indexOf(bus->portPath(1));
    list()->setCurrentRow(row);
    QCOMPARE(usb()->currentPrinter, row);

    // It restarts, as most printers do after their firmware upload.
    bus->unplug(1);
    QTRY_COMPARE_WITH_TIMEOUT(shown(), without(rows, 1), kFollowMs);
    QCOMPARE(list()->currentRow(), -1);
    QCOMPARE(usb()->currentPrinter, -1);

    const int back = samePort ? bus->plugAgain(1) : bus->addDevice(printerWithSerial(serial));
    QVERIFY(back >= 0);
    QStringList expected = rows;
    expected[row] = bus->portPath(back);
    QTRY_COMPARE_WITH_TIMEOUT(shown(), expected, kFollowMs);
    QCOMPARE(bus->portPath(back) == bus->portPath(1), samePort);
    QCOMPARE(list()->currentRow(), row);
    QCOMPARE(usb()->currentPrinter, row);
    CALL(uploadAndCount(1, back));
}

void tst_BusWatch::selectionFollowsThePrinter()
{
    // Identical printers without serial numbers: only where they are plugged tells them apart.
    const QStringList rows = showWith({QString(), QString(), QString()});
    QCOMPARE(rows.size(), 3);
    list()->setCurrentRow(1);
    const QString chosen = rows.at(1);

    // A new printer comes last; the rows above stay where they were.
    const int fourth = bus->addDevice(VirtualDevice{});
    QTRY_COMPARE_WITH_TIMEOUT(shown(), rows + QStringList{bus->portPath(fourth)}, kFollowMs);
    QCOMPARE(list()->currentRow(), 1);
    QCOMPARE(usb()->currentPrinter, 1);

    // The printer above it leaves: the selection moves up with its printer.
    const int above = bus->portPath(0) == rows.at(0) ? 0 : bus->portPath(1) == rows.at(0) ? 1 : 2;
    bus->unplug(above);
    QTRY_COMPARE_WITH_TIMEOUT(list()->count(), 3, kFollowMs);
    QCOMPARE(shown().at(0), chosen);
    QCOMPARE(list()->currentRow(), 0);
    QCOMPARE(usb()->currentPrinter, 0);

    // Page visits and the button list again, and keep the printer too.
    ui()->tabWidget->setCurrentWidget(ui()->tab4);
    ui()->tabWidget->setCurrentWidget(ui()->tab3);
    QCOMPARE(list()->currentRow(), 0);
    QCOMPARE(usb()->currentPrinter, 0);
    ui()->enumPrintersButton->click();
    QCOMPARE(list()->currentRow(), 0);
    QCOMPARE(usb()->currentPrinter, 0);
    int chosenDevice = 0;
    while (bus->portPath(chosenDevice) != chosen)
        ++chosenDevice;
    CALL(uploadAndCount(1, chosenDevice));
}

void tst_BusWatch::noUpdateDuringAnUpload()
{
    const QStringList rows = showWith({QStringLiteral("A"), QStringLiteral("B")});
    QCOMPARE(rows.size(), 2);
    const int written = rows.at(0) == bus->portPath(0) ? 0 : 1;
    page.setFile(appDir->writeFile(QStringLiteral("slow.bin"), firmwareFile(4 * 4096)));
    bus->setBulkDelay(written, 150);
    bus->clearLogs();

    // Half-way through the upload another printer comes and the other one goes.
    int third = -1;
    QTimer::singleShot(200, [&] {
        third = bus->addDevice(printerWithSerial(QStringLiteral("C")));
        bus->unplug(1 - written);
    });
    QStringList atBox;
    DialogDriver driver;
    driver
        .then([&](QWidget *box) {
            // Long after the plugs, still the list of the upload's start.
            QTest::qWait(kFollowMs);
            atBox = shown();
            DialogDriver::accept()(box);
        })
        .then(DialogDriver::cancel());
    ui()->doFWUpdate->click();
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().at(0).title, texts::sentTitle);
    QCOMPARE(atBox, rows);
    QCOMPARE(bus->bulkTransfers(written).size(), 4);
    QVERIFY(third >= 0);

    // Afterwards the list follows, and the printer that was written stays selected.
    QTRY_COMPARE_WITH_TIMEOUT(shown(), (QStringList{rows.at(0), bus->portPath(third)}), kFollowMs);
    QCOMPARE(list()->currentRow(), 0);
    QCOMPARE(usb()->currentPrinter, 0);
}

void tst_BusWatch::silentPrinterFreezesNothing()
{
    const QStringList rows = showWith({QStringLiteral("A")});
    QCOMPARE(rows.size(), 1);
    EventGaps gaps;

    VirtualDevice silent = printerWithSerial(QStringLiteral("S"));
    silent.deviceIdReply = VirtualDevice::DeviceIdReply::NeverAnswer;
    const int mute = bus->addDevice(silent);
    const int other = bus->addDevice(printerWithSerial(QStringLiteral("B")));

    // The printer that answers appears at once, the one chosen before stays selected.
    QTRY_COMPARE_WITH_TIMEOUT(shown(), rows + QStringList{bus->portPath(other)}, kFollowMs);
    QCOMPARE(list()->currentRow(), 0);
    list()->setCurrentRow(1);
    CALL(uploadAndCount(1, other));

    // The silent one when its request times out, last, with the entry of a printer that did
    // not say its name.
    QTRY_COMPARE_WITH_TIMEOUT(list()->count(), 3, 8000);
    QCOMPARE(shown().at(2), bus->portPath(mute));
    QCOMPARE(list()->item(2)->text(), QStringLiteral(" _2867:12"));
    QCOMPARE(list()->currentRow(), 1);
    QVERIFY2(gaps.longest < 250, qPrintable(QStringLiteral("%1 ms").arg(gaps.longest)));

    // Asked once per connection: later visits wait for nobody.
    bus->clearLogs();
    QElapsedTimer visit;
    visit.start();
    ui()->enumPrintersButton->click();
    QVERIFY2(visit.elapsed() < 250, qPrintable(QStringLiteral("%1 ms").arg(visit.elapsed())));
    QCOMPARE(list()->count(), 3);
    QCOMPARE(bus->events().filter(QStringLiteral(" control ")), QStringList());
}

void tst_BusWatch::pageVisitAsksKnownPrintersNothing()
{
    const QStringList rows = showWith({QStringLiteral("A"), QStringLiteral("B"), QString()});
    QCOMPARE(rows.size(), 3);
    bus->clearLogs();

    ui()->tabWidget->setCurrentWidget(ui()->tab4);
    ui()->tabWidget->setCurrentWidget(ui()->tab3);
    ui()->enumPrintersButton->click();

    QCOMPARE(shown(), rows);
    QCOMPARE(bus->events().filter(QStringLiteral(" control ")), QStringList());
    // Opened again all the same, and named from what they answered the first time.
    QCOMPARE(bus->events().filter(QStringLiteral(" open")).size(), 3 * 3);
    QCOMPARE(list()->item(0)->text(), QStringLiteral("ACME CP500_2867:12"));
}

void tst_BusWatch::plugRounds()
{
    CALL(page.open());
    page.show();
    for (int round = 0; round < 100; ++round) {
        const QString tag = QString::number(round);
        QStringList plugged;
        for (const QString &serial : {tag + 'a', tag + 'b', tag + 'c'})
            plugged << bus->portPath(bus->addDevice(printerWithSerial(serial)));
        plugged.sort();
        const auto sortedRows = [this] {
            QStringList rows = shown();
            rows.sort();
            return rows;
        };
        QTRY_COMPARE_WITH_TIMEOUT(sortedRows(), plugged, kFollowMs);
        const QStringList rows = shown();

        // One restarts: gone and back at once, it keeps its row.
        bus->unplug(1);
        const int back = bus->plugAgain(1);
        QVERIFY(back >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(bus->opens(back) > 0, kFollowMs);
        QCOMPARE(shown(), rows);
        QCOMPARE(list()->count(), 3);
        QCOMPARE(bus->openHandles(), 3);
        bus->reset();
    }
    QTRY_COMPARE_WITH_TIMEOUT(list()->count(), 0, kFollowMs);
    QCOMPARE(bus->openHandles(), 0);
}

QTEST_MAIN(tst_BusWatch)
#include "tst_buswatch.moc"
