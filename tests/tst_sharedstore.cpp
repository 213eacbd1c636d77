// SPDX-License-Identifier: LGPL-3.0-or-later
// Templates stored the way the Debian package lays them out: the names beside the executable
// are links into a directory that a group shares (root:group, 2775). A store replaces the
// link's target, also where the link dangles, and never the link; every member of the group
// can replace what another member stored, whatever the umask. A link that another member
// planted in the shared directory is never followed, by a store or a preview, also when it is
// swapped in while a store runs.
#include "appdirfixture.h"
#include "bmpfile.h"
#include "bmpfixtures.h"
#include "dialogdriver.h"
#include "templatefile.h"
#include "testfiles.h"
#include "texts.h"
#include "widgetinspector.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

const QString kFileName = texts::templateFiles[0];
const QString kChildFlag = QStringLiteral("--store-as-child");
const QString kPreviewFlag = QStringLiteral("--preview-as-child");
constexpr int kLong = 40;
constexpr int kShort = 24;
// Test identities, numbers only: no account needs to exist for them.
constexpr uint kGroup = 61000;
constexpr uint kOperatorA = 61001;
constexpr uint kOperatorB = 61002;
constexpr uint kOutsider = 61003;

IniValues configIni()
{
    return IniValues()
        .withCardSize(QString::number(kLong), QString::number(kShort))
        .withScale(QStringLiteral("1"), QStringLiteral("1"));
}

struct FileState
{
    uint owner = 0;
    uint group = 0;
    uint mode = 0; // permission bits
};

FileState stateOf(const QString &path)
{
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {uint(st.st_uid), uint(st.st_gid), uint(st.st_mode & 07777)};
}

bool setOwnerAndMode(const QString &path, uint owner, uint group, uint mode)
{
    const QByteArray p = QFile::encodeName(path);
    return ::chown(p.constData(), owner, group) == 0 && ::chmod(p.constData(), mode) == 0;
}

// The child: one store of `candidate` into slot 0 of the tool in `appDir`, confirmed. Prints
// the failure message, if any; exit status 0 for a stored template, 3 for a refused one.
int storeAsChild(const QStringList &args)
{
    if (args.size() != 4)
        return 2;
    ::umask(mode_t(args[3].toUInt(nullptr, 8)));
    WidgetInspector::setExecutableLink(args[0] + QStringLiteral("/.executable-link"));
    Widget window;
    DialogDriver driver;
    driver.then(DialogDriver::chooseFile(args[1]));
    driver.then(DialogDriver::clickButton(texts::confirm));
    driver.then(DialogDriver::accept());
    WidgetInspector::slotButton(window, args[2].toInt())->click();
    const QVector<SeenDialog> &seen = driver.seen();
    if (seen.size() == 3) {
        std::fputs(seen[2].text.toUtf8().constData(), stdout);
        return 3;
    }
    return seen.size() == 2 ? 0 : 4;
}

// The child: the tool in `appDir` opened; prints 1 when slot 0 shows a preview, else 0.
int previewAsChild(const QStringList &args)
{
    if (args.size() != 1)
        return 2;
    WidgetInspector::setExecutableLink(args[0] + QStringLiteral("/.executable-link"));
    Widget window;
    const bool shown = !WidgetInspector::slotLabel(window, 0)->pixmap(Qt::ReturnByValue).isNull();
    std::fputs(shown ? "1" : "0", stdout);
    return 0;
}

} // namespace

// Who planted the link in the shared directory, and where it leads.
enum class Victim {
    MembersPrivateFile, // operator B's own mode-600 file
    RootsFile, // a root-owned file, mode 644
    Nowhere, // a dangling link into operator B's own directory
};
enum class FrontEnd { Window, Cli };
Q_DECLARE_METATYPE(Victim)
Q_DECLARE_METATYPE(FrontEnd)

