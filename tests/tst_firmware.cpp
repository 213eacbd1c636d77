// SPDX-License-Identifier: LGPL-3.0-or-later
// The firmware page end to end: the window, the real libusb and printers on the virtual bus.
#include "appdirfixture.h"
#include "dialogdriver.h"
#include "firmwarepage.h"
#include "printerlock.h"
#include "srecordtext.h"
#include "testcall.h"
#include "texts.h"
#include "uploadbytes.h"
#include "uploadengine.h"
#include "virtualprinter.h"
#include "widgetinspector.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Lets Fault serve as a data column in the failedPiece rows.
Q_DECLARE_METATYPE(Fault)

namespace {

using texts::damagedText;
using texts::errorTitle;
using texts::sendFailedText;
using texts::sentText;
using texts::sentTitle;
using texts::tooLargeText;
using uploadbytes::firmwareFile;
using uploadbytes::trafficFor;

// The lines of an intact S-record firmware of 20000 bytes: 1 header, 2 to 626 data,
// 627 count, 628 end.
QList<QByteArray> sRecordLines()
{
    // Splitting at each newline leaves an empty element after the final line end, removed below,
    // so the list holds exactly the 628 lines.
    QList<QByteArray> lines = srectext::file(firmwareFile(20000)).split('\n');
    lines.removeLast(); // behind the last line end
    return lines;
}

// Every line, the last included, is followed by lineEnd, so a CR LF lineEnd gives a file that also
// ends in CR LF.
QByteArray joined(const QList<QByteArray> &lines, const QByteArray &lineEnd = "\n")
{
    QByteArray text;
    for (const QByteArray &line : lines)
        text += line + lineEnd;
    return text;
}

// Whether every value of `wanted` shows up in `seen`, in order.
bool inOrder(const QVector<int> &wanted, const QVector<int> &seen)
{
    // Greedy subsequence match: wanted {40, 81, 100} against seen {0, 40, 40, 81, 100} reaches 3
    // and holds; against {81, 40, 100} it stops at 1 and fails; an empty wanted always holds.
    int at = 0;
    for (int v : seen)
        if (at < wanted.size() && wanted.at(at) == v)
            ++at;
    return at == wanted.size();
}

long peakResidentKiB()
{
    // ru_maxrss is the peak resident size so far, in KiB on Linux; it never falls, so callers
    // compare two readings.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The upload's closing boxes: exactly one, without a parent window, with Ok alone.
void verifyOneBox(const WatchedUpload &run, const QString &title, const QString &text,
                  QMessageBox::Icon icon)
{
    QCOMPARE(run.driver.seen().size(), 1);
    const SeenDialog &box = run.driver.seen().at(0);
    QCOMPARE(box.className, QStringLiteral("QMessageBox"));
    QCOMPARE(box.title, title);
    QCOMPARE(box.text, text);
    QCOMPARE(box.icon, int(icon));
    QVERIFY(!box.hasParent);
    QCOMPARE(run.atBox.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

// Stamps every paint of a widget with a value of the moment, e.g. how many pieces had gone.
class PaintStamps : public QObject
{
public:
    // Installs itself on `widget`; every Paint event there appends the stamp's value at that
    // moment.
    PaintStamps(QWidget *widget, std::function<int()> stamp)
        : m_widget(widget)
        , m_stamp(std::move(stamp))
    {
        widget->installEventFilter(this);
    }

    // In paint order.
    QVector<int> stamps;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_widget && event->type() == QEvent::Paint)
            stamps << m_stamp();
        // Never consumes the event, so the widget still paints.
        return false;
    }

private:
    QWidget *m_widget;
    std::function<int()> m_stamp;
};

// Firmware the upload cannot open, or none at all.
enum class Unopenable {
    NeverChosen,
    Removed,
    Directory,
    // A named pipe under the firmware's name; the Link values put a symlink there instead, so the
    // name looks ordinary while its target is not a regular file.
    Pipe,
    LinkToPipe,
    LinkToDevZero,
    // /proc files report a size of 0 yet have content.
    Proc,
    LinkToProc
};

// How the file in the field got there.
enum class FileEntry { Typed, ChosenThenTyped, TypedThenChosen, ChosenThenCancelled };

// Requests that reach the window while an upload runs.
enum class CloseRoute { Program, WindowSystem };
// Input that arrives mid-upload; each must leave the running upload and the page as they were.
enum class Input {
    ClickEnumerate,
    ClickUpgrade,
    CtrlTab,
    WindowSystemClickOnAboutTab,
    PressEnumerate, // click() called directly, as assistive technology does
    PressUpgrade
};

// The worked example to a printer that takes its time: 10000 bytes in normal mode.
constexpr int kSlowPieceMs = 150;
// 10000 bytes plus the 24-byte header of normal mode make 10024 = 4096 + 4096 + 1832.
const QVector<int> kWorkedPieces{4096, 4096, 1832};
// 0 at the start, 4096 x 100 / 10024 = 40.9 truncated to 40, 8192 x 100 / 10024 = 81.7 truncated
// to 81, then 100.
const QVector<int> kWorkedBarValues{0, 40, 81, 100};

// Posted, not sent: the press and release reach the widget only when an event loop runs, which
// during an upload means the window's own.
void postClick(QWidget *widget, QPoint at)
{
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(
            widget,
            new QMouseEvent(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                            Qt::NoModifier));
}

// Opens a named pipe for writing after `ms` and closes it again, which ends an open for
// reading that waits for a writer; stop() ends the wait early.
class PipeRescuer
{
public:
    // The thread starts in the member initializer; m_thread is declared last, so the mutex,
    // condition and flag it uses are built before it runs.
    PipeRescuer(const QString &pipe, int ms)
        : m_pipe(QFile::encodeName(pipe))
        , m_thread([this, ms] {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Returns at once when stop() set the flag before the time ran out; the predicate also
            // covers spurious wakeups.
            if (m_stop.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopped; }))
                return;
            // Past the umockdev preload, which holds a lock of its own while the blocked
            // open waits.
            const long fd = ::syscall(SYS_openat, AT_FDCWD, m_pipe.constData(),
                                      O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            // A non-blocking write open of a pipe succeeds only while a reader waits on it; any
            // failure is ignored.
            if (fd >= 0)
                ::close(int(fd));
        })
    {
    }
    ~PipeRescuer() { stop(); }
    PipeRescuer(const PipeRescuer &) = delete;
    PipeRescuer &operator=(const PipeRescuer &) = delete;

    // Sets the flag under the lock, wakes the thread and joins it; after the first call the thread
    // is no longer joinable, so the destructor's call adds nothing.
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
        }
        m_stop.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    const QByteArray m_pipe;
    std::mutex m_mutex;
    std::condition_variable m_stop;
    bool m_stopped = false;
    std::thread m_thread;
};

} // namespace

Q_DECLARE_METATYPE(Unopenable)
Q_DECLARE_METATYPE(CloseRoute)
Q_DECLARE_METATYPE(Input)
Q_DECLARE_METATYPE(FileEntry)

