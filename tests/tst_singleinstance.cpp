// SPDX-License-Identifier: LGPL-3.0-or-later
// One running copy at a time, with the real executable. Every process on this machine shares
// the key "Tool", so CTest runs this suite under a resource lock.
#include "instancemarker.h"
#include "windowtitle.h"
#include "x11close.h"
#include "xvfbserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QSharedMemory>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

// Whether some process holds the marker segment. A segment that a killed copy left behind
// has nobody attached: it does not count.
bool markerHeld()
{
    return instanceMarkerAttachments() > 0;
}

bool markerExists()
{
    return instanceMarkerAttachments() >= 0;
}

// Test identities, numbers only: no account needs to exist for them.
constexpr uint kOperatorA = 61011;
constexpr uint kOperatorB = 61012;

// While it lives, this process (and so the marker helpers) takes `dir` as its TMPDIR.
class TempDirOverride
{
public:
    explicit TempDirOverride(const QString &dir)
        : old(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(dir));
    }
    ~TempDirOverride() { qputenv("TMPDIR", old); }

private:
    QByteArray old;
};

// The lock file that the tool uses with TMPDIR `dir` (which must exist).
QString lockPathIn(const QString &dir)
{
    const TempDirOverride tmp(dir);
    return QSharedMemory(instanceMarkerKey()).nativeKey() + QStringLiteral(".lock");
}

// Whether some process holds the lock file at `path`.
bool lockHeld(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) == -1 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

bool setOwnerAndMode(const QString &path, uint owner, uint mode)
{
    const QByteArray p = QFile::encodeName(path);
    return ::lchown(p.constData(), owner, owner) == 0
        && (mode == 0 || ::chmod(p.constData(), mode) == 0);
}

enum class TempDirFault { Missing, ReadOnly, PipeAtLock, DirectoryAtLock };

} // namespace

Q_DECLARE_METATYPE(TempDirFault)

class tst_SingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void secondStartIsRefused();
    void simultaneousStarts_data();
    void simultaneousStarts();
    void newStartAfterWindowClosed();
    void newStartAfterCopyEnded_data();
    void newStartAfterCopyEnded();
    void foreignHolderRefusesStarts_data();
    void foreignHolderRefusesStarts();
    void unusableTempDirIsReported_data();
    void unusableTempDirIsReported();
    void unusableTempDirWithoutDisplay();
    void deadCopyOfAnotherAccount();

private:
    QProcess *start(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                    uint user = 0);
    bool waitForMarker(QProcess *owner);
    QProcess *startWithWindow();
    static void checkRefused(QProcess *p);

    std::vector<std::unique_ptr<QProcess>> processes;
    std::unique_ptr<XvfbServer> xvfb;
};

void tst_SingleInstance::initTestCase()
{
    QVERIFY(QFile::exists(QStringLiteral(CARDTOOL_EXE)));
    clearStaleInstanceMarker();
    if (markerHeld())
        QSKIP("A copy of the tool outside this test holds the key \"Tool\".");
}

void tst_SingleInstance::cleanup()
{
    for (auto &p : processes) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(10000);
        }
    }
    processes.clear();
    clearStaleInstanceMarker();
    QVERIFY(!markerHeld());
    xvfb.reset();
}

// The tool as this account, or as the account `user` (through setpriv, which becomes it).
QProcess *tst_SingleInstance::start(const QProcessEnvironment &env, uint user)
{
    processes.push_back(std::make_unique<QProcess>());
    QProcess *p = processes.back().get();
    p->setProcessEnvironment(env);
    if (user == 0)
        p->start(QStringLiteral(CARDTOOL_EXE), QStringList());
    else
        p->start(QStringLiteral("setpriv"),
                 {QStringLiteral("--reuid=%1").arg(user), QStringLiteral("--regid=%1").arg(user),
                  QStringLiteral("--clear-groups"), QStringLiteral("--"),
                  QStringLiteral(CARDTOOL_EXE)});
    return p;
}

// Waits until the marker is held while `owner` runs: then `owner` is the copy that runs.
bool tst_SingleInstance::waitForMarker(QProcess *owner)
{
    if (!owner->waitForStarted(10000))
        return false;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (markerHeld())
            return owner->state() == QProcess::Running;
        if (owner->state() != QProcess::Running)
            return false;
        QTest::qWait(20);
    }
    return false;
}

