// SPDX-License-Identifier: LGPL-3.0-or-later
// SIGTERM, SIGINT and SIGHUP end the application's event loop, but only once nothing is at
// work: a handler that lets events through, or a message box, finishes first.
#include "dialogdriver.h"
#include "quitonsignals.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include <signal.h>

namespace {

enum class Situation {
    Idle, // the event loop waits for input
    BusyHandler, // a handler that works on, letting non-input events through, then a box
    BoxOpen, // the signal comes while a message box waits for its answer
};

// Runs the application's event loop, ended by a watchdog after `limitMs` with 99.
int runEventLoop(int limitMs)
{
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(limitMs);
    return QCoreApplication::exec();
}

} // namespace

Q_DECLARE_METATYPE(Situation)

class tst_QuitOnSignals : public QObject
{
    Q_OBJECT

private slots:
    void signalEndsTheEventLoop_data();
    void signalEndsTheEventLoop();
    void ignoredSignalStaysIgnored();
    void defaultActionsComeBack();
};

void tst_QuitOnSignals::signalEndsTheEventLoop_data()
{
    QTest::addColumn<int>("signo");
    QTest::addColumn<Situation>("situation");

    QTest::newRow("SIGTERM, idle") << int(SIGTERM) << Situation::Idle;
    QTest::newRow("SIGINT, idle") << int(SIGINT) << Situation::Idle;
    QTest::newRow("SIGHUP, idle") << int(SIGHUP) << Situation::Idle;
    QTest::newRow("SIGTERM, during a handler that lets events through")
        << int(SIGTERM) << Situation::BusyHandler;
    QTest::newRow("SIGINT, while a message box is open") << int(SIGINT) << Situation::BoxOpen;
}

void tst_QuitOnSignals::signalEndsTheEventLoop()
{
    QFETCH(int, signo);
    QFETCH(Situation, situation);

    QuitOnSignals quitOnSignals;
    QVERIFY(quitOnSignals.isActive());

    DialogDriver driver;
    bool boxStayedOpen = false;
    if (situation == Situation::BoxOpen) {
        // The signal arrives while the box waits; the box must wait on for its answer.
        driver.then([signo, &boxStayedOpen](QWidget *box) {
            ::raise(signo);
            QTimer::singleShot(300, box, [box, &boxStayedOpen] {
                boxStayedOpen = box->isVisible();
                DialogDriver::accept()(box);
            });
        });
    } else if (situation == Situation::BusyHandler) {
        driver.then(DialogDriver::accept());
    }

    bool handlerEnded = false;
    int boxResult = -1;
    QTimer::singleShot(0, [&] {
        if (situation == Situation::Idle) {
            ::raise(signo);
            handlerEnded = true;
            return;
        }
        if (situation == Situation::BusyHandler) {
            // Like an upload that lets Qt handle all but user input between its pieces.
            ::raise(signo);
            QElapsedTimer timer;
            timer.start();
            while (timer.elapsed() < 300) {
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                QTest::qSleep(5);
            }
        }
        // Like the closing box of an upload, or the confirmation of a template.
        boxResult =
            QMessageBox::information(nullptr, QStringLiteral("box"), QStringLiteral("text"));
        handlerEnded = true;
    });

    QCOMPARE(runEventLoop(10000), 0);
    QVERIFY(handlerEnded);
    if (situation != Situation::Idle) {
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.pending(), 0);
        QCOMPARE(boxResult, int(QMessageBox::Ok));
    }
    if (situation == Situation::BoxOpen)
        QVERIFY(boxStayedOpen);
}

// nohup, or a job started in the background: the caller chose to ignore the signal.
void tst_QuitOnSignals::ignoredSignalStaysIgnored()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before = {};
    QCOMPARE(::sigaction(SIGHUP, &ignore, &before), 0);
    {
        QuitOnSignals quitOnSignals;
        QTimer::singleShot(0, [] { ::raise(SIGHUP); });
        QCOMPARE(runEventLoop(500), 99);
    }
    QCOMPARE(::sigaction(SIGHUP, &before, nullptr), 0);
}

void tst_QuitOnSignals::defaultActionsComeBack()
{
    {
        QuitOnSignals quitOnSignals;
        struct sigaction now = {};
        QCOMPARE(::sigaction(SIGTERM, nullptr, &now), 0);
        QVERIFY(now.sa_handler != SIG_DFL);
    }
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction now = {};
        QCOMPARE(::sigaction(signo, nullptr, &now), 0);
        QVERIFY(now.sa_handler == SIG_DFL);
    }
}

QTEST_MAIN(tst_QuitOnSignals)
#include "tst_quitonsignals.moc"
