// SPDX-License-Identifier: LGPL-3.0-or-later
// `cmake --install` into a temporary root with prefix /usr: the self-contained layout, with
// configTool.ini beside the executable (the Debian package moves it to /etc and adds links),
// then the installed tool started through its launcher on the PATH, as the desktop entry does.
#include "bmpfixtures.h"
#include "instancemarker.h"
#include "windowtitle.h"
#include "x11close.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

} // namespace

class tst_Install : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void layout_data();
    void layout();
    void launcherLeadsToTheToolsDirectory();
    void reinstallKeepsTheOperatorsConfiguration();
    void installedToolRunsWithItsConfiguration();
    void commandLineUsesTheToolsConfiguration();
    void cleanupTestCase();

private:
    bool install(QByteArray *log);
    // The installed directory that holds both executables and configTool.ini; it lies under root,
    // so it is valid only while root exists.
    QString appDir() const { return root.filePath(QStringLiteral("usr/lib/cardtool")); }

    // The temporary install root, removed together with the test object; every path the tests
    // check is relative to it.
    QTemporaryDir root;
    // Held as a member so that cleanupTestCase can stop the X server even when a failed check
    // returned early from installedToolRunsWithItsConfiguration.
    std::unique_ptr<QProcess> xvfb;
};

bool tst_Install::install(QByteArray *log)
{
    QProcess cmake;
    // DESTDIR puts root in front of every installed path, so /usr lands at root/usr while the
    // prefix itself stays /usr.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DESTDIR"), root.path());
    cmake.setProcessEnvironment(env);
    // Merged channels keep errors and progress in the order cmake printed them, for the failure
    // message.
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral(CMAKE_COMMAND),
                {QStringLiteral("--install"), QStringLiteral(CARDTOOL_BUILD_DIR),
                 QStringLiteral("--prefix"), QStringLiteral("/usr")});
    // After two minutes done is false, and the install counts as failed.
    const bool done = cmake.waitForFinished(120000);
    *log = cmake.readAll();
    // Success needs all three: cmake finished in time, did not crash, and returned exit code 0.
    return done && cmake.exitStatus() == QProcess::NormalExit && cmake.exitCode() == 0;
}

void tst_Install::initTestCase()
{
    // A copy killed earlier must not make the installed tool refuse to start.
    clearStaleInstanceMarker();
    // A failure in initTestCase stops Qt Test from running the other slots, so no test reads a
    // half-installed tree.
    QVERIFY(root.isValid());
    QByteArray log;
    QVERIFY2(install(&log), log.constData());
}

void tst_Install::layout_data()
{
    // Each row holds a path relative to root, the file whose bytes it must equal (empty means it
    // only has to be non-empty), and whether the execute bit is expected.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("sameAs"); // source file with the same content, or empty
    QTest::addColumn<bool>("executable");

    const QString src = QStringLiteral(CARDTOOL_SOURCE_DIR);
    QTest::newRow("executable in its own directory")
        << "usr/lib/cardtool/cardtool" << QString() << true;
    QTest::newRow("command line beside it") << "usr/lib/cardtool/cardtool-cli" << QString() << true;
    QTest::newRow("default configuration beside it")
        << "usr/lib/cardtool/configTool.ini" << src + "/resources/configTool.ini" << false;
    QTest::newRow("desktop entry")
        << "usr/share/applications/io.github.cardtool.CardTool.desktop"
        << src + "/packaging/io.github.cardtool.CardTool.desktop" << false;
    // The metainfo and the udev rule are generated by the build, so the reference copies are taken
    // from the build directory, not the source.
    const QString generated = QStringLiteral(CARDTOOL_BUILD_DIR "/packaging");
    QTest::newRow("metainfo") << "usr/share/metainfo/io.github.cardtool.CardTool.metainfo.xml"
                              << generated + "/io.github.cardtool.CardTool.metainfo.xml" << false;
    QTest::newRow("udev rule") << "usr/lib/udev/rules.d/70-cardtool.rules"
                               << generated + "/70-cardtool.rules" << false;
    QTest::newRow("icon") << "usr/share/icons/hicolor/scalable/apps/io.github.cardtool.CardTool.svg"
                          << src + "/packaging/io.github.cardtool.CardTool.svg" << false;
    QTest::newRow("manual page") << "usr/share/man/man1/cardtool.1" << src + "/packaging/cardtool.1"
                                 << false;
    QTest::newRow("command line's manual page")
        << "usr/share/man/man1/cardtool-cli.1" << src + "/packaging/cardtool-cli.1" << false;
}