// Starts the tool on the test's own X server and returns it once its window is on the
// screen; null (with the reason in the log) if no window opened.
QProcess *tst_SingleInstance::startWithWindow()
{
    if (!xvfb) {
        xvfb = std::make_unique<XvfbServer>();
        if (xvfb->start().isEmpty()) {
            qWarning("Xvfb gave no display number");
            return nullptr;
        }
    }
    QProcess *p = start(xvfb->clientEnvironment());
    if (!p->waitForStarted(10000))
        return nullptr;
    if (windowTitleOf(xvfb->display, p->processId(), 20000).isNull()) {
        qWarning("no window opened: %s", p->readAllStandardError().constData());
        return nullptr;
    }
    return p;
}

void tst_SingleInstance::checkRefused(QProcess *p)
{
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 0);
    const QByteArray err = p->readAllStandardError();
    QVERIFY2(err.contains("App is running\n"), err.constData());
    QVERIFY(p->readAllStandardOutput().isEmpty());
}

void tst_SingleInstance::secondStartIsRefused()
{
    QProcess *first = start();
    QVERIFY(waitForMarker(first));

    QProcess *second = start();
    QVERIFY(second->waitForFinished(20000));
    checkRefused(second);

    // The first copy is unaffected and still holds the marker.
    QTest::qWait(200);
    QCOMPARE(first->state(), QProcess::Running);
    QVERIFY(markerHeld());
}

void tst_SingleInstance::simultaneousStarts_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("rounds");
    // Rounds alternate between a copy ended by SIGTERM (the marker goes with it) and one
    // killed (the marker stays behind): either way, one start of the next round wins.
    QTest::newRow("two at once, 20 rounds") << 2 << 20;
    QTest::newRow("five at once") << 5 << 1;
}

void tst_SingleInstance::simultaneousStarts()
{
    QFETCH(int, count);
    QFETCH(int, rounds);

    for (int round = 0; round < rounds; ++round) {
        QList<QProcess *> started;
        for (int i = 0; i < count; ++i)
            started << start();
        for (QProcess *p : started)
            QVERIFY(p->waitForStarted(10000));

        // All but one give way; the one left is the copy that holds the marker.
        QDeadlineTimer deadline(30000);
        auto finished = [&started] {
            int n = 0;
            for (QProcess *p : started)
                n += p->state() == QProcess::NotRunning;
            return n;
        };
        while (finished() < count - 1 && !deadline.hasExpired())
            QTest::qWait(20);
        QTest::qWait(300);
        QVERIFY2(finished() == count - 1, qPrintable(QStringLiteral("round %1").arg(round)));

        QProcess *runner = nullptr;
        for (QProcess *p : started) {
            if (p->state() == QProcess::Running)
                runner = p;
            else
                checkRefused(p);
        }
        QVERIFY(runner);
        QVERIFY(waitForMarker(runner));

        ::kill(pid_t(runner->processId()), round % 2 ? SIGKILL : SIGTERM);
        QVERIFY(runner->waitForFinished(20000));
        QCOMPARE(markerExists(), bool(round % 2));
        processes.clear();
    }
}

void tst_SingleInstance::newStartAfterWindowClosed()
{
    if (XvfbServer::program().isEmpty())
        QSKIP("Closing the window as an operator does needs Xvfb.");

    QProcess *first = startWithWindow();
    QVERIFY(first);
    QVERIFY(markerHeld());

    QVERIFY(closeWindowOf(xvfb->display, first->processId(), 20000));
    QVERIFY(first->waitForFinished(20000));
    // A window simply closed ends the event loop with 0, and the marker goes with the process.
    const QByteArray err = first->readAllStandardError();
    QVERIFY2(first->exitStatus() == QProcess::NormalExit, err.constData());
    QCOMPARE(first->exitCode(), 0);
    QVERIFY(!markerExists());

    QProcess *next = start();
    QVERIFY(waitForMarker(next));
    QTest::qWait(200);
    QCOMPARE(next->state(), QProcess::Running);
    QVERIFY(!next->readAllStandardError().contains("App is running"));
}

void tst_SingleInstance::newStartAfterCopyEnded_data()
{
    QTest::addColumn<int>("signo");
    QTest::newRow("kill -9") << int(SIGKILL);
    QTest::newRow("SIGTERM, as at logout") << int(SIGTERM);
    QTest::newRow("SIGINT, Ctrl+C in the terminal") << int(SIGINT);
    QTest::newRow("SIGHUP, the terminal closed") << int(SIGHUP);
}

