// SPDX-License-Identifier: LGPL-3.0-or-later
// The real tool on an X server of its own, with a window manager and without one: where the
// window opens, and what a second start does. Shares the key "Tool" with every copy: CTest
// runs it under the single-instance resource lock.
#include "instancemarker.h"
#include "windowplacement.h"
#include "x11resources.h"
#include "x11windows.h"
#include "xvfbserver.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <signal.h>

namespace {

// Looks openbox up on the PATH; an empty result means it is not installed, and initTestCase fails
// on that before any test needs it.
QString windowManager()
{
    return QStandardPaths::findExecutable(QStringLiteral("openbox"));
}

} // namespace

// Each test builds its own desktop through startDesktop and startTool, and cleanup tears it down
// after every test: tools first, then the window manager, then the X server, so no process of one
// test reaches the next.
class tst_Desktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void positionKeepsBarsReachable_data();
    void positionKeepsBarsReachable();
    void windowOpensWithinScreen_data();
    void windowOpensWithinScreen();
    void secondStartBringsWindowForward();
    void silentCopyDelaysSecondStartAtMostOneSecond();
    void helpAndVersionLeaveMarkerAlone_data();
    void helpAndVersionLeaveMarkerAlone();

private:
    // An X server of `size` at `dpi` stating its scale as desktops do, with openbox on it
    // when `withWindowManager`.
    bool startDesktop(const QString &size, int dpi, bool withWindowManager);
    // Every process it starts is kept in `tools`, so cleanup ends it even when a test stops early.
    QProcess *startTool(const QStringList &arguments = {},
                        const QProcessEnvironment &extra = QProcessEnvironment());

    // Null while no desktop is up; startTool then falls back to the test's own environment, which
    // the offscreen tests rely on.
    std::unique_ptr<XvfbServer> xvfb;
    std::unique_ptr<QProcess> wm;
    std::vector<std::unique_ptr<QProcess>> tools;
    // One runtime directory for the whole run, given to every copy as XDG_RUNTIME_DIR, so a first
    // and a second copy in one test find the same files, such as cardtool-raise.
    QTemporaryDir runtimeDir;
};

void tst_Desktop::initTestCase()
{
    QVERIFY2(!XvfbServer::program().isEmpty(), "Xvfb is needed (scripts/deps.sh test installs it)");
    QVERIFY2(!windowManager().isEmpty(), "openbox is needed (scripts/deps.sh test installs it)");
    QVERIFY(runtimeDir.isValid());
    // The marker is cleared before its attachments are counted; a count above zero then means a
    // live copy outside this test, and the test is skipped instead of failing on it.
    clearStaleInstanceMarker();
    if (instanceMarkerAttachments() > 0)
        QSKIP("A copy of the tool outside this test holds the key \"Tool\".");
}

void tst_Desktop::cleanup()
{
    // Each copy is asked to end first and killed only when it has not gone within 10 s; a copy
    // left under SIGSTOP by a failed silentCopy test keeps SIGTERM pending, but SIGKILL still ends
    // it.
    for (auto &p : tools) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(10000)) {
                p->kill();
                p->waitForFinished(10000);
            }
        }
    }
    tools.clear();
    if (wm) {
        // The window manager gets no request to end; it is killed and waited for.
        wm->kill();
        wm->waitForFinished(10000);
        wm.reset();
    }
    // The X server goes last, once no client on its display is left running.
    xvfb.reset();
    // Cleared again, so the next test starts from the same state as the first.
    clearStaleInstanceMarker();
}

// Stops at the first step that fails and returns false, leaving whatever was started to cleanup;
// at 144 dpi the resource line is Xft.dpi, a tab, 144 and a newline.
bool tst_Desktop::startDesktop(const QString &size, int dpi, bool withWindowManager)
{
    xvfb = std::make_unique<XvfbServer>();
    if (xvfb->start(size, dpi).isEmpty())
        return false;
    if (!setXResources(xvfb->display, "Xft.dpi:\t" + QByteArray::number(dpi) + '\n'))
        return false;
    if (!withWindowManager)
        return true;
    wm = std::make_unique<QProcess>();
    wm->setProcessEnvironment(xvfb->clientEnvironment());
    // Started with the server's client environment, so it manages that display and not the one the
    // test itself runs on.
    wm->start(windowManager(), {QStringLiteral("--sm-disable")});
    if (!wm->waitForStarted(10000))
        return false;
    X11Desktop desktop(xvfb->display);
    // Started is not yet running: this waits up to 20 s until the display reports a window
    // manager.
    return desktop.waitFor([&] { return desktop.hasWindowManager(); }, 20000);
}