void tst_Install::layout()
{
    QFETCH(QString, path);
    QFETCH(QString, sameAs);
    QFETCH(bool, executable);

    const QFileInfo info(root.filePath(path));
    // QFileInfo::isFile is also true for a link to a file, so isSymLink is checked too: every
    // listed path must be a real file in the tree.
    QVERIFY2(info.isFile() && !info.isSymLink(), qPrintable(path));
    // Compared both ways: data files must not carry the execute bit, and executables must.
    QCOMPARE(info.isExecutable(), executable);
    // The executables have no reference file, so for them only a non-zero size is required.
    if (!sameAs.isEmpty())
        QCOMPARE(fileBytes(info.filePath()), fileBytes(sameAs));
    else
        QVERIFY(info.size() > 0);
}

void tst_Install::launcherLeadsToTheToolsDirectory()
{
    const QFileInfo launcher(root.filePath(QStringLiteral("usr/bin/cardtool")));
    QVERIFY(launcher.isSymLink());
    // Relative, so that the tree works wherever it is unpacked (DESTDIR, a package).
    const QString target = QFile::symLinkTarget(launcher.filePath());
    QCOMPARE(QDir(launcher.path()).relativeFilePath(target),
             QStringLiteral("../lib/cardtool/cardtool"));
    // The canonical paths resolve the link, which proves that it reaches the executable inside
    // root and not one under the system's /usr.
    QCOMPARE(launcher.canonicalFilePath(), QFileInfo(appDir() + "/cardtool").canonicalFilePath());
}

void tst_Install::reinstallKeepsTheOperatorsConfiguration()
{
    const QString ini = appDir() + QStringLiteral("/configTool.ini");
    QByteArray edited = fileBytes(ini);
    // The value must be there, or the replace below would change nothing and the comparison after
    // reinstalling would pass trivially.
    QVERIFY(edited.contains("MAXL=1016"));
    edited.replace("MAXL=1016", "MAXL=1024");
    QVERIFY(writeFile(ini, edited));

    QByteArray log;
    QVERIFY2(install(&log), log.constData());
    QCOMPARE(fileBytes(ini), edited);

    // Without the file, the default comes back.
    QVERIFY(QFile::remove(ini));
    QVERIFY2(install(&log), log.constData());
    QCOMPARE(fileBytes(ini),
             fileBytes(QStringLiteral(CARDTOOL_SOURCE_DIR "/resources/configTool.ini")));
}

// The title comes from the configuration; a title unique to this run proves that the tool
// found the file beside the launcher's target and no other.
void tst_Install::installedToolRunsWithItsConfiguration()
{
    const QString server = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    QVERIFY2(!server.isEmpty(), "Xvfb is needed (scripts/deps.sh test installs it)");

    // The pid makes the title unique to this run, and the non-ASCII text checks that the title
    // travels through the file as UTF-8.
    const QString title = QStringLiteral("安装测试 %1").arg(QCoreApplication::applicationPid());
    const QString ini = appDir() + QStringLiteral("/configTool.ini");
    QByteArray config = fileBytes(ini);
    const int at = config.indexOf("TITLE=");
    QVERIFY(at >= 0);
    // Replaces from TITLE= up to, but not including, the next newline: with TITLE= at 10 and the
    // newline at 19, the 9 bytes in between are replaced and the newline stays.
    config.replace(at, config.indexOf('\n', at) - at, "TITLE=" + title.toUtf8());
    QVERIFY(writeFile(ini, config));

    xvfb = std::make_unique<QProcess>();
    // With -displayfd 1, Xvfb picks a free display itself and writes its number and a newline to
    // standard output.
    xvfb->start(server,
                {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                 QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                 QStringLiteral("1024x900x24")});
    QVERIFY(xvfb->waitForStarted(10000));
    QByteArray number;
    QDeadlineTimer deadline(20000);
    // The loop ends on the newline, after 20 seconds, or when Xvfb exits, whichever comes first.
    while (!number.endsWith('\n') && !deadline.hasExpired() && xvfb->state() == QProcess::Running) {
        xvfb->waitForReadyRead(100);
        number += xvfb->readAllStandardOutput();
    }
    QVERIFY2(number.endsWith('\n'), "Xvfb gave no display number");
    // For example, "99\n" becomes ":99".
    const QByteArray display = ':' + number.trimmed();

    const QString bin = root.filePath(QStringLiteral("usr/bin"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The installed bin goes first on PATH, so a name lookup finds the launcher in root before any
    // system copy.
    env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    // Forcing xcb makes the tool draw on the Xvfb display rather than on whatever platform the
    // environment would choose.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const QString launcher = QStandardPaths::findExecutable(QStringLiteral("cardtool"), {bin});
    QCOMPARE(launcher, bin + QStringLiteral("/cardtool"));

    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(launcher, QStringList());
    QVERIFY(tool.waitForStarted(10000));

    const QString shown = windowTitleOf(display, tool.processId(), 20000);
    // The output is read only after the window has shown up, so any message printed while the tool
    // was starting is included.
    const QByteArray output = tool.readAll();
    QVERIFY2(!output.contains("App is running"), "another copy of the tool holds the key \"Tool\"");
    QCOMPARE(shown, title);
    // /proc/<pid>/exe names the binary the kernel actually runs; a match with the tree shows that
    // the launcher link was followed to root's copy.
    QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(tool.processId())).canonicalFilePath(),
             QFileInfo(appDir() + QStringLiteral("/cardtool")).canonicalFilePath());

    // The desktop matches the window to its entry by WM_CLASS (instance, class), and shows
    // the icon the window carries.
    const QSettings entry(root.filePath(QStringLiteral(
                              "usr/share/applications/io.github.cardtool.CardTool.desktop")),
                          QSettings::IniFormat);
    const QString wmClass = entry.value(QStringLiteral("Desktop Entry/StartupWMClass")).toString();
    QVERIFY(!wmClass.isEmpty());
    // WM_CLASS holds the instance and the class as NUL-terminated strings, so splitting it gives
    // [instance, class, ""], and index 1 is the class; value() returns an empty array if the class
    // is missing.
    const QList<QByteArray> classHint =
        windowPropertyOf(display, tool.processId(), "WM_CLASS", "STRING", 5000).split('\0');
    QCOMPARE(classHint.value(1), wmClass.toUtf8());
    // _NET_WM_ICON: width, height, then that many pixels, for one size after another.
    const QByteArray icon =
        windowPropertyOf(display, tool.processId(), "_NET_WM_ICON", "CARDINAL", 5000);
    // There must be more than the two words of width and height, or no pixels follow.
    QVERIFY2(icon.size() > int(2 * sizeof(long)), "the window carries no icon");
    const long *words = reinterpret_cast<const long *>(icon.constData());
    QVERIFY(words[0] >= 16 && words[1] >= 16);
    // A 48x48 image, for example, needs (2 + 2304) words of sizeof(long) bytes each.
    QVERIFY(icon.size() >= int((2 + words[0] * words[1]) * sizeof(long)));

    // Closed as a user closes it, so that the single-instance marker goes with the process.
    QVERIFY(closeWindowOf(display, tool.processId(), 10000));
    // The process must exit normally with code 0 after the close, not time out or be killed.
    QVERIFY(tool.waitForFinished(20000));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 0);
}