class tst_SharedStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void storesThroughTheLink_data();
    void storesThroughTheLink();
    void operatorsReplaceEachOthersTemplates_data();
    void operatorsReplaceEachOthersTemplates();
    void fileOfAnotherOperatorWithoutGroupWrite();
    void plantedLinkIsNotFollowed_data();
    void plantedLinkIsNotFollowed();
    void plantedLinkIsNotPreviewed_data();
    void plantedLinkIsNotPreviewed();
    void linkSwappedInDuringAStore_data();
    void linkSwappedInDuringAStore();
    void swappedInBeforeAPreview_data();
    void swappedInBeforeAPreview();

private:
    struct Child
    {
        int status = -1;
        QString message; // standard output
        QString errors; // standard error
    };
    Child runAs(uint user, uint group, bool member, const QString &program,
                const QStringList &args);
    Child storeAs(uint user, uint group, bool member, const QString &candidate,
                  const QString &umask);
    void setUpPackageLayout();
    QString plantLink(Victim victim, const QByteArray &victimBytes);
    QString candidate(int seed);

    std::unique_ptr<AppDirFixture> m_root;
    QString m_appDir; // the executable's directory: links only
    QString m_shared; // where the links lead
};

void tst_SharedStore::init()
{
    m_root = std::make_unique<AppDirFixture>(QStringLiteral("usr/lib/cardtool"), configIni());
    QVERIFY(m_root->isValid());
    // Reachable by the operators of the second test.
    QVERIFY(QFile::setPermissions(m_root->root(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::ExeOther));
    const QDir root(m_root->root());
    QVERIFY(root.mkpath(QStringLiteral("var/lib/cardtool")));
    QVERIFY(root.mkpath(QStringLiteral("pick")));
    m_appDir = m_root->path();
    m_shared = root.filePath(QStringLiteral("var/lib/cardtool"));
}

void tst_SharedStore::cleanup()
{
    QVERIFY(!QApplication::activeModalWidget());
    m_root.reset();
}

QString tst_SharedStore::candidate(int seed)
{
    const QString path = QFileInfo(m_appDir + QStringLiteral("/../../../pick")).canonicalFilePath()
        + QStringLiteral("/new%1.bmp").arg(seed);
    return writeFile(path, fixtures::writeBmp(fixtures::picture(kLong, kShort, seed), 40))
        ? path
        : QString();
}

void tst_SharedStore::storesThroughTheLink_data()
{
    QTest::addColumn<QString>("linkText"); // relative to the application directory if not absolute
    QTest::addColumn<bool>("storedBefore");
    QTest::addColumn<bool>("viaSecondLink"); // the link leads to another link, then to the file

    QTest::newRow("absolute link, dangling: the first template")
        << "@shared/kValid.bmp" << false << false;
    QTest::newRow("absolute link to a stored template") << "@shared/kValid.bmp" << true << false;
    QTest::newRow("relative link, dangling")
        << "../../../var/lib/cardtool/kValid.bmp" << false << false;
    QTest::newRow("relative link to a stored template")
        << "../../../var/lib/cardtool/kValid.bmp" << true << false;
    QTest::newRow("link to a dangling link") << "@shared/second.bmp" << false << true;
}

void tst_SharedStore::storesThroughTheLink()
{
    QFETCH(QString, linkText);
    QFETCH(bool, storedBefore);
    QFETCH(bool, viaSecondLink);

    linkText.replace(QStringLiteral("@shared"), m_shared);
    const QString link = m_appDir + QLatin1Char('/') + kFileName;
    const QString target = m_shared + QLatin1Char('/') + kFileName;
    QVERIFY(QFile::link(linkText, link));
    if (viaSecondLink)
        QVERIFY(QFile::link(target, m_shared + QStringLiteral("/second.bmp")));
    const QByteArray oldBytes = fixtures::storedForm(fixtures::picture(kShort, kLong, 9));
    if (storedBefore)
        QVERIFY(writeFile(target, oldBytes));
    const QString pick = candidate(6);
    QVERIFY(!pick.isEmpty());
    const QStringList appDirBefore = QDir(m_appDir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

    Widget window;
    DialogDriver driver;
    driver.then(DialogDriver::chooseFile(pick));
    driver.then(DialogDriver::clickButton(texts::confirm));
    driver.then(DialogDriver::accept());
    WidgetInspector::slotButton(window, 0)->click();

    QVERIFY2(driver.seen().size() == 2,
             qPrintable(driver.seen().size() > 2 ? driver.seen()[2].text
                                                 : QStringLiteral("no dialog")));
    QCOMPARE(readFile(target), fixtures::storedForm(fixtures::picture(kLong, kShort, 6)));
    // The link is still the link, with the same text; the links beside it too.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFile::symLinkTarget(link), QFileInfo(QDir(m_appDir), linkText).absoluteFilePath());
    QCOMPARE(QFileInfo(link).canonicalFilePath(), target);
    if (viaSecondLink)
        QVERIFY(QFileInfo(m_shared + QStringLiteral("/second.bmp")).isSymLink());
    // Nothing new beside the link, and nothing but the template where it leads.
    QCOMPARE(QDir(m_appDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                      | QDir::NoDotAndDotDot),
             appDirBefore);
    QStringList expected{kFileName};
    if (viaSecondLink)
        expected << QStringLiteral("second.bmp");
    QCOMPARE(QDir(m_shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                      | QDir::NoDotAndDotDot),
             expected);
}

tst_SharedStore::Child tst_SharedStore::storeAs(uint user, uint group, bool member,
                                                const QString &pick, const QString &umask)
{
    return runAs(user, group, member, QCoreApplication::applicationFilePath(),
                 {kChildFlag, m_appDir, pick, QStringLiteral("0"), umask});
}

tst_SharedStore::Child tst_SharedStore::runAs(uint user, uint group, bool member,
                                              const QString &program, const QStringList &args)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_root->path());
    // A runtime directory of the operator's own keeps Qt from complaining about a missing one.
    const QString runtime = m_root->filePath(QStringLiteral("run-%1").arg(user));
    if (QDir().mkpath(runtime))
        setOwnerAndMode(runtime, user, group, 0700);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // The CLI's instance lock lives there; one of the operator's own keeps the test apart.
    env.insert(QStringLiteral("TMPDIR"), runtime);
    child.setProcessEnvironment(env);
    child.start(QStringLiteral("setpriv"),
                QStringList{QStringLiteral("--reuid=%1").arg(user),
                            QStringLiteral("--regid=%1").arg(group),
                            member ? QStringLiteral("--groups=%1").arg(kGroup)
                                   : QStringLiteral("--clear-groups"),
                            QStringLiteral("--"), program}
                    + args);
    Child result;
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit)
        return result;
    result.status = child.exitCode();
    result.message = QString::fromUtf8(child.readAllStandardOutput());
    result.errors = QString::fromUtf8(child.readAllStandardError());
    return result;
}

