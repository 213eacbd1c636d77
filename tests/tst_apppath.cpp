// SPDX-License-Identifier: LGPL-3.0-or-later
// The application directory: from the real executable started through a link and from a deep
// directory, and from links of chosen lengths read in process.
#include "appdirfixture.h"
#include "bmpfixtures.h"
#include "dialogdriver.h"
#include "testfiles.h"
#include "texts.h"
#include "widgetinspector.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

// A directory path under `base` of at least `length` bytes, made of 50-byte components.
QString deepPath(const QString &base, int length)
{
    QString path = base;
    int n = 0;
    while (path.toUtf8().size() < length)
        path += QStringLiteral("/%1").arg(++n, 49, 10, QLatin1Char('d'));
    return path;
}

struct ProbeRun
{
    bool finished = false;
    int exitCode = -1;
    QString appDir;
    QString title;
    QString preview; // size of the first template preview, "0x0" for none
};

// "设置" in GBK: no valid UTF-8, as directory names unpacked from archives made on a
// Chinese-language Windows often are.
const QByteArray kGbkName("\xc9\xe8\xd6\xc3");

const QByteArray kCardIni =
    IniValues().withTitle(QStringLiteral("beside the executable")).withFlags(1, 1, 0, 0).text();

// A directory made by its raw name, and a path to it that the test can give to Qt.
class RawDirectory
{
public:
    explicit RawDirectory(const QByteArray &path)
        : m_path(path)
    {
        if (::mkdir(path.constData(), 0755) == 0)
            m_fd = ::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    ~RawDirectory()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawDirectory(const RawDirectory &) = delete;
    RawDirectory &operator=(const RawDirectory &) = delete;

    bool isValid() const { return m_fd >= 0; }
    QByteArray rawPath(const char *name) const { return m_path + '/' + name; }
    QString filePath(const QString &name) const
    {
        return QStringLiteral("/proc/self/fd/%1/%2").arg(m_fd).arg(name);
    }

private:
    QByteArray m_path;
    int m_fd = -1;
};

ProbeRun runProbe(const QString &program)
{
    ProbeRun run;
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(program, QStringList());
    run.finished = probe.waitForFinished(30000);
    if (!run.finished) {
        probe.kill();
        probe.waitForFinished();
        return run;
    }
    run.exitCode = probe.exitCode();
    const QStringList lines =
        QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'));
    run.appDir = lines.value(0);
    run.title = lines.value(1);
    run.preview = lines.value(2);
    return run;
}

} // namespace

class tst_AppPath : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void realExecutable_data();
    void realExecutable();
    void linkTarget_data();
    void linkTarget();
    void unreadableLinkLeavesDirectoryEmpty();
    void nonUtf8DirectoryName();
    void nonUtf8DirectoryStoresTemplates();

private:
    // Its own link is replaced by the links under test; it restores the default one.
    std::unique_ptr<AppDirFixture> tmp;
};

void tst_AppPath::init()
{
    tmp.reset();
    tmp = std::make_unique<AppDirFixture>(AppDirFixture::NoIni{});
    QVERIFY(tmp->isValid());
}

void tst_AppPath::cleanup()
{
    tmp.reset();
}

void tst_AppPath::realExecutable_data()
{
    QTest::addColumn<int>("depth"); // minimum length of the executable's directory, bytes
    QTest::addColumn<bool>("viaLink"); // started through a symbolic link in another directory

    QTest::newRow("short path, started directly") << 0 << false;
    QTest::newRow("short path, through a link") << 0 << true;
    QTest::newRow("path of 300 bytes") << 300 << false;
    QTest::newRow("path of 1100 bytes, through a link") << 1100 << true;
}

void tst_AppPath::realExecutable()
{
    QFETCH(int, depth);
    QFETCH(bool, viaLink);

    const QString base = QDir(tmp->path()).canonicalPath();
    const QString exeDir = deepPath(base + QStringLiteral("/bin"), depth);
    QVERIFY(QDir().mkpath(exeDir));
    const QString exe = exeDir + QStringLiteral("/apppath_probe");
    QVERIFY(QFile::copy(QStringLiteral(APPPATH_PROBE_EXE), exe));
    QVERIFY(writeIni(exeDir, IniValues().withTitle(QStringLiteral("beside the executable"))));

    QString program = exe;
    if (viaLink) {
        const QString linkDir = base + QStringLiteral("/links");
        QVERIFY(QDir().mkpath(linkDir));
        QVERIFY(writeIni(linkDir, IniValues().withTitle(QStringLiteral("beside the link"))));
        program = linkDir + QStringLiteral("/cardtool");
        QVERIFY(QFile::link(exe, program));
    }

    const ProbeRun run = runProbe(program);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.appDir, exeDir);
    // The configuration comes from the target's directory, not the link's.
    QCOMPARE(run.title, QStringLiteral("beside the executable"));
}

