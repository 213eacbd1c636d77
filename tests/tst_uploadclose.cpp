// SPDX-License-Identifier: LGPL-3.0-or-later
// A window manager's close request during an upload, through a real X server: the window
// stays open until the upload and its closing box have ended, then closes.
#include "appdirfixture.h"
#include "firmwarepage.h"
#include "testcall.h"
#include "texts.h"
#include "uploadbytes.h"
#include "virtualprinter.h"
#include "widget.h"
#include "widgetinspector.h"
#include "x11close.h"
#include "xvfbserver.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// When the close request comes.
enum class CloseAt { Pieces, ClosingBox };

constexpr int kPieceMs = 300;

QByteArray display;

} // namespace

Q_DECLARE_METATYPE(CloseAt)

class tst_UploadClose : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void windowManagerCloseWaitsForTheEnd_data();
    void windowManagerCloseWaitsForTheEnd();

private:
    std::unique_ptr<VirtualPrinterBus> bus;
    std::unique_ptr<AppDirFixture> appDir;
    FirmwarePage firmwarePage;
};

void tst_UploadClose::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    bus = std::make_unique<VirtualPrinterBus>(); // before the first libusb context
}

void tst_UploadClose::cleanup()
{
    firmwarePage.close();
    appDir.reset();
}

void tst_UploadClose::windowManagerCloseWaitsForTheEnd_data()
{
    QTest::addColumn<CloseAt>("closeAt");
    QTest::newRow("while the pieces go") << CloseAt::Pieces;
    QTest::newRow("while the closing box is up") << CloseAt::ClosingBox;
}

void tst_UploadClose::windowManagerCloseWaitsForTheEnd()
{
    QFETCH(CloseAt, closeAt);

    bus->reset();
    appDir = std::make_unique<AppDirFixture>();
    QVERIFY(appDir->isValid());
    const QByteArray file = uploadbytes::firmwareFile(20000); // 5 pieces in normal mode
    QCOMPARE(bus->addDevice(VirtualDevice{}), 0);
    bus->setBulkDelay(0, kPieceMs);
    CALL(firmwarePage.open());
    CALL(firmwarePage.show());
    CALL(firmwarePage.choose(appDir->writeFile(QStringLiteral("fw.bin"), file)));
    Widget *window = firmwarePage.window();

    bool sent = false;
    bool shownAtBox = false;
    DialogDriver driver;
    driver.then([&](QWidget *box) {
        shownAtBox = window->isVisible();
        if (closeAt == CloseAt::ClosingBox) {
            sent = closeWindowOf(display, ::getpid(), 5000);
            QTest::qWait(500); // the request reaches the window behind the box
        }
        DialogDriver::accept()(box);
    });
    if (closeAt == CloseAt::Pieces)
        QTimer::singleShot(2 * kPieceMs, window,
                           [&] { sent = closeWindowOf(display, ::getpid(), 5000); });
    window->findChild<QPushButton *>(QStringLiteral("doFWUpdate"))->click();

    QVERIFY(sent);
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().at(0).text, texts::sentText);
    QVERIFY2(shownAtBox, "the window stays open until the upload has ended");
    QByteArray received;
    for (const BulkTransfer &t : bus->bulkTransfers(0))
        received += t.data;
    QVERIFY(received == uploadbytes::expected(true, file));
    QTRY_VERIFY2_WITH_TIMEOUT(!window->isVisible(), "closed once the box has gone", 3000);
}

// The window on an X server of its own; Qt reads the display when the application starts.
int main(int argc, char **argv)
{
    // libxkbcommon-x11 hands strndup a name without a terminating zero, which is legal but
    // trips AddressSanitizer's strict string checks; the options are read at start only.
    QByteArray asan = qgetenv("ASAN_OPTIONS");
    if (asan.contains("strict_string_checks=1")) {
        qputenv("ASAN_OPTIONS", asan.replace("strict_string_checks=1", "strict_string_checks=0"));
        ::execv("/proc/self/exe", argv);
        std::perror("tst_uploadclose: execv");
        return 1;
    }
    if (XvfbServer::program().isEmpty()) {
        std::fputs("tst_uploadclose: Xvfb is needed (scripts/deps.sh test installs it)\n", stderr);
        return 1;
    }
    XvfbServer xvfb;
    display = xvfb.start();
    if (display.isEmpty()) {
        std::fputs("tst_uploadclose: Xvfb did not start\n", stderr);
        return 1;
    }
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");
    QApplication app(argc, argv);
    tst_UploadClose test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_uploadclose.moc"