class tst_Firmware : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void upload_data();
    void upload();
    void failedPiece_data();
    void failedPiece();
    void noPrinterSelected_data();
    void noPrinterSelected();
    void unopenableFile_data();
    void unopenableFile();
    void tooLarge_data();
    void tooLarge();
    void damagedFile_data();
    void damagedFile();
    void sentUnchanged_data();
    void sentUnchanged();

    void windowRepaintsDuringUpload();
    void stalledPrinterNeverFreezesTheWindow();
    void printerTakenByAnotherUpload();
    void selectionPastTheList();
    void closeWaitsForTheUploadsEnd_data();
    void closeWaitsForTheUploadsEnd();
    void closeWaitsForTheWarningOfAFailedUpload();
    void inputDuringUploadStartsNothing_data();
    void inputDuringUploadStartsNothing();

    void twoPrinters();
    void pageChange_data();
    void pageChange();
    void firstVisitEnlargesTabWidget_data();
    void firstVisitEnlargesTabWidget();

    void chosenPath();
    void cancelledChoice();
    void sentFileIsTheFieldsFile_data();
    void sentFileIsTheFieldsFile();

private:
    Ui_Widget *ui() { return firmwarePage.ui(); }
    Usb *usb() { return firmwarePage.usb(); }
    QProgressBar *bar() { return firmwarePage.bar(); }
    Widget *window() { return firmwarePage.window(); }

    QString rootFile(int pathLength);
    void showFirmwarePage();
    QStringList traffic(int device) const;
    void verifyNothingSent();
    void prepareUpload(const QString &fileName, const QByteArray &bytes, bool normalMode);
    void prepareSlowUpload();
    void verifyWorkedExampleSent(const WatchedUpload &run);
    // Bulk transfers logged for device 0 since the last clearLogs, i.e. since showFirmwarePage.
    int piecesSent() const { return bus->bulkTransfers(0).size(); }

    std::unique_ptr<VirtualPrinterBus> bus;
    std::unique_ptr<AppDirFixture> appDir;
    FirmwarePage firmwarePage;
    // Files made in / by rootFile, removed again in cleanup.
    QStringList rootFiles;
};

void tst_Firmware::initTestCase()
{
    // Before the first libusb context, which the first window creates.
    bus = std::make_unique<VirtualPrinterBus>();
}

void tst_Firmware::cleanupTestCase()
{
    bus.reset();
}

void tst_Firmware::init()
{
    // Each test starts with an empty bus, so its first addDevice returns 0.
    bus->reset();
    appDir = std::make_unique<AppDirFixture>();
    QVERIFY(appDir->isValid());
}

void tst_Firmware::cleanup()
{
    // Undoes a stall limit set by a test, so it does not carry into the next one.
    uploadengine::setStallLimitForTests(0);
    firmwarePage.close();
    appDir.reset();
    for (const QString &path : qAsConst(rootFiles))
        QFile::remove(path);
    rootFiles.clear();
    // Any QDialog still visible once the window closed fails the test, named by its title.
    const auto tops = QApplication::topLevelWidgets();
    for (QWidget *w : tops)
        QVERIFY2(!(w->isVisible() && qobject_cast<QDialog *>(w)),
                 qPrintable(QStringLiteral("dialog left open: ") + w->windowTitle()));
}

// A new file whose absolute path is exactly pathLength characters long; only "/" is that short.
QString tst_Firmware::rootFile(int pathLength)
{
    // NewOnly refuses an existing name, so a taken name costs one of 1000 attempts and an empty
    // path comes back if all fail; pathLength 5 gives / and four random lowercase letters.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        QString path = QStringLiteral("/");
        while (path.size() < pathLength)
            path += QChar('a' + QRandomGenerator::global()->bounded(26));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            file.write("fw");
            rootFiles << path;
            return path;
        }
    }
    return QString();
}

// Makes the firmware page current through a real page change, which refreshes the list.
void tst_Firmware::showFirmwarePage()
{
    // Logs cleared after the page shows, so the listing's opens and control requests are not
    // counted as upload traffic.
    firmwarePage.show();
    bus->clearLogs();
}

// What a device saw of interface claims and bulk transfers, without opens and control requests.
QStringList tst_Firmware::traffic(int device) const
{
    // Keeps only event lines beginning with claim, release or bulk and a space.
    return bus->events(device).filter(QRegularExpression(QStringLiteral("^(claim|release|bulk) ")));
}

void tst_Firmware::verifyNothingSent()
{
    // Devices 0 and 1 cover every test here; none adds more than two.
    QVERIFY(bus->bulkTransfers().isEmpty());
    for (int device = 0; device < 2; ++device)
        QCOMPARE(traffic(device), QStringList());
}

// --- uploads ---------------------------------------------------------------------------------

void tst_Firmware::upload_data()
{
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<bool>("normalMode");
    QTest::addColumn<QVector<int>>("barValues");
    QTest::addColumn<int>("pieceDelay"); // ms the printer takes for each piece

    // The window's side of an upload; the piece sizes and bar values of other files are the
    // engine's (tst_uploadengine). Each case twice: with a printer that answers at once, and
    // with one that takes its time, while the window handles its events.
    for (const int delay : {0, 60}) {
        const char *const printer = delay ? ", slow printer" : "";
        QTest::addRow("%s%s", "10000 bytes, normal: the worked example", printer)
            << 10000 << true << QVector<int>{0, 40, 81, 100} << delay;
        QTest::addRow("%s%s", "empty file, ROOT: nothing to send, still done", printer)
            << 0 << false << QVector<int>{0, 100} << delay;
    }
}

void tst_Firmware::upload()
{
    QFETCH(int, fileSize);
    QFETCH(bool, normalMode);
    QFETCH(QVector<int>, barValues);
    QFETCH(int, pieceDelay);

    const QByteArray file = firmwareFile(fileSize);
    const QString path = appDir->writeFile(QStringLiteral("printer-firmware.bin"), file);
    QCOMPARE(bus->addDevice(VirtualDevice{}), 0);
    bus->setBulkDelay(0, pieceDelay);
    CALL(firmwarePage.open());
    CALL(showFirmwarePage());
    QCOMPARE(usb()->currentPrinter, 0);
    CALL(firmwarePage.choose(path));
    firmwarePage.selectMode(normalMode);

    // Watches the bar and the dialogs from before the click; the checks after it read what it
    // recorded.
    WatchedUpload run(bar());
    // The checks run straight after this, so the upload and its closing box are over by the time
    // click() returns.
    ui()->doFWUpdate->click();

    CALL(verifyOneBox(run, sentTitle, sentText, QMessageBox::Information));

    QCOMPARE(run.watch.values, barValues);
    QCOMPARE(run.atBox.value, 100);
    QVERIFY(run.atBox.shown);
    // From the second value on, each must have been painted, in order, before the box; the
    // starting 0 is not required.
    QVERIFY2(inOrder(barValues.mid(1), run.atBox.painted),
             "each new value must be painted before the upload ends");
    QVERIFY(bar()->isHidden());

    const QByteArray expected = uploadbytes::expected(normalMode, file);
    QByteArray received;
    for (const BulkTransfer &t : bus->bulkTransfers(0)) {
        // Every piece goes to bulk OUT endpoint 1.
        QCOMPARE(t.endpoint, quint8(0x01));
        received += t.data;
    }
    QVERIFY(received == expected);
    // Claims, releases and bulk lengths together must be exactly those of the expected byte
    // count's pieces.
    QCOMPARE(traffic(0), trafficFor(uploadbytes::pieceLengths(expected.size())));
}