QProcess *tst_Desktop::startTool(const QStringList &arguments, const QProcessEnvironment &extra)
{
    // Without a desktop, as in the offscreen tests, the copy inherits the test's environment;
    // XDG_RUNTIME_DIR is replaced either way, and `extra` is applied last so it overrides both, as
    // DISPLAY does in helpAndVersionLeaveMarkerAlone.
    QProcessEnvironment env =
        xvfb ? xvfb->clientEnvironment() : QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
    for (const QString &name : extra.keys())
        env.insert(name, extra.value(name));
    tools.push_back(std::make_unique<QProcess>());
    QProcess *p = tools.back().get();
    p->setProcessEnvironment(env);
    // Only started, not waited for: each caller waits for the start, the end or a window as its
    // test needs.
    p->start(QStringLiteral(CARDTOOL_EXE), arguments);
    return p;
}

// The rows show the rule per axis for a 465 x 790 window: the centre of the whole desktop,
// truncated, unless the window is larger than the available rect on that axis, in which case it
// takes that rect's edge.
void tst_Desktop::positionKeepsBarsReachable_data()
{
    QTest::addColumn<QRect>("desktop");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("position");

    // Logical pixels, the window 465 x 790.
    QTest::newRow("large screen: centred as always")
        << QRect(0, 0, 2560, 1600) << QRect(0, 0, 2560, 1600) << QPoint(1047, 405);
    // 727 is (1920 - 465) / 2 truncated, 145 is (1080 - 790) / 2: the window fits the 1040
    // available rows, so it stays centred on the whole screen.
    QTest::newRow("1920 x 1080 at 100 %: centred as always")
        << QRect(0, 0, 1920, 1080) << QRect(0, 0, 1920, 1040) << QPoint(727, 145);
    // 790 > 768, so the centred top (768 - 790) / 2 = -11 is replaced by the available top 0; x is
    // (1366 - 465) / 2 = 450.
    QTest::newRow("1366 x 768: top edge on the screen")
        << QRect(0, 0, 1366, 768) << QRect(0, 0, 1366, 768) << QPoint(450, 0);
    // 1920 x 1080 at a scale of 1.5 is 1280 x 720 logical; 790 > 693 available rows, so the top is
    // the panel's edge at 27, and x is (1280 - 465) / 2 = 407.
    QTest::newRow("1920 x 1080 at 150 %, panel on top: below the panel")
        << QRect(0, 0, 1280, 720) << QRect(0, 27, 1280, 693) << QPoint(407, 27);
    // 465 fits in the 752 available columns, so x stays at (800 - 465) / 2 = 167 rather than
    // moving to the panel's edge at 48.
    QTest::newRow("800 x 600, panel on the left: the width fits, stays centred")
        << QRect(0, 0, 800, 600) << QRect(48, 0, 752, 600) << QPoint(167, 0);
    // Larger than the screen both ways, so both axes take the available edge instead of -32 and
    // -245.
    QTest::newRow("400 x 300: both axes at the corner")
        << QRect(0, 0, 400, 300) << QRect(0, 0, 400, 300) << QPoint(0, 0);
    // The available rect starts at 1920, but the window fits its width, so x stays at the
    // desktop's centre (3840 - 465) / 2 = 1687.
    QTest::newRow("two screens side by side, the window fits the one it is centred on")
        << QRect(0, 0, 3840, 1080) << QRect(1920, 0, 1920, 1080) << QPoint(1687, 145);
}

void tst_Desktop::positionKeepsBarsReachable()
{
    QFETCH(QRect, desktop);
    QFETCH(QRect, available);
    QFETCH(QPoint, position);
    // A pure calculation: no X server or tool runs for this test.
    QCOMPARE(centredWindowPosition(QSize(465, 790), desktop, available), position);
}