void tst_Install::cleanupTestCase()
{
    // xvfb is set only once the run test has reached that point; if Xvfb ignores terminate for 10
    // seconds, it is killed.
    if (xvfb) {
        xvfb->terminate();
        if (!xvfb->waitForFinished(10000)) {
            xvfb->kill();
            xvfb->waitForFinished();
        }
    }
}

// Called through its link on the PATH, the command line checks templates against the card
// size of the configuration beside the executables, as the window does.
void tst_Install::commandLineUsesTheToolsConfiguration()
{
    const QFileInfo launcher(root.filePath(QStringLiteral("usr/bin/cardtool-cli")));
    QVERIFY(launcher.isSymLink());
    // The target returned is the absolute path of the cli inside root's lib directory.
    QCOMPARE(QFile::symLinkTarget(launcher.filePath()), appDir() + QStringLiteral("/cardtool-cli"));

    QTemporaryDir work;
    QVERIFY(work.isValid());
    // Writes a width x height BMP and returns the cli's exit code; it returns -1 if the file
    // cannot be written or the cli times out or crashes, so a failure never matches an expected
    // code.
    const auto check = [&](int width, int height) {
        const QString path = work.filePath(QStringLiteral("%1x%2.bmp").arg(width).arg(height));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)
            || file.write(fixtures::writeBmp(fixtures::picture(width, height), 40)) < 0)
            return -1;
        file.close();
        QProcess cli;
        // Starting it through the link on the PATH side checks that the cli finds the
        // configuration beside its target.
        cli.start(launcher.filePath(), {QStringLiteral("template"), QStringLiteral("check"), path});
        return cli.waitForFinished(20000) && cli.exitStatus() == QProcess::NormalExit
            ? cli.exitCode()
            : -1;
    };
    // The values come from the installed file as the earlier slots left it, so the limits match
    // what the cli reads.
    const QSettings ini(appDir() + QStringLiteral("/configTool.ini"), QSettings::IniFormat);
    const int maxL = ini.value(QStringLiteral("CONFIG_PRINTER/MAXL")).toInt();
    const int minL = ini.value(QStringLiteral("CONFIG_PRINTER/MINL")).toInt();
    // toInt returns 0 when a key is missing or not a number, which this check rejects.
    QVERIFY(maxL > 0 && minL > 0);
    // Both orientations of the largest and smallest size are accepted, while a width 8 pixels
    // above MAXL must end with exit code 4.
    QCOMPARE(check(maxL, minL), 0);
    QCOMPARE(check(minL, maxL), 0);
    QCOMPARE(check(maxL + 8, minL), 4);
}

// The test itself needs no GUI; the tool runs in its own process on the Xvfb display.
QTEST_GUILESS_MAIN(tst_Install)
#include "tst_install.moc"