// --- failures --------------------------------------------------------------------------------

void tst_Firmware::failedPiece_data()
{
    // With T = 10024, a stall on the third piece leaves the bar at 4096 x 100 / 10024 = 40; a
    // second piece never taken leaves it at 0.
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("nth");
    QTest::addColumn<QVector<int>>("barValues");

    // A 10000-byte file in normal mode: T = 10024, pieces 4096, 4096, 1832. What each fault
    // sends and returns is the engine's (tst_uploadengine); here, what the operator sees.
    QTest::newRow("stall on the third piece: bar left at 4096/T")
        << Fault::Stall << 3 << QVector<int>{0, 40};
    // A printer that takes nothing for the (shortened) stall limit fails like any other.
    QTest::newRow("printer takes nothing of the second piece: the bar stays at 0")
        << Fault::NeverCompletes << 2 << QVector<int>{0};
}

void tst_Firmware::failedPiece()
{
    QFETCH(Fault, fault);
    QFETCH(int, nth);
    QFETCH(QVector<int>, barValues);

    // The NeverCompletes row is ended by this limit, here 1000 ms.
    uploadengine::setStallLimitForTests(1000);
    QCOMPARE(bus->addDevice(VirtualDevice{}), 0);
    CALL(firmwarePage.open());
    CALL(showFirmwarePage());
    CALL(firmwarePage.choose(appDir->writeFile(QStringLiteral("fw.bin"), firmwareFile(10000))));
    // No selectMode call: the rows' T assumes normal mode, so the default must be the stdFWUpdate
    // button.
    QVERIFY(ui()->stdFWUpdate->isChecked());
    // Counted from here: the nth bulk transfer of device 0 gets the fault.
    bus->injectFault(0, nth, fault);

    WatchedUpload run(bar());
    ui()->doFWUpdate->click();

    CALL(verifyOneBox(run, errorTitle, sendFailedText, QMessageBox::Warning));
    QCOMPARE(run.watch.values, barValues);
    // On failure the bar stays shown, at the last value it took.
    QVERIFY(!bar()->isHidden());
    QCOMPARE(bar()->value(), barValues.last());
    // Nothing after the piece that failed.
    QCOMPARE(bus->bulkTransfers(0).size(), nth);
}

// Three ways to have no printer to send to; in each the click must show nothing, move no bar and
// send nothing.
void tst_Firmware::noPrinterSelected_data()
{
    QTest::addColumn<int>("printers");
    QTest::addColumn<bool>("clearSelection");
    QTest::addColumn<bool>("dropUsb");

    QTest::newRow("no printer attached: empty list") << 0 << false << false;
    QTest::newRow("the list lost its current row") << 1 << true << false;
    QTest::newRow("no USB link") << 1 << false << true;
}

void tst_Firmware::noPrinterSelected()
{
    QFETCH(int, printers);
    QFETCH(bool, clearSelection);
    QFETCH(bool, dropUsb);

    for (int i = 0; i < printers; ++i)
        bus->addDevice(VirtualDevice{});
    CALL(firmwarePage.open());
    CALL(showFirmwarePage());
    QCOMPARE(ui()->printerList->count(), printers);
    CALL(firmwarePage.choose(appDir->writeFile(QStringLiteral("fw.mot"), firmwareFile(100))));
    if (clearSelection) {
        // Row -1 must also clear the Usb selection, as the next line checks.
        ui()->printerList->setCurrentRow(-1);
        QCOMPARE(usb()->currentPrinter, -1);
    }
    if (dropUsb) {
        // Deletes the window's Usb object and clears the slot, so the window has no USB link
        // rather than a deleted one.
        delete WidgetInspector::usbSlot(*window());
        WidgetInspector::usbSlot(*window()) = nullptr;
    } else if (printers == 0) {
        QCOMPARE(usb()->currentPrinter, -1);
    }

    const bool barWasHidden = bar()->isHidden();
    BarWatch watch(bar());
    DialogDriver driver;
    // Queued in case any dialog appears; the test then checks that none did.
    driver.then(DialogDriver::cancel());
    ui()->doFWUpdate->click();

    QVERIFY(driver.seen().isEmpty());
    QVERIFY(watch.values.isEmpty());
    // The bar's visibility is left as it was, not shown for an upload that never starts.
    QCOMPARE(bar()->isHidden(), barWasHidden);
    CALL(verifyNothingSent());
}

void tst_Firmware::unopenableFile_data()
{
    QTest::addColumn<Unopenable>("how");
    QTest::newRow("never chosen") << Unopenable::NeverChosen;
    QTest::newRow("removed after choosing") << Unopenable::Removed;
    QTest::newRow("a directory") << Unopenable::Directory;
    QTest::newRow("a named pipe") << Unopenable::Pipe;
    QTest::newRow("a link to a named pipe") << Unopenable::LinkToPipe;
    QTest::newRow("a link to /dev/zero") << Unopenable::LinkToDevZero;
    QTest::newRow("a /proc file") << Unopenable::Proc;
    QTest::newRow("a link to a /proc file") << Unopenable::LinkToProc;
}