// However a copy ended, the very next start opens the window.
void tst_SingleInstance::newStartAfterCopyEnded()
{
    QFETCH(int, signo);
    QVERIFY2(!XvfbServer::program().isEmpty(), "Xvfb is needed (scripts/deps.sh test installs it)");

    QProcess *first = startWithWindow();
    QVERIFY(first);
    QVERIFY(markerHeld());
    QCOMPARE(::kill(pid_t(first->processId()), signo), 0);
    QVERIFY(first->waitForFinished(20000));
    const QByteArray err = first->readAllStandardError();
    if (signo == SIGKILL) {
        // Nothing runs in a killed process: its marker stays behind, with nobody attached.
        QCOMPARE(first->exitStatus(), QProcess::CrashExit);
        QCOMPARE(instanceMarkerAttachments(), 0);
    } else {
        // Ended as a closed window ends it: every destructor ran, the marker went with them.
        QVERIFY2(first->exitStatus() == QProcess::NormalExit, err.constData());
        QCOMPARE(first->exitCode(), 0);
        QVERIFY(!markerExists());
    }

    QProcess *next = startWithWindow();
    QVERIFY(next);
    QVERIFY(markerHeld());
    QVERIFY(!next->readAllStandardError().contains("App is running"));
}

void tst_SingleInstance::foreignHolderRefusesStarts_data()
{
    QTest::addColumn<bool>("leftByKilledCopy");
    QTest::newRow("a segment the other process made") << false;
    QTest::newRow("a segment a killed copy left, the other process attached") << true;
}

// Any process attached to a segment under the key counts as a running copy, even when the
// copy that made it is gone.
void tst_SingleInstance::foreignHolderRefusesStarts()
{
    QFETCH(bool, leftByKilledCopy);

    QSharedMemory foreign(instanceMarkerKey());
    if (leftByKilledCopy) {
        QProcess *copy = start();
        QVERIFY(waitForMarker(copy));
        copy->kill();
        QVERIFY(copy->waitForFinished(20000));
        QVERIFY(foreign.attach(QSharedMemory::ReadOnly));
    } else {
        QVERIFY2(foreign.create(1, QSharedMemory::ReadWrite), qPrintable(foreign.errorString()));
    }

    for (int i = 0; i < 2; ++i) {
        QProcess *refused = start();
        QVERIFY(refused->waitForFinished(20000));
        checkRefused(refused);
        QCOMPARE(instanceMarkerAttachments(), 1);
    }

    // Once the other process lets go, the tool starts again.
    QVERIFY(foreign.detach());
    QVERIFY(!markerExists());
    QProcess *next = start();
    QVERIFY(waitForMarker(next));
    QTest::qWait(200);
    QCOMPARE(next->state(), QProcess::Running);
}

void tst_SingleInstance::unusableTempDirIsReported_data()
{
    QTest::addColumn<TempDirFault>("fault");
    QTest::addColumn<bool>("namesLock"); // the message names the lock file, else the directory

    QTest::newRow("TMPDIR does not exist") << TempDirFault::Missing << false;
    QTest::newRow("TMPDIR is read-only") << TempDirFault::ReadOnly << false;
    QTest::newRow("a named pipe at the lock file's name") << TempDirFault::PipeAtLock << true;
    QTest::newRow("a directory at the lock file's name") << TempDirFault::DirectoryAtLock << true;
}