void tst_AppPath::linkTarget_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("expected");

    // Lengths around the old 256-byte buffer and well past it; the targets need not exist.
    for (int length : {255, 256, 257, 511, 512, 513, 4000}) {
        const QString dir = QStringLiteral("/") + QString(length - 10, QLatin1Char('x'));
        const QString target = dir + QStringLiteral("/cardtool");
        QCOMPARE(target.size(), length);
        QTest::addRow("target of %d bytes", length) << target << dir;
    }
    QTest::newRow("executable in the root directory") << "/cardtool"
                                                      << "";
    QTest::newRow("UTF-8 directory name")
        << QStringLiteral("/opt/卡片工具/cardtool") << QStringLiteral("/opt/卡片工具");
    QTest::newRow("no trailing slash kept") << "/opt/tool/bin/cardtool"
                                            << "/opt/tool/bin";
}

void tst_AppPath::linkTarget()
{
    QFETCH(QString, target);
    QFETCH(QString, expected);

    const QString link = tmp->filePath(QStringLiteral("exe"));
    QVERIFY(QFile::link(target, link));
    QCOMPARE(QFile::symLinkTarget(link).isEmpty(), false);

    Widget w;
    WidgetInspector::setExecutableLink(link);
    WidgetInspector::appDir(w).clear();
    w.AppPath();
    QCOMPARE(WidgetInspector::appDir(w), expected);
}

void tst_AppPath::unreadableLinkLeavesDirectoryEmpty()
{
    WidgetInspector::setExecutableLink(tmp->filePath(QStringLiteral("missing")));
    Widget w;
    QCOMPARE(WidgetInspector::appDir(w), QString());
    // The configuration is then looked for as /configTool.ini, which is not there.
    QCOMPARE(w.windowTitle(), QString());
}

// The real executable in a directory whose name is no UTF-8 reads its configuration and
// previews its template there.
void tst_AppPath::nonUtf8DirectoryName()
{
    const QByteArray base = QFile::encodeName(QDir(tmp->path()).canonicalPath());
    RawDirectory dir(base + '/' + kGbkName);
    QVERIFY(dir.isValid());
    QVERIFY(QFile::copy(QStringLiteral(APPPATH_PROBE_EXE),
                        dir.filePath(QStringLiteral("apppath_probe"))));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("configTool.ini")), kCardIni));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("kValid.bmp")),
                      fixtures::storedForm(fixtures::picture(1016, 656, 1))));
    // Started through a link of a plain name, since a test cannot name the program itself.
    const QString link = tmp->filePath(QStringLiteral("cardtool"));
    QCOMPARE(::symlink(dir.rawPath("apppath_probe").constData(),
                       QFile::encodeName(link).constData()),
             0);

    const ProbeRun run = runProbe(link);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.title, QStringLiteral("beside the executable"));
    QCOMPARE(run.preview, QStringLiteral("254x164"));
}

// In such a directory a new template is stored, and the stored one shown, where they belong.
void tst_AppPath::nonUtf8DirectoryStoresTemplates()
{
    const QByteArray base = QFile::encodeName(QDir(tmp->path()).canonicalPath());
    RawDirectory dir(base + '/' + kGbkName);
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath(QStringLiteral("configTool.ini")), kCardIni));
    const fixtures::Picture old = fixtures::picture(656, 1016, 2);
    QVERIFY(writeFile(dir.filePath(QStringLiteral("kValid.bmp")), fixtures::storedForm(old)));
    const fixtures::Picture fresh = fixtures::picture(1016, 656, 3);
    const QString candidate = tmp->filePath(QStringLiteral("new.bmp"));
    QVERIFY(writeFile(candidate, fixtures::writeBmp(fresh, 40)));
    const QString link = tmp->filePath(QStringLiteral("exe"));
    QCOMPARE(::symlink(dir.rawPath("cardtool").constData(), QFile::encodeName(link).constData()),
             0);

    WidgetInspector::setExecutableLink(link);
    Widget w;
    QCOMPARE(w.windowTitle(), QStringLiteral("beside the executable"));
    QCOMPARE(WidgetInspector::slotLabel(w, 0)->pixmap(Qt::ReturnByValue).size(), QSize(164, 254));

    DialogDriver driver;
    driver.then(DialogDriver::chooseFile(candidate));
    driver.then(DialogDriver::clickButton(texts::confirm));
    WidgetInspector::slotButton(w, 1)->click();
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.seen().size(), 2);

    // Read back by the raw name, not through the window's own path.
    QFile stored;
    const int fd = ::open(dir.rawPath("kValidR.bmp").constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    QVERIFY(stored.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    QCOMPARE(stored.readAll(), fixtures::storedForm(fresh));
}

QTEST_MAIN(tst_AppPath)
#include "tst_apppath.moc"