void tst_Firmware::unopenableFile()
{
    QFETCH(Unopenable, how);

    bus->addDevice(VirtualDevice{});
    CALL(firmwarePage.open());
    CALL(showFirmwarePage());
    const QString path = appDir->filePath(QStringLiteral("fw.mot"));
    const QString pipe = appDir->filePath(QStringLiteral("pipe"));
    // Each case leaves fw.mot, or the field, naming something the upload cannot read as firmware;
    // NeverChosen leaves the field as the page opened.
    switch (how) {
    case Unopenable::NeverChosen:
        break;
    case Unopenable::Removed:
        CALL(firmwarePage.choose(appDir->writeFile(QStringLiteral("fw.mot"), firmwareFile(100))));
        QVERIFY(QFile::remove(path));
        break;
    case Unopenable::Directory:
        // The field names a directory directly, without the dialog.
        firmwarePage.setFile(appDir->path());
        break;
    case Unopenable::Proc:
        firmwarePage.setFile(QStringLiteral("/proc/self/status"));
        break;
    case Unopenable::Pipe:
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        // Made under another name and renamed onto fw.mot, so the chosen path is the pipe itself.
        QCOMPARE(QFile::rename(pipe, path), true);
        CALL(firmwarePage.choose(path));
        break;
    case Unopenable::LinkToPipe:
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QVERIFY(QFile::link(pipe, path));
        CALL(firmwarePage.choose(path));
        break;
    case Unopenable::LinkToDevZero:
        // Reading /dev/zero to its end never finishes.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        CALL(firmwarePage.choose(path));
        break;
    case Unopenable::LinkToProc:
        QVERIFY(QFile::link(QStringLiteral("/proc/self/status"), path));
        CALL(firmwarePage.choose(path));
        break;
    }

    // An open that blocks on the pipe is released after a while, so that the test fails
    // instead of hanging.
    PipeRescuer rescuer(appDir->filePath(QStringLiteral("fw.mot")), 3000);
    WatchedUpload run(bar());
    QElapsedTimer clock;
    clock.start();
    ui()->doFWUpdate->click();
    // Timed up to the click's return, the box closed by the driver included.
    const qint64 elapsed = clock.elapsed();
    // Stopped right away, so a passing run never opens the pipe.
    rescuer.stop();

    // The operator is told, instead of a bar that stays at 0.
    CALL(verifyOneBox(run, errorTitle,
                      how == Unopenable::NeverChosen ? texts::noFirmwareText
                                                     : texts::unopenableFirmwareText,
                      QMessageBox::Warning));
    // Well before the rescuer opens the pipe, the box included.
    QVERIFY2(elapsed < 2000, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
    // 0 is the only value the bar took.
    QCOMPARE(run.watch.values, QVector<int>{0});
    QVERIFY(bar()->isHidden());
    CALL(verifyNothingSent());
}

void tst_Firmware::tooLarge_data()
{
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<bool>("normalMode");

    // 2 GiB is 2^31 bytes; in normal mode the 24-byte header adds to the file size.
    const qint64 twoGiB = qint64(1) << 31;
    QTest::newRow("2 GiB, normal") << twoGiB << true;
    QTest::newRow("2 GiB, ROOT") << twoGiB << false;
    QTest::newRow("2 GiB - 24, normal: the header makes 2^31") << twoGiB - 24 << true;
    QTest::newRow("2 GiB - 25, normal: 2^31 - 1 bytes, more than one array holds")
        << twoGiB - 25 << true;
    // 2^32 + 100 kept to its low 32 bits reads as 100.
    QTest::newRow("4 GiB + 100, ROOT: a size that wraps to a small int")
        << (qint64(1) << 32) + 100 << false;
}

void tst_Firmware::tooLarge()
{
    QFETCH(qint64, fileSize);
    QFETCH(bool, normalMode);

    // Sparse: costs no disk space, and reading it would cost gigabytes of memory.
    const QString path = appDir->filePath(QStringLiteral("huge.mot"));
    {
        QFile huge(path);
        QVERIFY(huge.open(QIODevice::WriteOnly));
        QVERIFY(huge.resize(fileSize));
    }
    bus->addDevice(VirtualDevice{});
    CALL(firmwarePage.open());
    CALL(showFirmwarePage());
    CALL(firmwarePage.choose(path));
    firmwarePage.selectMode(normalMode);

    // Read just before the click, so the check below measures the upload's own growth.
    const long peakBefore = peakResidentKiB();
    WatchedUpload run(bar());
    ui()->doFWUpdate->click();

    CALL(verifyOneBox(run, errorTitle, tooLargeText, QMessageBox::Warning));
    QCOMPARE(run.watch.values, QVector<int>{0});
    QVERIFY(bar()->isHidden());
    CALL(verifyNothingSent());
    // 256 x 1024 KiB is 256 MiB, far below the gigabytes the file holds.
    QVERIFY2(peakResidentKiB() - peakBefore < 256 * 1024, "the file must not be read");
}

void tst_Firmware::damagedFile_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("normalMode");
    QTest::addColumn<QString>("text");

    const QList<QByteArray> intact = sRecordLines();
    QList<QByteArray> changed = intact;
    changed[299][40] = changed[299][40] == '7' ? '8' : '7';
    QTest::newRow("a changed digit on line 300, normal mode")
        << QStringLiteral("fw.mot") << joined(changed) << true
        << QStringLiteral("固件文件已损坏(第300行: 校验和错误), 未发送任何数据!");
    QTest::newRow("cut short after line 400, ROOT mode")
        << QStringLiteral("fw.MOT") << joined(intact.mid(0, 400), "\r\n") << false
        << QStringLiteral("固件文件已损坏(第401行: 缺少结束记录), 未发送任何数据!");
    QTest::newRow("cut short within line 401, ROOT mode")
        << QStringLiteral("fw.s37") << joined(intact.mid(0, 400)) + intact.at(400).left(30) << false
        << damagedText.arg(401).arg(QStringLiteral("字节数与行长度不符"));
    QTest::newRow("two files joined, normal mode")
        << QStringLiteral("fw.srec") << joined(intact) + joined(intact) << true
        << damagedText.arg(629).arg(QStringLiteral("结束记录后有多余内容"));
    QTest::newRow("an HTML error page saved as .mot, normal mode")
        << QStringLiteral("fw.mot") << QByteArray("<html><body>404 Not Found</body></html>\n")
        << true << QStringLiteral("固件文件已损坏(第1行: 不是S记录), 未发送任何数据!");
    // The name does not decide: S-record text under a plain name is still checked.
    QTest::newRow("S-record text under another name, damaged, ROOT mode")
        << QStringLiteral("firmware") << joined(changed) << false
        << damagedText.arg(300).arg(QStringLiteral("校验和错误"));
}

// A damaged file: one box that names the line, nothing sent, not even a claim; bar hidden.
void tst_Firmware::damagedFile()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, normalMode);
    QFETCH(QString, text);

    CALL(prepareUpload(fileName, bytes, normalMode));

    WatchedUpload run(bar());
    ui()->doFWUpdate->click();

    CALL(verifyOneBox(run, errorTitle, text, QMessageBox::Warning));
    QCOMPARE(run.watch.values, QVector<int>{0});
    QVERIFY(bar()->isHidden());
    CALL(verifyNothingSent());
}

void tst_Firmware::sentUnchanged_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("normalMode");

    const QList<QByteArray> intact = sRecordLines();
    QTest::newRow("intact S-record firmware, normal mode")
        << QStringLiteral("fw.mot") << joined(intact) << true;
    // A Ctrl-Z after the last CR LF.
    QTest::newRow("intact S-record firmware with CRLF and Ctrl-Z, ROOT mode")
        << QStringLiteral("FW.S37") << joined(intact, "\r\n") + '\x1A' << false;
    QTest::newRow("intact S-record text under another name")
        << QStringLiteral("fw.bin") << joined(intact) << true;
    // S0 followed by binary bytes, not a text record: sent as it is.
    QTest::newRow("a binary beginning with S0, not named as S-record text")
        << QStringLiteral("fw.bin") << "S0" + firmwareFile(10000) << true;
    // A first line that looks like an S0 record, then binary.
    QTest::newRow("a binary beginning with a line of hex digits after S0")
        << QStringLiteral("image") << "S0FF00\n" + firmwareFile(10000) << false;
}

