// SPDX-License-Identifier: LGPL-3.0-or-later
// The Debian package as dpkg-buildpackage builds it, source and binary, from a copy of the
// source tree: lintian's verdict on both, what goes into the source package, the binary
// package's files and links, its dependencies, its conffile, its maintainer scripts and the
// hardening of the executable. Nothing here depends on which Debian release builds it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Run
{
    bool ok = false;
    QByteArray out;
};

Run run(const QString &program, const QStringList &arguments, const QString &dir = QString(),
        int timeoutMs = 600000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!dir.isEmpty())
        process.setWorkingDirectory(dir);
    process.start(program, arguments);
    Run result;
    const bool finished = process.waitForFinished(timeoutMs);
    result.out = process.readAll();
    result.ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return result;
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class tst_Package : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lintianFindsNothing();
    void sourceLeavesBuildTreesOut();
    void contents_data();
    void contents();
    void nothingWritableUnderUsr();
    void udevRuleIsTheBuildsOwn();
    void dependencies_data();
    void dependencies();
    void configurationIsTheOneConffile();
    void maintainerScripts();
    void hardenedExecutable();

private:
    QString field(const QString &name);
    QString udevRuleEntry() const;

    QTemporaryDir work;
    QString tree; // the copy of the source tree that was built
    QString deb;
    QString changes;
    QString sourceTarball;
    QString control; // the package's control files, unpacked
    QString unpacked; // the package's files, unpacked
    QByteArray buildLog;
    QStringList listing; // "mode owner path[ -> target]" per entry of dpkg-deb -c
};

void tst_Package::initTestCase()
{
    for (const char *tool : {"dpkg-buildpackage", "dh", "dpkg-deb", "lintian", "git", "readelf"})
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
                 qPrintable(
                     QStringLiteral("%1 is needed (scripts/deps.sh test installs it)").arg(tool)));
    QVERIFY(work.isValid());

    // The tree as it is, tracked files and new ones, without build directories; the build
    // writes beside and into the copy, never into the source tree.
    tree = work.filePath(QStringLiteral("src"));
    QVERIFY(QDir().mkpath(tree));
    const Run copy = run(QStringLiteral("sh"),
                         {QStringLiteral("-c"),
                          QStringLiteral("git ls-files -z -co --exclude-standard | "
                                         "xargs -0 cp -a --parents -t \"$0\""),
                          tree},
                         QStringLiteral(CARDTOOL_SOURCE_DIR));
    QVERIFY2(copy.ok, copy.out.constData());
    // A developer's build trees, which the source package must leave out.
    for (const char *leftover : {"build/CMakeCache.txt", "build-asan/tests/tst_usb"}) {
        const QString path = tree + QLatin1Char('/') + QLatin1String(leftover);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("left over\n") > 0);
    }

    const Run build = run(QStringLiteral("dpkg-buildpackage"),
                          {QStringLiteral("-us"), QStringLiteral("-uc")}, tree);
    buildLog = build.out;
    QVERIFY2(build.ok, build.out.right(4000).constData());
    const QStringList debs =
        QDir(work.path()).entryList({QStringLiteral("cardtool_*.deb")}, QDir::Files);
    QCOMPARE(debs.size(), 1);
    deb = work.filePath(debs.first());
    const QStringList changesFiles =
        QDir(work.path()).entryList({QStringLiteral("*.changes")}, QDir::Files);
    QCOMPARE(changesFiles.size(), 1);
    changes = work.filePath(changesFiles.first());
    const QStringList tarballs =
        QDir(work.path()).entryList({QStringLiteral("cardtool_*.tar.*")}, QDir::Files);
    QCOMPARE(tarballs.size(), 1);
    sourceTarball = work.filePath(tarballs.first());

    const Run contents = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb});
    QVERIFY2(contents.ok, contents.out.constData());
    // "drwxr-xr-x root/root 0 2026-12-11 13:45 ./usr/" -> "drwxr-xr-x root/root /usr/"
    static const QRegularExpression entry(
        QStringLiteral("^(\\S+)\\s+(\\S+)\\s+\\d+\\s+\\S+\\s+\\S+\\s+\\.(/.*)$"));
    for (const QString &line :
         QString::fromUtf8(contents.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = entry.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        listing << m.captured(1) + QLatin1Char(' ') + m.captured(2) + QLatin1Char(' ')
                + m.captured(3);
    }

    control = work.filePath(QStringLiteral("control"));
    unpacked = work.filePath(QStringLiteral("root"));
    const Run e = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), deb, control});
    QVERIFY2(e.ok, e.out.constData());
    const Run x = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, unpacked});
    QVERIFY2(x.ok, x.out.constData());
}