// Started from a launcher there is no terminal: a box says what is wrong and where, and
// standard error too; never a hang, never "App is running" with nothing running.
void tst_SingleInstance::unusableTempDirIsReported()
{
    QFETCH(TempDirFault, fault);
    QFETCH(bool, namesLock);
    if (::geteuid() != 0)
        QSKIP("a read-only directory and another account's pipe need root to set up");
    QVERIFY2(!XvfbServer::program().isEmpty(), "Xvfb is needed (scripts/deps.sh test installs it)");
    xvfb = std::make_unique<XvfbServer>();
    QVERIFY(!xvfb->start().isEmpty());

    QTemporaryDir base;
    QVERIFY(base.isValid());
    QVERIFY(setOwnerAndMode(base.path(), 0, 0755));
    const QString tmp = base.filePath(QStringLiteral("tmp"));
    QString named = tmp;
    if (fault != TempDirFault::Missing) {
        QVERIFY(QDir().mkdir(tmp));
        QVERIFY(setOwnerAndMode(tmp, 0, fault == TempDirFault::ReadOnly ? 0555 : 01777));
    }
    if (fault == TempDirFault::PipeAtLock || fault == TempDirFault::DirectoryAtLock) {
        named = lockPathIn(tmp);
        const QByteArray lock = QFile::encodeName(named);
        QCOMPARE(fault == TempDirFault::PipeAtLock ? ::mkfifo(lock.constData(), 0644)
                                                   : ::mkdir(lock.constData(), 0755),
                 0);
        QVERIFY(setOwnerAndMode(named, kOperatorA, 0));
    }

    QProcessEnvironment env = xvfb->clientEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp);
    QProcess *p = start(env, kOperatorB);
    QVERIFY(p->waitForStarted(10000));
    const QString title = windowTitleOf(xvfb->display, p->processId(), 20000);
    QVERIFY2(title.contains(QStringLiteral("注意")),
             qPrintable(title + QString::fromLocal8Bit(p->readAllStandardError())));
    QVERIFY(closeWindowOf(xvfb->display, p->processId(), 20000));
    QVERIFY(p->waitForFinished(20000));
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 1);
    const QString err = QString::fromLocal8Bit(p->readAllStandardError());
    QVERIFY2(err.startsWith(QStringLiteral("cardtool: ")) && err.contains(named), qPrintable(err));
    QVERIFY2(err.contains(namesLock ? QStringLiteral("is not a regular file")
                                    : QStringLiteral("temporary directory")),
             qPrintable(err));
    QVERIFY(!err.contains(QStringLiteral("App is running")));
    if (namesLock)
        QVERIFY(QFileInfo(named).exists() && !QFileInfo(named).isFile());
}

// Started over ssh without a display: standard error says it, and the exit is an orderly 1,
// not Qt's abort for want of a display.
void tst_SingleInstance::unusableTempDirWithoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString missing = base.filePath(QStringLiteral("gone"));
    env.insert(QStringLiteral("TMPDIR"), missing);
    QProcess *p = start(env);
    QVERIFY(p->waitForFinished(20000));
    const QByteArray err = p->readAllStandardError();
    QVERIFY2(p->exitStatus() == QProcess::NormalExit && p->exitCode() == 1, err.constData());
    QVERIFY2(err.startsWith("cardtool: the temporary directory " + QFile::encodeName(missing)),
             err.constData());
}

// Operator A's copy was killed: its marker segment (mode 600) stays, and B may not attach to
// it or remove it. B's copy holds the lock, so it knows that no copy runs: it starts without
// a marker and leaves A's segment alone; the lock alone still refuses a second start.
void tst_SingleInstance::deadCopyOfAnotherAccount()
{
    if (::geteuid() != 0)
        QSKIP("acting as two accounts needs root");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty(),
             "setpriv (util-linux) is needed");
    QTemporaryDir base;
    QVERIFY(base.isValid());
    QVERIFY(setOwnerAndMode(base.path(), 0, 0755));
    const QString tmp = base.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkdir(tmp));
    QVERIFY(setOwnerAndMode(tmp, 0, 01777)); // as /tmp
    const TempDirOverride sameKey(tmp);
    const QString lock = lockPathIn(tmp);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess *copyA = start(env, kOperatorA);
    QVERIFY(waitForMarker(copyA));
    copyA->kill();
    QVERIFY(copyA->waitForFinished(20000));
    QCOMPARE(instanceMarkerAttachments(), 0);

    QProcess *copyB = start(env, kOperatorB);
    QVERIFY(copyB->waitForStarted(10000));
    QDeadlineTimer deadline(20000);
    while (!lockHeld(lock) && copyB->state() == QProcess::Running && !deadline.hasExpired())
        QTest::qWait(20);
    QTest::qWait(300);
    QVERIFY2(copyB->state() == QProcess::Running, copyB->readAllStandardError().constData());
    QVERIFY(lockHeld(lock));
    // A's segment is still there, untouched.
    QCOMPARE(instanceMarkerAttachments(), 0);

    QProcess *second = start(env, kOperatorB);
    QVERIFY(second->waitForFinished(20000));
    checkRefused(second);
    QCOMPARE(copyB->state(), QProcess::Running);

    ::kill(pid_t(copyB->processId()), SIGTERM);
    QVERIFY(copyB->waitForFinished(20000));
    QCOMPARE(instanceMarkerAttachments(), 0);
    clearStaleInstanceMarker(); // A's, as root
    QCOMPARE(instanceMarkerAttachments(), -1);
}

QTEST_GUILESS_MAIN(tst_SingleInstance)
#include "tst_singleinstance.moc"