// Intact S-record text and any other file go to the printer byte for byte.
void tst_Firmware::sentUnchanged()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, normalMode);

    CALL(prepareUpload(fileName, bytes, normalMode));

    WatchedUpload run(bar());
    ui()->doFWUpdate->click();

    CALL(verifyOneBox(run, sentTitle, sentText, QMessageBox::Information));
    QVERIFY(bar()->isHidden());
    // The header's length field is the file size plus 16, little-endian; for 10000 bytes that is
    // 10016 = 0x2720, bytes 20 27 00 00.
    QByteArray lengthField(4, '\0');
    qToLittleEndian(quint32(bytes.size() + 16), lengthField.data());
    const QByteArray expected =
        (normalMode ? uploadbytes::headerWithLengthField(lengthField) : QByteArray()) + bytes;
    QByteArray received;
    QVector<int> lengths;
    for (const BulkTransfer &t : bus->bulkTransfers(0)) {
        received += t.data;
        lengths << t.length;
    }
    // Pieces of 4096 bytes with a shorter last one: ceil(size / 4096) transfers.
    QCOMPARE(lengths.size(), (expected.size() + 4095) / 4096);
    QCOMPARE(received.size(), expected.size());
    QVERIFY(received == expected);
}

// --- a printer that takes its time ----------------------------------------------------------

// One printer, the firmware page, `bytes` chosen as `fileName`, and the mode.
void tst_Firmware::prepareUpload(const QString &fileName, const QByteArray &bytes, bool normalMode)
{
    QCOMPARE(bus->addDevice(VirtualDevice{}), 0);
    CALL(firmwarePage.open());
    CALL(showFirmwarePage());
    CALL(firmwarePage.choose(appDir->writeFile(fileName, bytes)));
    firmwarePage.selectMode(normalMode);
}

void tst_Firmware::prepareSlowUpload()
{
    QCOMPARE(bus->addDevice(VirtualDevice{}), 0);
    // At 150 ms a piece, timers set for half a piece (75 ms) fire while the upload runs.
    bus->setBulkDelay(0, kSlowPieceMs);
    CALL(firmwarePage.open());
    CALL(showFirmwarePage());
    CALL(firmwarePage.choose(appDir->writeFile(QStringLiteral("fw.bin"), firmwareFile(10000))));
    QVERIFY(ui()->stdFWUpdate->isChecked());
    // Nothing of the set-up may still wait to be painted or delivered.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void tst_Firmware::verifyWorkedExampleSent(const WatchedUpload &run)
{
    CALL(verifyOneBox(run, sentTitle, sentText, QMessageBox::Information));
    QCOMPARE(run.watch.values, kWorkedBarValues);
    QCOMPARE(run.atBox.value, 100);
    QVERIFY(run.atBox.shown);
    QVERIFY(bar()->isHidden());
    QCOMPARE(traffic(0), trafficFor(kWorkedPieces));
    QByteArray received;
    for (const BulkTransfer &t : bus->bulkTransfers(0))
        received += t.data;
    // The length field 20 27 00 00 is 0x2720 = 10016, the 10000 bytes plus 16.
    QVERIFY(received
            == uploadbytes::headerWithLengthField(QByteArray("\x20\x27\x00\x00", 4))
                + firmwareFile(10000));
}

void tst_Firmware::windowRepaintsDuringUpload()
{
    CALL(prepareSlowUpload());
    // Beside the bar, so that the bar's own repaints do not paint it.
    QWidget *button = ui()->enumPrintersButton;
    // Each paint of the button is stamped with the number of pieces sent by then.
    PaintStamps paints(button, [this] { return piecesSent(); });
    QTimer uncover; // as if another window kept moving across it
    // update() only schedules a paint, which happens only if events are handled during the upload.
    connect(&uncover, &QTimer::timeout, button, [button] { button->update(); });
    uncover.start(20);

    WatchedUpload run(bar());
    ui()->doFWUpdate->click();
    uncover.stop();

    CALL(verifyWorkedExampleSent(run));
    // Painted while pieces were still to go, not only once the closing box ran its loop.
    QStringList stamps;
    for (int sent : qAsConst(paints.stamps))
        stamps << QString::number(sent);
    // A stamp of 1 or 2 is a paint between the first and the last of the three pieces.
    const bool duringUpload =
        std::any_of(paints.stamps.cbegin(), paints.stamps.cend(),
                    [](int sent) { return sent > 0 && sent < kWorkedPieces.size(); });
    QVERIFY2(duringUpload,
             qPrintable(QStringLiteral("painted after pieces: ") + stamps.join(QLatin1Char(','))));
}

// A printer that stops taking data in the middle of a piece: the window goes on handling its
// timers (and repaints) throughout, and the stall ends in the failure box.
void tst_Firmware::stalledPrinterNeverFreezesTheWindow()
{
    // The ticker runs every 20 ms: over at least 1500 ms at least 1500 / 20 / 3 = 25 ticks must
    // arrive, with no gap above 250 ms.
    constexpr int kStallMs = 1500;
    uploadengine::setStallLimitForTests(kStallMs);
    QCOMPARE(bus->addDevice(VirtualDevice{}), 0);
    CALL(firmwarePage.open());
    CALL(showFirmwarePage());
    CALL(firmwarePage.choose(appDir->writeFile(QStringLiteral("fw.bin"), firmwareFile(10000))));
    // The second bulk transfer never completes; the stall limit ends it.
    bus->injectFault(0, 2, Fault::NeverCompletes);
    // Pending set-up events handled first, so they do not count toward the longest gap.
    QCoreApplication::processEvents();

    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
        longestGap = qMax(longestGap, sinceTick.restart());
        ++ticks;
    });
    WatchedUpload run(bar());
    QElapsedTimer clock;
    clock.start();
    ticker.start(20);
    sinceTick.start();
    ui()->doFWUpdate->click();
    ticker.stop();
    const qint64 elapsed = clock.elapsed();

    CALL(verifyOneBox(run, errorTitle, sendFailedText, QMessageBox::Warning));
    // Not earlier than the limit: the stall is what ended the upload.
    QVERIFY2(elapsed >= kStallMs, qPrintable(QString::number(elapsed)));
    QVERIFY2(ticks >= kStallMs / 20 / 3, qPrintable(QString::number(ticks)));
    QVERIFY2(longestGap <= 250, qPrintable(QStringLiteral("%1 ms without events").arg(longestGap)));
}