QString tst_Package::field(const QString &name)
{
    const Run r = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, name});
    return r.ok ? QString::fromUtf8(r.out).trimmed() : QString();
}

// The source package, the binary package, the debug symbols, the build information and the
// .changes, pedantic tags included; informational tags are shown, not judged. Nothing
// overrides a tag.
void tst_Package::lintianFindsNothing()
{
    QVERIFY2(readText(changes).contains(QStringLiteral(".dsc\n")), "no source in the .changes");
    const Run lintian = run(QStringLiteral("lintian"),
                            {QStringLiteral("--pedantic"), QStringLiteral("--display-info"),
                             QStringLiteral("--fail-on"), QStringLiteral("error,warning,pedantic"),
                             QStringLiteral("--show-overrides"), changes});
    qInfo("lintian:\n%s", lintian.out.constData());
    QVERIFY2(lintian.ok, lintian.out.constData());
    QVERIFY2(!lintian.out.contains("O: "), "a tag was overridden");
    QVERIFY(!QFileInfo::exists(tree + QStringLiteral("/debian/source/lintian-overrides")));
    QVERIFY(!QFileInfo::exists(tree + QStringLiteral("/debian/cardtool.lintian-overrides")));
    for (const QString &line : qAsConst(listing))
        QVERIFY2(!line.contains(QStringLiteral("/usr/share/lintian/")), qPrintable(line));
}