void tst_SharedStore::operatorsReplaceEachOthersTemplates_data()
{
    QTest::addColumn<QString>("umask");

    QTest::newRow("umask 022, Debian's default") << "022";
    QTest::newRow("umask 077") << "077";
    QTest::newRow("umask 002") << "002";
}

// Operator A stores the first template through the dangling link, B replaces it, A replaces
// B's: each store leaves a file of the group that the group may write.
void tst_SharedStore::operatorsReplaceEachOthersTemplates()
{
    QFETCH(QString, umask);
    if (::geteuid() != 0)
        QSKIP("acting as two operators needs root");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty(),
             "setpriv (util-linux) is needed");

    const QString link = m_appDir + QLatin1Char('/') + kFileName;
    const QString target = m_shared + QLatin1Char('/') + kFileName;
    QVERIFY(QFile::link(target, link));
    // As the package leaves them: the executable's directory root's alone, the shared one
    // the group's, set-group-ID.
    QVERIFY(setOwnerAndMode(m_appDir, 0, 0, 0755));
    QVERIFY(setOwnerAndMode(m_shared, 0, kGroup, 02775));
    QVERIFY(setOwnerAndMode(QFileInfo(m_shared).path(), 0, 0, 0755));
    QVERIFY(setOwnerAndMode(QFileInfo(m_appDir).path(), 0, 0, 0755));
    const QString pickA = candidate(6);
    const QString pickB = candidate(7);
    const QString pickOutsider = candidate(8);
    QVERIFY(!pickA.isEmpty() && !pickB.isEmpty() && !pickOutsider.isEmpty());
    for (const QString &pick : {pickA, pickB, pickOutsider})
        QVERIFY(
            QFile::setPermissions(pick, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const QByteArray bytesA = fixtures::storedForm(fixtures::picture(kLong, kShort, 6));
    const QByteArray bytesB = fixtures::storedForm(fixtures::picture(kLong, kShort, 7));

    // Someone outside the group cannot store, and says why.
    Child outsider = storeAs(kOutsider, kOutsider, false, pickOutsider, umask);
    QCOMPARE(outsider.status, 3);
    QCOMPARE(outsider.message,
             QStringLiteral("模板未能保存：程序所在的目录无法写入。原有的模板保持不变。"));
    QVERIFY(!QFileInfo::exists(target));

    struct Step
    {
        uint user;
        QString pick;
        QByteArray bytes;
    };
    for (const Step &step : {Step{kOperatorA, pickA, bytesA}, Step{kOperatorB, pickB, bytesB},
                             Step{kOperatorA, pickA, bytesA}}) {
        const Child c = storeAs(step.user, step.user, true, step.pick, umask);
        QVERIFY2(c.status == 0,
                 qPrintable(QStringLiteral("operator %1: status %2, %3")
                                .arg(step.user)
                                .arg(c.status)
                                .arg(c.message)));
        QCOMPARE(readFile(target), step.bytes);
        const FileState st = stateOf(target);
        QCOMPARE(st.owner, step.user);
        QCOMPARE(st.group, kGroup);
        QVERIFY2((st.mode & 0060) == 0060, qPrintable(QString::number(st.mode, 8)));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QDir(m_shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                          | QDir::NoDotAndDotDot),
                 QStringList{kFileName});
    }

    // The outsider still cannot replace it: the file is the group's, not everyone's.
    outsider = storeAs(kOutsider, kOutsider, false, pickOutsider, umask);
    QCOMPARE(outsider.status, 3);
    QCOMPARE(readFile(target), bytesA);
}