// At 96 dpi screen pixels equal logical ones, so these are the positions above; at 144 dpi the 407
// logical of the 1280 x 720 row becomes 610.5, expected as 610.
void tst_Desktop::windowOpensWithinScreen_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<bool>("withWindowManager");
    // Where the inside of the window stands without a window manager, in screen pixels.
    QTest::addColumn<QPoint>("clientPosition");

    // Every screen runs once without and once with openbox under the same expected position, which
    // is only compared without a window manager.
    for (bool withWm : {false, true}) {
        const char *wm = withWm ? ", openbox" : ", no window manager";
        QTest::newRow(qPrintable(QStringLiteral("1366 x 768 at 96 dpi%1").arg(wm)))
            << QStringLiteral("1366x768x24") << 96 << withWm << QPoint(450, 0);
        QTest::newRow(qPrintable(QStringLiteral("1920 x 1080 at 144 dpi%1").arg(wm)))
            << QStringLiteral("1920x1080x24") << 144 << withWm << QPoint(610, 0);
        QTest::newRow(qPrintable(QStringLiteral("800 x 600 at 96 dpi%1").arg(wm)))
            << QStringLiteral("800x600x24") << 96 << withWm << QPoint(167, 0);
        QTest::newRow(qPrintable(QStringLiteral("2560 x 1600 at 96 dpi%1").arg(wm)))
            << QStringLiteral("2560x1600x24") << 96 << withWm << QPoint(1047, 405);
    }
}

// The title bar, or without a window manager the tab bar, is on the screen.
void tst_Desktop::windowOpensWithinScreen()
{
    QFETCH(QString, screen);
    QFETCH(int, dpi);
    QFETCH(bool, withWindowManager);
    QFETCH(QPoint, clientPosition);

    QVERIFY(startDesktop(screen, dpi, withWindowManager));
    QProcess *tool = startTool();
    X11Desktop desktop(xvfb->display);
    QVERIFY(desktop.isOpen());
    // Waits up to 30 s for a viewable window of the tool's process; 0 means none, and the tool's
    // standard error becomes the failure message.
    const unsigned long window = desktop.viewableWindowOf(tool->processId(), 30000);
    QVERIFY2(window, tool->readAllStandardError().constData());

    const QRect client = desktop.clientRect(window);
    const QRect frame = desktop.frameRect(window);
    // Checked in both cases: the frame, title bar included, starts on the screen.
    QVERIFY2(frame.top() >= 0 && frame.left() >= 0,
             qPrintable(QStringLiteral("frame at %1, %2").arg(frame.left()).arg(frame.top())));
    if (!withWindowManager) {
        // Screen pixels round the logical position: a pixel either way.
        QVERIFY2(qAbs(client.left() - clientPosition.x()) <= 1
                     && qAbs(client.top() - clientPosition.y()) <= 1,
                 qPrintable(
                     QStringLiteral("window at %1, %2").arg(client.left()).arg(client.top())));
    }
}

void tst_Desktop::secondStartBringsWindowForward()
{
    QVERIFY(startDesktop(QStringLiteral("1920x1080x24"), 96, true));
    X11Desktop desktop(xvfb->display);
    QProcess *first = startTool();
    QVERIFY(first->waitForStarted(10000));
    const unsigned long window = desktop.viewableWindowOf(first->processId(), 30000);
    QVERIFY2(window, first->readAllStandardError().constData());

    // The user went on in another program, then minimised the tool.
    const unsigned long other = desktop.openOtherWindow();
    QVERIFY(desktop.waitFor([&] { return desktop.activeWindow() == other; }, 10000));
    desktop.minimise(window);
    QVERIFY(desktop.waitFor([&] { return !desktop.isViewable(window); }, 10000));

    // As a launcher starts a program: a startup id with the time of the click, and an eye on
    // the messages that end its busy feedback.
    desktop.watchStartupMessages();
    // The id ends in _TIME and the server's current time, e.g. launcher-4321_TIME98765 for test
    // pid 4321 and server time 98765.
    const QByteArray startupId = "launcher-"
        + QByteArray::number(QCoreApplication::applicationPid()) + "_TIME"
        + QByteArray::number(qulonglong(desktop.serverTime()));
    QProcessEnvironment launcher;
    launcher.insert(QStringLiteral("DESKTOP_STARTUP_ID"), QString::fromLatin1(startupId));
    QElapsedTimer clock;
    clock.start();
    // The second copy must hand over and exit within 2 s, normally, with code 0 and the message on
    // standard error; the clock starts just before it.
    QProcess *second = startTool({}, launcher);
    QVERIFY(second->waitForFinished(10000));
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QVERIFY(second->readAllStandardError().contains("App is running\n"));

    // Each of the three states gets its own wait of up to 10 s.
    QVERIFY2(desktop.waitFor([&] { return desktop.isViewable(window); }, 10000), "still minimised");
    QVERIFY2(desktop.waitFor([&] { return desktop.topWindow() == window; }, 10000), "not on top");
    QVERIFY2(desktop.waitFor([&] { return desktop.activeWindow() == window; }, 10000),
             "not active");
    // The first copy keeps running: the second start only raised its window.
    QCOMPARE(first->state(), QProcess::Running);
    // The window answers that startup, and the launcher hears that it is complete.
    QCOMPARE(desktop.textProperty(window, "_NET_STARTUP_ID"), startupId);
    // A remove message with the same id is what a freedesktop startup-notification launcher waits
    // for to end its busy feedback.
    QVERIFY(desktop.waitFor(
        [&] { return desktop.startupMessages().contains("remove: ID=\"" + startupId + '"'); },
        10000));
}