// dpkg-source packs the whole directory into a native package: a build tree there would ship
// as source.
void tst_Package::sourceLeavesBuildTreesOut()
{
    const Run list = run(QStringLiteral("tar"), {QStringLiteral("-tf"), sourceTarball});
    QVERIFY2(list.ok, list.out.constData());
    // Below the tarball's one top directory.
    QStringList entries;
    for (const QString &entry :
         QString::fromUtf8(list.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        entries << entry.section(QLatin1Char('/'), 1);
    QVERIFY2(entries.contains(QStringLiteral("CMakeLists.txt")), list.out.constData());
    QVERIFY(entries.contains(QStringLiteral("debian/source/options")));
    for (const QString &entry : qAsConst(entries)) {
        const QString top = entry.section(QLatin1Char('/'), 0, 0);
        QVERIFY2(top != QLatin1String("build") && !top.startsWith(QLatin1String("build-"))
                     && top != QLatin1String(".git"),
                 qPrintable(entry));
    }
}

void tst_Package::contents_data()
{
    QTest::addColumn<QString>("entry");

    QTest::newRow("executable") << "-rwxr-xr-x root/root /usr/lib/cardtool/cardtool";
    QTest::newRow("launcher on the PATH")
        << "lrwxrwxrwx root/root /usr/bin/cardtool -> ../lib/cardtool/cardtool";
    QTest::newRow("command line beside it")
        << "-rwxr-xr-x root/root /usr/lib/cardtool/cardtool-cli";
    QTest::newRow("command line on the PATH")
        << "lrwxrwxrwx root/root /usr/bin/cardtool-cli -> ../lib/cardtool/cardtool-cli";
    QTest::newRow("configuration in /etc") << "-rw-r--r-- root/root /etc/cardtool/configTool.ini";
    QTest::newRow("configuration link beside the executable")
        << "lrwxrwxrwx root/root /usr/lib/cardtool/configTool.ini -> /etc/cardtool/configTool.ini";
    QTest::newRow("link: print area front")
        << "lrwxrwxrwx root/root /usr/lib/cardtool/kValid.bmp -> /var/lib/cardtool/kValid.bmp";
    QTest::newRow("link: print area back")
        << "lrwxrwxrwx root/root /usr/lib/cardtool/kValidR.bmp -> /var/lib/cardtool/kValidR.bmp";
    QTest::newRow("link: erase area front")
        << "lrwxrwxrwx root/root /usr/lib/cardtool/erasing_custom.bmp -> "
           "/var/lib/cardtool/erasing_custom.bmp";
    QTest::newRow("link: erase area back")
        << "lrwxrwxrwx root/root /usr/lib/cardtool/erasing_custom_r.bmp -> "
           "/var/lib/cardtool/erasing_custom_r.bmp";
    QTest::newRow("the private directory, root's alone")
        << "drwxr-xr-x root/root /usr/lib/cardtool/";
    QTest::newRow("desktop entry")
        << "-rw-r--r-- root/root /usr/share/applications/io.github.cardtool.CardTool.desktop";
    QTest::newRow("icon")
        << "-rw-r--r-- root/root /usr/share/icons/hicolor/scalable/apps/io.github.cardtool.CardTool.svg";
    QTest::newRow("metainfo")
        << "-rw-r--r-- root/root /usr/share/metainfo/io.github.cardtool.CardTool.metainfo.xml";
    QTest::newRow("manual page") << "-rw-r--r-- root/root /usr/share/man/man1/cardtool.1.gz";
    QTest::newRow("command line's manual page")
        << "-rw-r--r-- root/root /usr/share/man/man1/cardtool-cli.1.gz";
    QTest::newRow("copyright") << "-rw-r--r-- root/root /usr/share/doc/cardtool/copyright";
    QTest::newRow("changelog") << "-rw-r--r-- root/root /usr/share/doc/cardtool/changelog.gz";
}

void tst_Package::contents()
{
    QFETCH(QString, entry);
    QVERIFY2(listing.contains(entry), qPrintable(listing.join(QLatin1Char('\n'))));
}

// Nothing the package ships may be written at run time: no group or world write bit, no
// other owner than root, and the shared template directory is made by the postinst, not
// shipped (dpkg would reset its mode on every upgrade).
void tst_Package::nothingWritableUnderUsr()
{
    for (const QString &line : qAsConst(listing)) {
        const QString mode = line.section(QLatin1Char(' '), 0, 0);
        QVERIFY2(line.section(QLatin1Char(' '), 1, 1) == QLatin1String("root/root"),
                 qPrintable(line));
        if (!mode.startsWith(QLatin1Char('l'))) {
            QVERIFY2(mode[5] != QLatin1Char('w') && mode[8] != QLatin1Char('w'), qPrintable(line));
            QVERIFY2(!mode.contains(QLatin1Char('s')), qPrintable(line));
        }
        QVERIFY2(!line.section(QLatin1Char(' '), 2).startsWith(QLatin1String("/var/")),
                 qPrintable(line));
    }
}

QString tst_Package::udevRuleEntry() const
{
    for (const QString &line : listing) {
        if (line.endsWith(QLatin1String("/udev/rules.d/70-cardtool.rules")))
            return line;
    }
    return QString();
}

// One rule, where udev reads rules on the release that built the package (/lib on Debian 12
// is /usr/lib on a merged /usr), ordered before 73-seat-late.rules for uaccess, and the one the
// build generated from the vendor list.
void tst_Package::udevRuleIsTheBuildsOwn()
{
    const QString entry = udevRuleEntry();
    QVERIFY2(!entry.isEmpty(), qPrintable(listing.join(QLatin1Char('\n'))));
    const QString path = entry.section(QLatin1Char(' '), 2);
    QVERIFY2(path == QLatin1String("/usr/lib/udev/rules.d/70-cardtool.rules")
                 || path == QLatin1String("/lib/udev/rules.d/70-cardtool.rules"),
             qPrintable(entry));
    QVERIFY2(entry.startsWith(QLatin1String("-rw-r--r-- root/root ")), qPrintable(entry));
    int rules = 0;
    for (const QString &line : qAsConst(listing))
        rules +=
            line.contains(QLatin1String("/udev/rules.d/")) && line.endsWith(QLatin1String(".rules"))
            ? 1
            : 0;
    QCOMPARE(rules, 1);

    QFile built(QStringLiteral(CARDTOOL_BUILD_DIR "/packaging/70-cardtool.rules"));
    QVERIFY2(built.open(QIODevice::ReadOnly), qPrintable(built.fileName()));
    QFile shipped(unpacked + path);
    QVERIFY2(shipped.open(QIODevice::ReadOnly), qPrintable(shipped.fileName()));
    QCOMPARE(shipped.readAll(), built.readAll());
}

void tst_Package::dependencies_data()
{
    QTest::addColumn<QString>("alternatives"); // one dependency: its alternatives, "|" between

    QTest::newRow("Qt 5 widgets") << "libqt5widgets5";
    QTest::newRow("libusb") << "libusb-1.0-0";
    QTest::newRow("FreeImage") << "libfreeimage3";
    QTest::newRow("adduser, for the postinst") << "adduser";
    QTest::newRow("Qt 5 SVG, for the window's icon") << "libqt5svg5";
    QTest::newRow("Qt 5 network, the socket a second start asks") << "libqt5network5";
    QTest::newRow("Qt 5 X11 extras, the second start's startup id") << "libqt5x11extras5";
    QTest::newRow("Qt 5 D-Bus: the sleep inhibitor, notifications") << "libqt5dbus5";
    // Every text of the window is Chinese: without a CJK font it shows boxes.
    QTest::newRow("a CJK font") << "fonts-wqy-microhei|fonts-noto-cjk";
}

void tst_Package::dependencies()
{
    QFETCH(QString, alternatives);
    const QString depends = field(QStringLiteral("Depends"));
    QVERIFY(!depends.isEmpty());
    QStringList found;
    for (const QString &dependency : depends.split(QLatin1Char(','))) {
        QStringList names;
        for (const QString &alternative : dependency.split(QLatin1Char('|')))
            names << alternative.trimmed().section(QLatin1Char(' '), 0, 0);
        found << names.join(QLatin1Char('|'));
    }
    QVERIFY2(found.contains(alternatives), qPrintable(depends));
    // Qt's own texts in the desktop's language; without it they are English.
    QCOMPARE(field(QStringLiteral("Recommends")), QStringLiteral("qttranslations5-l10n"));
}

// Upgrades keep an operator's edits of configTool.ini; nothing under /usr is a conffile.
void tst_Package::configurationIsTheOneConffile()
{
    QCOMPARE(readText(control + QStringLiteral("/conffiles")),
             QStringLiteral("/etc/cardtool/configTool.ini\n"));
    QCOMPARE(readText(unpacked + QStringLiteral("/etc/cardtool/configTool.ini")),
             readText(QStringLiteral(CARDTOOL_SOURCE_DIR "/resources/configTool.ini")));
}

// The scripts parse. (package_roundtrip runs them: the vendors that the postinst triggers.)
void tst_Package::maintainerScripts()
{
    for (const char *script : {"postinst", "postrm"}) {
        const QString path = control + QLatin1Char('/') + QLatin1String(script);
        QVERIFY2(QFileInfo(path).isExecutable(), script);
        const Run syntax = run(QStringLiteral("sh"), {QStringLiteral("-n"), path});
        QVERIFY2(syntax.ok, syntax.out.constData());
        QVERIFY2(!readText(path).contains(QStringLiteral("dpkg-statoverride")), script);
    }
}

// What hardening=+all asks for: position-independent, immediate binding, read-only
// relocations, and the compiler's checks on every object. (lintian's informational
// hardening-no-fortify-functions only means that no call had a checked variant to use.)
void tst_Package::hardenedExecutable()
{
    const QString exe = unpacked + QStringLiteral("/usr/lib/cardtool/cardtool");
    const Run header = run(QStringLiteral("readelf"), {QStringLiteral("-h"), exe});
    QVERIFY2(header.ok && header.out.contains("DYN (Position-Independent Executable file)"),
             header.out.constData());
    const Run dynamic = run(QStringLiteral("readelf"), {QStringLiteral("-d"), exe});
    QVERIFY2(dynamic.ok && dynamic.out.contains("BIND_NOW"), dynamic.out.constData());
    const Run segments = run(QStringLiteral("readelf"), {QStringLiteral("-lW"), exe});
    QVERIFY2(segments.ok && segments.out.contains("GNU_RELRO"), segments.out.constData());

    // A compile line of CMake's makefiles, whatever the release names the compiler.
    static const QRegularExpression compileLine(
        QStringLiteral("^\\S+ .* -o CMakeFiles/\\S+\\.o -c \\S+\\.cpp$"));
    int compiled = 0;
    for (const QByteArray &line : buildLog.split('\n')) {
        if (!compileLine.match(QString::fromUtf8(line)).hasMatch())
            continue;
        ++compiled;
        // Later releases raise the fortify level; 2 is the least.
        for (const char *flag : {" -D_FORTIFY_SOURCE=[23] ", " -fstack-protector-strong ", " -O2 ",
                                 " -Werror=format-security "})
            QVERIFY2(
                QRegularExpression(QLatin1String(flag)).match(QString::fromUtf8(line)).hasMatch(),
                qPrintable(QStringLiteral("%1 missing: %2")
                               .arg(QLatin1String(flag), QString::fromUtf8(line))));
    }
    QVERIFY(compiled > 0);
}

QTEST_GUILESS_MAIN(tst_Package)
#include "tst_package.moc"