// Another upload (another process, account or TMPDIR: the lock is the printer's) holds the
// printer: refused before the first byte, and said so.
void tst_Firmware::printerTakenByAnotherUpload()
{
    QCOMPARE(bus->addDevice(VirtualDevice{}), 0);
    CALL(firmwarePage.open());
    CALL(showFirmwarePage());
    CALL(firmwarePage.choose(appDir->writeFile(QStringLiteral("fw.bin"), firmwareFile(10000))));
    // Taken on the printer's own handle as listed by this window, as another upload would hold it.
    PrinterLock other;
    QVERIFY(other.acquire(usb()->openedDevices().at(0).handle));

    {
        WatchedUpload run(bar());
        ui()->doFWUpdate->click();
        CALL(verifyOneBox(run, errorTitle, texts::printerBusyText, QMessageBox::Warning));
        // Refused before the bar shows or any byte leaves.
        QVERIFY(bar()->isHidden());
        CALL(verifyNothingSent());
    }

    // Once the other upload has ended, the printer takes this one.
    other.release();
    WatchedUpload again(bar());
    ui()->doFWUpdate->click();
    CALL(verifyOneBox(again, sentTitle, sentText, QMessageBox::Information));
    // The three pieces of 10024 bytes.
    QCOMPARE(bus->bulkTransfers(0).size(), 3);
}

// A selection that names no listed printer sends nothing and fails as a send to it does.
void tst_Firmware::selectionPastTheList()
{
    QCOMPARE(bus->addDevice(VirtualDevice{}), 0);
    CALL(firmwarePage.open());
    CALL(showFirmwarePage());
    CALL(firmwarePage.choose(appDir->writeFile(QStringLiteral("fw.bin"), firmwareFile(100))));
    // Row 1 while only one printer is listed.
    usb()->currentPrinter = 1;

    WatchedUpload run(bar());
    ui()->doFWUpdate->click();
    CALL(verifyOneBox(run, errorTitle, sendFailedText, QMessageBox::Warning));
    // Unlike the refusals before sending, this failure leaves the bar shown.
    QVERIFY(!bar()->isHidden());
    CALL(verifyNothingSent());
}

void tst_Firmware::closeWaitsForTheUploadsEnd_data()
{
    QTest::addColumn<CloseRoute>("route");
    QTest::newRow("close() called by a timer") << CloseRoute::Program;
    QTest::newRow("close event from the window system") << CloseRoute::WindowSystem;
}

void tst_Firmware::closeWaitsForTheUploadsEnd()
{
    QFETCH(CloseRoute, route);
    CALL(prepareSlowUpload());

    int sentAtRequest = -1;
    // Fires 75 ms in, halfway through a piece, with the window as context, and notes how many
    // pieces had gone.
    QTimer::singleShot(kSlowPieceMs / 2, window(), [&] {
        sentAtRequest = piecesSent();
        // Program: close() on the widget; window system: a QCloseEvent posted to its QWindow, as a
        // close from the window manager arrives.
        if (route == CloseRoute::Program)
            window()->close();
        else
            QCoreApplication::postEvent(window()->windowHandle(), new QCloseEvent);
    });

    // Given the window too, so it records whether the window was still shown when the box came.
    WatchedUpload run(bar(), window());
    ui()->doFWUpdate->click();

    // The request must have come mid-upload: after the first piece and before the third.
    QVERIFY2(sentAtRequest > 0 && sentAtRequest < kWorkedPieces.size(),
             qPrintable(QStringLiteral("the request came after %1 pieces").arg(sentAtRequest)));
    CALL(verifyWorkedExampleSent(run));
    QVERIFY2(run.windowShownAtBox, "the window closed before the closing box");
    // The close held back during the upload must still happen after the box.
    QVERIFY2(!window()->isVisible(), "the held close request was lost");
}

void tst_Firmware::closeWaitsForTheWarningOfAFailedUpload()
{
    CALL(prepareSlowUpload());
    bus->injectFault(0, 3, Fault::Stall);
    int sentAtRequest = -1;
    QTimer::singleShot(kSlowPieceMs / 2, window(), [&] {
        sentAtRequest = piecesSent();
        window()->close();
    });

    WatchedUpload run(bar(), window());
    ui()->doFWUpdate->click();

    QVERIFY2(sentAtRequest > 0 && sentAtRequest < kWorkedPieces.size(),
             qPrintable(QStringLiteral("the request came after %1 pieces").arg(sentAtRequest)));
    CALL(verifyOneBox(run, errorTitle, sendFailedText, QMessageBox::Warning));
    QCOMPARE(run.watch.values, (QVector<int>{0, 40}));
    // The third piece, 1832 bytes, stalls; its claim is still released.
    const QStringList stalled{QStringLiteral("claim 0"), QStringLiteral("bulk 01 1832 stall"),
                              QStringLiteral("release 0")};
    // Two whole pieces, then the stalled one, and nothing after it.
    QCOMPARE(traffic(0), trafficFor({4096, 4096}) + stalled);
    QVERIFY2(run.windowShownAtBox, "the window closed before the warning");
    QVERIFY2(!window()->isVisible(), "the held close request was lost");
}

void tst_Firmware::inputDuringUploadStartsNothing_data()
{
    QTest::addColumn<Input>("input");
    QTest::newRow("posted click on the enumerate button") << Input::ClickEnumerate;
    QTest::newRow("posted click on the upgrade button") << Input::ClickUpgrade;
    QTest::newRow("posted Ctrl+Tab to the pages") << Input::CtrlTab;
    QTest::newRow("window-system click on the About tab") << Input::WindowSystemClickOnAboutTab;
    QTest::newRow("enumerate button pressed by assistive technology") << Input::PressEnumerate;
    QTest::newRow("upgrade button pressed by assistive technology") << Input::PressUpgrade;
}