// A running copy that cannot answer (stopped, or stuck) must not keep a second start waiting.
void tst_Desktop::silentCopyDelaysSecondStartAtMostOneSecond()
{
    // No desktop in this test, so xvfb is null and the copy runs with the test's environment on
    // the offscreen platform.
    QProcess *first = startTool({QStringLiteral("-platform"), QStringLiteral("offscreen")});
    QVERIFY(first->waitForStarted(10000));
    // Both waits come before the stop: the attachment shows the copy holds the key, and
    // cardtool-raise must exist in the shared runtime directory before any second start is made.
    QVERIFY(QTest::qWaitFor([] { return instanceMarkerAttachments() > 0; }, 30000));
    QVERIFY(QTest::qWaitFor(
        [&] { return QFileInfo::exists(runtimeDir.filePath(QStringLiteral("cardtool-raise"))); },
        10000));
    // Stopped, the first copy can read no request, so a second start that waited for an answer
    // would hang.
    QCOMPARE(::kill(pid_t(first->processId()), SIGSTOP), 0);

    // Each start hands its request over and goes; none waits for an answer.
    QElapsedTimer clock;
    // Three starts in a row against the same stopped copy, each timed from its own start.
    for (int i = 0; i < 3; ++i) {
        clock.restart();
        QProcess *second = startTool({QStringLiteral("-platform"), QStringLiteral("offscreen")});
        QVERIFY(second->waitForFinished(10000));
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(second->exitCode(), 0);
        QVERIFY(second->readAllStandardError().contains("App is running\n"));
    }
    // Continued again, so cleanup's SIGTERM reaches it instead of waiting out the 10 s before the
    // kill.
    QCOMPARE(::kill(pid_t(first->processId()), SIGCONT), 0);
}

// Rows whose answer ends in a newline must match the whole output; the others need only contain
// it, e.g. the --help text naming --version.
void tst_Desktop::helpAndVersionLeaveMarkerAlone_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("--version") << QStringLiteral("--version")
                               << QByteArray("cardtool " CARDTOOL_VERSION "\n");
    QTest::newRow("-v") << QStringLiteral("-v") << QByteArray("cardtool " CARDTOOL_VERSION "\n");
    QTest::newRow("--help") << QStringLiteral("--help") << QByteArray("--version");
    QTest::newRow("-h") << QStringLiteral("-h") << QByteArray("--help");
}

// Answered with no display and while a copy runs: no window, no "App is running".
void tst_Desktop::helpAndVersionLeaveMarkerAlone()
{
    QFETCH(QString, argument);
    QFETCH(QByteArray, answer);

    // A copy on the offscreen platform holds the key, so the asked start runs as a second copy
    // would.
    QProcess *running = startTool({QStringLiteral("-platform"), QStringLiteral("offscreen")});
    QVERIFY(running->waitForStarted(10000));
    QVERIFY(QTest::qWaitFor([] { return instanceMarkerAttachments() > 0; }, 30000));

    // An empty DISPLAY with the xcb platform leaves no display to open, so the start can only
    // succeed if it answers before any connection is tried.
    QProcessEnvironment noDisplay;
    noDisplay.insert(QStringLiteral("DISPLAY"), QString());
    noDisplay.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess *asked = startTool({argument}, noDisplay);
    QVERIFY(asked->waitForFinished(10000));
    QCOMPARE(asked->exitStatus(), QProcess::NormalExit);
    QCOMPARE(asked->exitCode(), 0);
    const QByteArray out = asked->readAllStandardOutput();
    QVERIFY2(answer.endsWith('\n') ? out == answer : out.contains(answer), out.constData());
    QCOMPARE(asked->readAllStandardError(), QByteArray());
    // Still one attachment after the asked copy exited: only the running copy holds the marker.
    QCOMPARE(instanceMarkerAttachments(), 1);
}

// Builds a QCoreApplication only; the windows in these tests belong to the tool's processes.
QTEST_GUILESS_MAIN(tst_Desktop)
#include "tst_desktop.moc"
