// SPDX-License-Identifier: LGPL-3.0-or-later
// The signals that cardtool-cli's work holds: noted instead of ending the process, the first
// one named, those ignored from the start left ignored, the old handling back afterwards.
#include "heldsignals.h"

#include <QtTest>

#include <signal.h>

class tst_HeldSignals : public QObject
{
    Q_OBJECT

private slots:
    void heldThenRestored_data();
    void heldThenRestored();
    void ignoredFromTheStartStaysIgnored();
};

void tst_HeldSignals::heldThenRestored_data()
{
    QTest::addColumn<int>("signo");
    QTest::addColumn<bool>("noted"); // false: ignored, so the signal after it is the first noted

    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM})
        QTest::addRow("%s", qPrintable(HeldSignals::name(signo))) << signo << true;
    QTest::newRow("SIGPIPE: ignored, not noted") << int(SIGPIPE) << false;
}

void tst_HeldSignals::heldThenRestored()
{
    QFETCH(int, signo);
    QFETCH(bool, noted);
    const int later = signo == SIGUSR2 ? SIGUSR1 : SIGUSR2;

    struct sigaction before = {};
    QCOMPARE(::sigaction(signo, nullptr, &before), 0);
    {
        HeldSignals held;
        QCOMPARE(::raise(signo), 0); // would end the test process if not held
        QCOMPARE(::raise(later), 0);
        QCOMPARE(held.received(), noted ? signo : later);
    }
    struct sigaction after = {};
    QCOMPARE(::sigaction(signo, nullptr, &after), 0);
    QVERIFY(after.sa_handler == before.sa_handler);
}

// Started under nohup: a hangup must not be reported as if it had come.
void tst_HeldSignals::ignoredFromTheStartStaysIgnored()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before = {};
    QCOMPARE(::sigaction(SIGHUP, &ignore, &before), 0);
    {
        HeldSignals held;
        QCOMPARE(::raise(SIGHUP), 0);
        QCOMPARE(held.received(), 0);
    }
    struct sigaction after = {};
    QCOMPARE(::sigaction(SIGHUP, &before, &after), 0);
    QVERIFY(after.sa_handler == SIG_IGN);
}

QTEST_GUILESS_MAIN(tst_HeldSignals)
#include "tst_heldsignals.moc"