void tst_Firmware::inputDuringUploadStartsNothing()
{
    QFETCH(Input, input);
    CALL(prepareSlowUpload());
    QTabWidget *tabs = ui()->tabWidget;

    int sentAtInput = -1;
    // 75 ms in, the input is posted or performed while the upload runs.
    QTimer::singleShot(kSlowPieceMs / 2, window(), [&] {
        sentAtInput = piecesSent();
        switch (input) {
        case Input::ClickEnumerate:
            postClick(ui()->enumPrintersButton, ui()->enumPrintersButton->rect().center());
            break;
        case Input::ClickUpgrade:
            postClick(ui()->doFWUpdate, ui()->doFWUpdate->rect().center());
            break;
        case Input::CtrlTab:
            for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
                QCoreApplication::postEvent(tabs,
                                            new QKeyEvent(type, Qt::Key_Tab, Qt::ControlModifier));
            break;
        case Input::WindowSystemClickOnAboutTab: {
            // The About tab's centre in window coordinates; a click on the QWindow travels the
            // window system's path through Qt.
            QTabBar *bar = tabs->tabBar();
            const QPoint at =
                bar->mapTo(window(), bar->tabRect(tabs->indexOf(ui()->tab4)).center());
            QTest::mouseClick(window()->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
            break;
        }
        case Input::PressEnumerate:
            ui()->enumPrintersButton->click();
            break;
        case Input::PressUpgrade:
            ui()->doFWUpdate->click();
            break;
        }
    });

    WatchedUpload run(bar());
    ui()->doFWUpdate->click();
    QTest::qWait(50); // whatever the input left behind would run now

    QVERIFY2(sentAtInput > 0 && sentAtInput < kWorkedPieces.size(),
             qPrintable(QStringLiteral("the input came after %1 pieces").arg(sentAtInput)));
    CALL(verifyWorkedExampleSent(run));
    // The page stays on the firmware tab.
    QCOMPARE(tabs->currentWidget(), ui()->tab3);
    // No listing (it would ask every printer for its device ID) and no second upload.
    QCOMPARE(bus->events().filter(QRegularExpression(QStringLiteral(" control"))), QStringList());
    // Only the three pieces of the first upload, across all devices.
    QCOMPARE(bus->bulkTransfers().size(), kWorkedPieces.size());
    // The selection is the one the upload started with.
    QCOMPARE(ui()->printerList->currentRow(), 0);
}

// --- the printer list ------------------------------------------------------------------------

void tst_Firmware::twoPrinters()
{
    VirtualDevice beta;
    beta.vendorId = 0x08BD;
    beta.productId = 0x0003;
    // The first two bytes give the ID's length, 0x0012 = 18, big-endian and counting themselves: 2
    // + 16 characters.
    beta.deviceId = QByteArray("\x00\x12"
                               "MFG:Beta;MDL:Z9;",
                               18);
    const int acmeDevice = bus->addDevice(VirtualDevice{});
    const int betaDevice = bus->addDevice(beta);
    CALL(firmwarePage.open());
    CALL(showFirmwarePage());

    QListWidget *list = ui()->printerList;
    QStringList rows;
    for (int i = 0; i < list->count(); ++i)
        rows << list->item(i)->text();
    // Rows in the window's own order, which must match the Usb's names.
    QCOMPARE(rows, QStringList(usb()->printerNames));
    QStringList sorted = rows;
    // Sorted first, so the bus's enumeration order does not matter; names read as manufacturer and
    // model, then vendor and product ids in hex without leading zeros, e.g. 0x08BD and 0x0003 give
    // 8bd:3.
    sorted.sort();
    QCOMPARE(sorted,
             (QStringList{QStringLiteral("ACME CP500_2867:12"), QStringLiteral("Beta Z9_8bd:3")}));
    QCOMPARE(list->currentRow(), 0);
    QCOMPARE(usb()->currentPrinter, 0);

    CALL(firmwarePage.choose(appDir->writeFile(QStringLiteral("fw.bin"), firmwareFile(100))));
    // ROOT mode: the 100 bytes go as one transfer with no header.
    ui()->nonStdFWUpdate->click();
    // Each row in turn: the upload goes to that row's printer only.
    for (int row : {1, 0}) {
        list->setCurrentRow(row);
        QCOMPARE(usb()->currentPrinter, row);
        // Which printer a row names is read from its text.
        const bool toBeta = rows.at(row).startsWith(QLatin1String("Beta"));
        const int target = toBeta ? betaDevice : acmeDevice;
        const int other = toBeta ? acmeDevice : betaDevice;
        bus->clearLogs();
        DialogDriver driver;
        // Accepts the sent box; the cancel covers a second dialog, which must not appear.
        driver.then(DialogDriver::accept()).then(DialogDriver::cancel());
        ui()->doFWUpdate->click();
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.seen().at(0).title, sentTitle);
        QCOMPARE(bus->bulkTransfers(target).size(), 1);
        QCOMPARE(bus->bulkTransfers(target).at(0).length, 100);
        QVERIFY(bus->bulkTransfers(other).isEmpty());
        QCOMPARE(traffic(other), QStringList());
    }

    // The button enumerates afresh: a printer that has gone leaves the list, and the selection
    // with it when it was the chosen one (no upload may go to the other printer unasked).
    list->setCurrentRow(rows.at(0).startsWith(QLatin1String("Beta")) ? 0 : 1);
    // Beta is the selected row when it is unplugged.
    bus->unplug(betaDevice);
    ui()->enumPrintersButton->click();
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(), QStringLiteral("ACME CP500_2867:12"));
    // The selection is dropped, not moved to ACME.
    QCOMPARE(list->currentRow(), -1);
    QCOMPARE(usb()->currentPrinter, -1);
}

void tst_Firmware::pageChange_data()
{
    QTest::addColumn<int>("page"); // 1 to 4: tab1 ... tab4
    QTest::addColumn<bool>("refreshes");

    QTest::newRow("firmware page: list rebuilt, bar hidden") << 3 << true;
    QTest::newRow("About page: list rebuilt, bar hidden") << 4 << true;
    QTest::newRow("print area page: nothing changes") << 1 << false;
    QTest::newRow("erase area page: nothing changes") << 2 << false;
}

void tst_Firmware::pageChange()
{
    QFETCH(int, page);
    QFETCH(bool, refreshes);

    bus->addDevice(VirtualDevice{});
    CALL(firmwarePage.open());
    QWidget *pages[] = {ui()->tab1, ui()->tab2, ui()->tab3, ui()->tab4};
    QTabWidget *tabs = ui()->tabWidget;
    QCOMPARE(tabs->count(), 4);
    // Starts on another tab, so the change below is a real page change even for page 1.
    tabs->setCurrentWidget(page == 1 ? ui()->tab2 : ui()->tab1);

    QListWidget *list = ui()->printerList;
    // Stale list, selection 5 and a bar at 37, so a refresh shows in each of them.
    list->clear();
    list->addItem(QStringLiteral("stale entry"));
    usb()->currentPrinter = 5;
    bar()->setValue(37);
    bar()->show();
    const QSize tabSize = tabs->size();
    bus->clearLogs();

    tabs->setCurrentWidget(pages[page - 1]);

    if (refreshes) {
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->text(), QStringLiteral("ACME CP500_2867:12"));
        QCOMPARE(list->currentRow(), 0);
        QCOMPARE(usb()->currentPrinter, 0);
        QVERIFY(bar()->isHidden());
        // One open of the printer: the listing of the refresh.
        QCOMPARE(bus->opens(0), 1);
    } else {
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->text(), QStringLiteral("stale entry"));
        QCOMPARE(usb()->currentPrinter, 5);
        QVERIFY(!bar()->isHidden());
        QCOMPARE(bar()->value(), 37);
        QCOMPARE(bus->opens(0), 0);
        // The tab widget keeps its size too.
        QCOMPARE(tabs->size(), tabSize);
    }
}

void tst_Firmware::firstVisitEnlargesTabWidget_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("withUsb");
    QTest::addColumn<bool>("acts");

    QTest::newRow("firmware page") << 3 << true << true;
    QTest::newRow("About page") << 4 << true << true;
    QTest::newRow("firmware page without a USB link: nothing at all") << 3 << false << false;
    QTest::newRow("About page without a USB link: list cleared, still enlarged")
        << 4 << false << true;
}