// A template that another operator stored without group write access (by hand, or with an
// older version of the tool) cannot be replaced; the message says so and the file stays.
void tst_SharedStore::fileOfAnotherOperatorWithoutGroupWrite()
{
    if (::geteuid() != 0)
        QSKIP("acting as two operators needs root");
    const QString link = m_appDir + QLatin1Char('/') + kFileName;
    const QString target = m_shared + QLatin1Char('/') + kFileName;
    QVERIFY(QFile::link(target, link));
    QVERIFY(setOwnerAndMode(m_appDir, 0, 0, 0755));
    QVERIFY(setOwnerAndMode(m_shared, 0, kGroup, 02775));
    const QByteArray oldBytes = fixtures::storedForm(fixtures::picture(kShort, kLong, 9));
    QVERIFY(writeFile(target, oldBytes));
    QVERIFY(setOwnerAndMode(target, kOperatorA, kGroup, 0644));
    const QString pick = candidate(7);
    QVERIFY(!pick.isEmpty());
    QVERIFY(QFile::setPermissions(pick, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

    const Child b = storeAs(kOperatorB, kOperatorB, true, pick, QStringLiteral("022"));
    QCOMPARE(b.status, 3);
    QCOMPARE(b.message,
             QStringLiteral("模板未能保存：没有权限替换原有的模板文件。原有的模板保持不变。"));
    QCOMPARE(readFile(target), oldBytes);
    QCOMPARE(stateOf(target).owner, kOperatorA);
    QCOMPARE(QDir(m_shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                      | QDir::NoDotAndDotDot),
             QStringList{kFileName});
}

// As the package leaves them: the executable's directory root's alone with a root-owned link
// into the shared one, which is the group's, set-group-ID.
void tst_SharedStore::setUpPackageLayout()
{
    QVERIFY(QFile::link(m_shared + QLatin1Char('/') + kFileName,
                        m_appDir + QLatin1Char('/') + kFileName));
    QVERIFY(setOwnerAndMode(m_appDir, 0, 0, 0755));
    QVERIFY(setOwnerAndMode(m_shared, 0, kGroup, 02775));
    QVERIFY(setOwnerAndMode(QFileInfo(m_shared).path(), 0, 0, 0755));
    QVERIFY(setOwnerAndMode(QFileInfo(m_appDir).path(), 0, 0, 0755));
}

// Operator A's link in place of the shared template, to the victim (written with
// `victimBytes` unless it is Nowhere). Returns the victim's path.
QString tst_SharedStore::plantLink(Victim victim, const QByteArray &victimBytes)
{
    const QString home = m_root->filePath(QStringLiteral("home-b"));
    if (!QDir().mkpath(home) || !setOwnerAndMode(home, kOperatorB, kOperatorB, 0700))
        return QString();
    QString path = home + QStringLiteral("/private.bmp");
    if (victim == Victim::RootsFile)
        path = m_root->filePath(QStringLiteral("roots.bmp"));
    if (victim == Victim::Nowhere)
        path = home + QStringLiteral("/.profile");
    else if (!writeFile(path, victimBytes)
             || !(victim == Victim::RootsFile
                      ? setOwnerAndMode(path, 0, 0, 0644)
                      : setOwnerAndMode(path, kOperatorB, kOperatorB, 0600)))
        return QString();
    const QString planted = m_shared + QLatin1Char('/') + kFileName;
    if (!QFile::link(path, planted)
        || ::lchown(QFile::encodeName(planted).constData(), kOperatorA, kGroup) != 0)
        return QString();
    return path;
}

void tst_SharedStore::plantedLinkIsNotFollowed_data()
{
    QTest::addColumn<FrontEnd>("frontEnd");
    QTest::addColumn<uint>("storer");
    QTest::addColumn<Victim>("victim");

    for (const FrontEnd frontEnd : {FrontEnd::Window, FrontEnd::Cli}) {
        const char *name = frontEnd == FrontEnd::Window ? "window" : "cli";
        QTest::addRow("%s: to another member's private file", name)
            << frontEnd << kOperatorB << Victim::MembersPrivateFile;
        QTest::addRow("%s: to a root-owned file, root storing", name)
            << frontEnd << 0u << Victim::RootsFile;
        QTest::addRow("%s: to a root-owned file, a member storing", name)
            << frontEnd << kOperatorB << Victim::RootsFile;
        QTest::addRow("%s: dangling, into another member's directory", name)
            << frontEnd << kOperatorB << Victim::Nowhere;
    }
}

// Operator A replaces the shared template with a link; whoever stores next is refused and
// told why, and the file the link names keeps its bytes, owner and mode (or stays absent).
void tst_SharedStore::plantedLinkIsNotFollowed()
{
    QFETCH(FrontEnd, frontEnd);
    QFETCH(uint, storer);
    QFETCH(Victim, victim);
    if (::geteuid() != 0)
        QSKIP("acting as several operators needs root");

    setUpPackageLayout();
    const QByteArray victimBytes("the victim's own bytes\n");
    const QString victimPath = plantLink(victim, victimBytes);
    QVERIFY(!victimPath.isEmpty());
    const FileState victimBefore = stateOf(victimPath);
    const QString planted = m_shared + QLatin1Char('/') + kFileName;
    const QString pick = candidate(6);
    QVERIFY(!pick.isEmpty());
    QVERIFY(QFile::setPermissions(pick, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

    Child c;
    if (frontEnd == FrontEnd::Window) {
        c = storeAs(storer, storer, true, pick, QStringLiteral("022"));
        QCOMPARE(c.status, 3);
    } else {
        const QString cli = m_appDir + QStringLiteral("/cardtool-cli");
        QVERIFY(QFile::exists(cli) || QFile::copy(QStringLiteral(CARDTOOL_CLI), cli));
        QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("755"), cli});
        c = runAs(storer, storer, true, cli,
                  {QStringLiteral("template"), QStringLiteral("store"),
                   QStringLiteral("print-front"), pick});
        QCOMPARE(c.status, 1);
    }
    const QString told = frontEnd == FrontEnd::Window ? c.message : c.errors;
    QVERIFY2(told.contains(planted) && told.contains(QStringLiteral("链接")), qPrintable(told));

    if (victim == Victim::Nowhere) {
        QVERIFY(!QFileInfo::exists(victimPath));
    } else {
        QCOMPARE(readFile(victimPath), victimBytes);
        const FileState after = stateOf(victimPath);
        QCOMPARE(after.owner, victimBefore.owner);
        QCOMPARE(after.group, victimBefore.group);
        QCOMPARE(after.mode, victimBefore.mode);
    }
    QVERIFY(QFileInfo(planted).isSymLink());
    QCOMPARE(QFile::symLinkTarget(planted), victimPath);
}

void tst_SharedStore::plantedLinkIsNotPreviewed_data()
{
    QTest::addColumn<uint>("linkOwner");
    QTest::addColumn<Victim>("victim");
    QTest::addColumn<bool>("previewed");

    QTest::newRow("another member's link to my private picture")
        << kOperatorA << Victim::MembersPrivateFile << false;
    QTest::newRow("another member's link to a root-owned picture")
        << kOperatorA << Victim::RootsFile << false;
    QTest::newRow("my own link to my picture") << kOperatorB << Victim::MembersPrivateFile << true;
    QTest::newRow("root's link to a root-owned picture") << 0u << Victim::RootsFile << true;
}

// The window of operator B opens with a link in the shared template's place.
void tst_SharedStore::plantedLinkIsNotPreviewed()
{
    QFETCH(uint, linkOwner);
    QFETCH(Victim, victim);
    QFETCH(bool, previewed);
    if (::geteuid() != 0)
        QSKIP("acting as several operators needs root");

    setUpPackageLayout();
    const QString planted = m_shared + QLatin1Char('/') + kFileName;
    QVERIFY(
        !plantLink(victim, fixtures::writeBmp(fixtures::picture(kLong, kShort, 3), 40)).isEmpty());
    QCOMPARE(::lchown(QFile::encodeName(planted).constData(), linkOwner, kGroup), 0);

    const Child c = runAs(kOperatorB, kOperatorB, true, QCoreApplication::applicationFilePath(),
                          {kPreviewFlag, m_appDir});
    QCOMPARE(c.status, 0);
    QCOMPARE(c.message, previewed ? QStringLiteral("1") : QStringLiteral("0"));
}

void tst_SharedStore::linkSwappedInDuringAStore_data()
{
    QTest::addColumn<bool>("storedBefore");
    QTest::addColumn<bool>("throughOwnLink"); // the slot's name is this account's link

    QTest::newRow("a template stored before") << true << false;
    QTest::newRow("nothing stored before") << false << false;
    QTest::newRow("through this account's link into the shared directory") << true << true;
}

// Another account replaces the template with a link after the store has looked at it and
// before the new template takes its place: the link is replaced, never followed.
void tst_SharedStore::linkSwappedInDuringAStore()
{
    QFETCH(bool, storedBefore);
    QFETCH(bool, throughOwnLink);

    const QString slotPath = m_appDir + QLatin1Char('/') + kFileName;
    const QString replaced = throughOwnLink ? m_shared + QLatin1Char('/') + kFileName : slotPath;
    if (throughOwnLink)
        QVERIFY(QFile::link(replaced, slotPath));
    if (storedBefore)
        QVERIFY(writeFile(replaced, QByteArrayLiteral("the old template")));
    const QString victim = m_root->root() + QStringLiteral("/pick/victim");
    const QByteArray victimBytes("the victim's own bytes\n");
    QVERIFY(writeFile(victim, victimBytes));

    const fixtures::Picture picture = fixtures::picture(kLong, kShort, 5);
    FIBITMAP *image = fixtures::freeImageLoad(fixtures::writeBmp(picture, 40));
    QVERIFY(image);
    bool swapped = false;
    templatefile::setAfterLookHookForTests([&] {
        QFile::remove(replaced);
        swapped = QFile::link(victim, replaced);
    });
    const QString why = templatefile::store(slotPath, image);
    templatefile::setAfterLookHookForTests({});
    FreeImage_Unload(image);

    QVERIFY(swapped);
    QCOMPARE(why, QString());
    QCOMPARE(readFile(victim), victimBytes);
    QVERIFY(!QFileInfo(replaced).isSymLink());
    QCOMPARE(readFile(replaced), fixtures::storedForm(picture));
    QCOMPARE(QFileInfo(slotPath).isSymLink(), throughOwnLink);
}

void tst_SharedStore::swappedInBeforeAPreview_data()
{
    QTest::addColumn<bool>("pipe"); // a named pipe rather than a link to a picture

    QTest::newRow("a link to another member's picture") << false;
    QTest::newRow("a named pipe") << true;
}

// Between the start-up's look at a template and its reading, another account puts a link to a
// picture, or a named pipe, in the template's place: the preview shows neither, and the
// window does not wait on the pipe.
void tst_SharedStore::swappedInBeforeAPreview()
{
    QFETCH(bool, pipe);

    const QString slotPath = m_appDir + QLatin1Char('/') + kFileName;
    QVERIFY(writeFile(slotPath, QByteArrayLiteral("not a picture")));
    const QString victim = m_root->root() + QStringLiteral("/pick/victim.bmp");
    QVERIFY(writeFile(victim, fixtures::writeBmp(fixtures::picture(kLong, kShort, 3), 40)));

    bool swapped = false;
    templatefile::setAfterLookHookForTests([&] {
        if (swapped)
            return;
        QFile::remove(slotPath);
        swapped = pipe ? ::mkfifo(QFile::encodeName(slotPath).constData(), 0600) == 0
                       : QFile::link(victim, slotPath);
    });
    // Should the window wait on the pipe, a writer that comes and goes ends the wait.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 40 && !done; ++i)
            QThread::msleep(50);
        if (!done)
            ::close(::open(QFile::encodeName(slotPath).constData(), O_WRONLY | O_NONBLOCK));
    });
    QElapsedTimer opening;
    opening.start();
    std::unique_ptr<Widget> window = std::make_unique<Widget>();
    const qint64 took = opening.elapsed();
    done = true;
    writer.join();
    templatefile::setAfterLookHookForTests({});

    QVERIFY(swapped);
    QVERIFY(WidgetInspector::slotLabel(*window, 0)->pixmap(Qt::ReturnByValue).isNull());
    QVERIFY2(took < 1500, qPrintable(QStringLiteral("the window took %1 ms to open").arg(took)));
}

int main(int argc, char *argv[])
{
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 1 && args[1] == kChildFlag)
        return storeAsChild(args.mid(2));
    if (args.size() > 1 && args[1] == kPreviewFlag)
        return previewAsChild(args.mid(2));
    tst_SharedStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sharedstore.moc"