void tst_Firmware::firstVisitEnlargesTabWidget()
{
    QFETCH(int, page);
    QFETCH(bool, withUsb);
    QFETCH(bool, acts);

    // One side of each kind: the start-up halves the tab widget.
    QVERIFY(appDir->writeIni(IniValues().withFlags(1, 0, 0, 1)));
    bus->addDevice(VirtualDevice{});
    CALL(firmwarePage.open());
    QTabWidget *tabs = ui()->tabWidget;
    // 445 x 434 after start-up; the first visit to the firmware or About page brings 450 x 770.
    QCOMPARE(tabs->size(), QSize(445, 434));
    QCOMPARE(tabs->currentWidget(), ui()->tab1);
    if (!withUsb) {
        // Deletes the window's Usb object and clears the slot, as in noPrinterSelected.
        delete WidgetInspector::usbSlot(*window());
        WidgetInspector::usbSlot(*window()) = nullptr;
    }
    ui()->printerList->addItem(QStringLiteral("stale entry"));
    bar()->show();

    QWidget *target = page == 3 ? ui()->tab3 : ui()->tab4;
    tabs->setCurrentWidget(target);

    const QSize expectedSize = acts ? QSize(450, 770) : QSize(445, 434);
    QCOMPARE(tabs->size(), expectedSize);
    QCOMPARE(bar()->isHidden(), acts);
    QStringList rows;
    for (int i = 0; i < ui()->printerList->count(); ++i)
        rows << ui()->printerList->item(i)->text();
    // Without Usb the About page clears the list; with it the list is rebuilt from the bus.
    if (!acts)
        QCOMPARE(rows, QStringList{QStringLiteral("stale entry")});
    else if (withUsb)
        QCOMPARE(rows, QStringList{QStringLiteral("ACME CP500_2867:12")});
    else
        QVERIFY(rows.isEmpty());

    // The size stays on every page afterwards.
    for (QWidget *next : {ui()->tab1, ui()->tab2, target}) {
        // Back on the first, second and target pages, the size holds.
        tabs->setCurrentWidget(next);
        QCOMPARE(tabs->size(), expectedSize);
    }
}

// --- the chosen path -------------------------------------------------------------------------

// Every chosen path shows in the field, even one as short as "/abcd": the field is what is sent.
void tst_Firmware::chosenPath()
{
    // Needs write access to /; an empty path fails the size check.
    const QString path = rootFile(5);
    QCOMPARE(path.size(), 5);
    CALL(firmwarePage.open());
    CALL(showFirmwarePage());
    const QString earlier = QStringLiteral("/earlier/choice.mot");
    // An earlier text, so the checks below show the chosen path replaced it.
    ui()->curPrintFWFile->setText(earlier);

    DialogDriver driver;
    // Chooses `path` in the first dialog; a second dialog would be cancelled.
    driver.then(DialogDriver::chooseFile(path)).then(DialogDriver::cancel());
    ui()->detectbutton->click();

    QCOMPARE(driver.seen().size(), 1);
    const SeenDialog &dialog = driver.seen().at(0);
    QCOMPARE(dialog.className, QStringLiteral("QFileDialog"));
    QCOMPARE(dialog.title, QStringLiteral("选择打印机固件"));
    QCOMPARE(dialog.nameFilters, QStringLiteral("所有(*);;FW(*.mot)"));
    QVERIFY(dialog.hasParent);
    // Both the window's stored path and the field hold the chosen one.
    QCOMPARE(WidgetInspector::fwPath(*window()), path);
    QCOMPARE(ui()->curPrintFWFile->text(), path);
}

void tst_Firmware::cancelledChoice()
{
    bus->addDevice(VirtualDevice{});
    CALL(firmwarePage.open());
    CALL(showFirmwarePage());
    const QString path = appDir->writeFile(QStringLiteral("firmware.mot"), firmwareFile(100));
    CALL(firmwarePage.choose(path));
    QCOMPARE(ui()->curPrintFWFile->text(), path);

    DialogDriver driver;
    driver.then(DialogDriver::cancel()).then(DialogDriver::cancel());
    ui()->detectbutton->click();
    QCOMPARE(driver.seen().size(), 1);
    // The dialog reopens at the previous choice, and cancelling it keeps that choice.
    QCOMPARE(driver.seen().at(0).directory, QDir(appDir->path()).canonicalPath());
    QCOMPARE(driver.seen().at(0).selected, QStringList{path});
    QCOMPARE(WidgetInspector::fwPath(*window()), path);
    QCOMPARE(ui()->curPrintFWFile->text(), path);
}

void tst_Firmware::sentFileIsTheFieldsFile_data()
{
    QTest::addColumn<FileEntry>("entry");
    QTest::addColumn<bool>("typedIsSent");

    // typedIsSent names which of the two files the upload must send: the one the field named last.
    QTest::newRow("typed into the field") << FileEntry::Typed << true;
    QTest::newRow("chosen, then another typed over it") << FileEntry::ChosenThenTyped << true;
    QTest::newRow("typed, then another chosen") << FileEntry::TypedThenChosen << false;
    QTest::newRow("chosen, then the dialog cancelled") << FileEntry::ChosenThenCancelled << false;
}

void tst_Firmware::sentFileIsTheFieldsFile()
{
    QFETCH(FileEntry, entry);
    QFETCH(bool, typedIsSent);

    QCOMPARE(bus->addDevice(VirtualDevice{}), 0);
    CALL(firmwarePage.open());
    CALL(showFirmwarePage());
    const QByteArray chosenBytes = firmwareFile(5000);
    const QByteArray typedBytes = firmwareFile(7000);
    const QString chosen = appDir->writeFile(QStringLiteral("chosen.bin"), chosenBytes);
    const QString typed = appDir->writeFile(QStringLiteral("typed.bin"), typedBytes);
    switch (entry) {
    case FileEntry::Typed:
        firmwarePage.setFile(typed);
        break;
    case FileEntry::ChosenThenTyped:
        CALL(firmwarePage.choose(chosen));
        firmwarePage.setFile(typed);
        break;
    case FileEntry::TypedThenChosen:
        firmwarePage.setFile(typed);
        CALL(firmwarePage.choose(chosen));
        break;
    case FileEntry::ChosenThenCancelled: {
        CALL(firmwarePage.choose(chosen));
        DialogDriver driver;
        driver.then(DialogDriver::cancel());
        ui()->detectbutton->click();
        // No queued answer left: the dialog did open, and was cancelled.
        QCOMPARE(driver.pending(), 0);
        break;
    }
    }
    // ROOT mode, so the received bytes are the file itself with no header.
    firmwarePage.selectMode(false);

    WatchedUpload run(bar());
    ui()->doFWUpdate->click();

    CALL(verifyOneBox(run, sentTitle, sentText, QMessageBox::Information));
    QByteArray received;
    for (const BulkTransfer &t : bus->bulkTransfers(0))
        received += t.data;
    // 5000 and 7000 bytes, so the two files differ in size as well.
    QVERIFY(received == (typedIsSent ? typedBytes : chosenBytes));
}

int main(int argc, char **argv)
{
    // Set before the QApplication exists, so file dialogs are Qt's own QFileDialog widgets, which
    // chosenPath expects by class name.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    tst_Firmware test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_firmware.moc"
