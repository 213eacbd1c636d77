// SPDX-License-Identifier: LGPL-3.0-or-later
// Desktop entry, AppStream metainfo and icon: the freedesktop validators, and the names by
// which the three files and the installed launcher find one another.
#include "desktopsetup.h"

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

namespace {

// One id ties the files together: the packaging file names, the entry's Icon, the metainfo id and
// launchable, and kAppId.
const QString appId = QStringLiteral("io.github.cardtool.CardTool");

QString packagingFile(const QString &suffix)
{
    // E.g. the suffix .desktop gives the source tree's
    // packaging/io.github.cardtool.CardTool.desktop.
    return QStringLiteral(CARDTOOL_SOURCE_DIR "/packaging/") + appId + suffix;
}

// Generated at build time (vendor IDs, version).
QString metainfoFile()
{
    return QStringLiteral(CARDTOOL_BUILD_DIR "/packaging/") + appId
        + QStringLiteral(".metainfo.xml");
}

// A file that cannot be opened or parsed gives a null document whose root tag is empty, so the
// tests fail at their first comparison and not here.
QDomDocument metainfo()
{
    QDomDocument doc;
    QFile file(metainfoFile());
    if (file.open(QIODevice::ReadOnly))
        doc.setContent(&file);
    return doc;
}

// Reads the key from the Desktop Entry group as UTF-8 INI text; a missing key gives an empty
// string.
QString desktopValue(const QString &key)
{
    QSettings entry(packagingFile(QStringLiteral(".desktop")), QSettings::IniFormat);
    entry.setIniCodec("UTF-8");
    return entry.value(QStringLiteral("Desktop Entry/") + key).toString();
}

} // namespace

class tst_DesktopFiles : public QObject
{
    Q_OBJECT

private slots:
    void validatorAccepts_data();
    void validatorAccepts();
    void entryStartsTheLauncherWithTheIcon();
    void entryNamesTheToolsWindow();
    void metainfoNamesTheEntry();
    void metainfoReleaseIsTheProjectVersion();
    void iconIsASquareSvg();
};

void tst_DesktopFiles::validatorAccepts_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");

    // Each validator checks one of the two files; the metainfo checked is the generated one in the
    // build tree.
    QTest::newRow("desktop-file-validate")
        << "desktop-file-validate" << QStringList{packagingFile(QStringLiteral(".desktop"))};
    // --no-net keeps appstreamcli from checking anything over the network.
    QTest::newRow("appstreamcli validate")
        << "appstreamcli"
        << QStringList{QStringLiteral("validate"), QStringLiteral("--no-net"), metainfoFile()};
}

void tst_DesktopFiles::validatorAccepts()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);

    // A missing validator fails the row with a message instead of skipping it.
    const QString path = QStandardPaths::findExecutable(program);
    QVERIFY2(!path.isEmpty(),
             qPrintable(program + QStringLiteral(" is needed (scripts/deps.sh test installs it)")));
    QProcess validator;
    // Output and error merged, so the whole report becomes the failure message.
    validator.setProcessChannelMode(QProcess::MergedChannels);
    validator.start(path, arguments);
    // Up to a minute; a crash or a non-zero exit fails the row.
    QVERIFY(validator.waitForFinished(60000));
    const QByteArray output = validator.readAll();
    QVERIFY2(validator.exitStatus() == QProcess::NormalExit && validator.exitCode() == 0,
             output.constData());
}

void tst_DesktopFiles::entryStartsTheLauncherWithTheIcon()
{
    // The launcher installed on the PATH, not a path into the tool's directory.
    QCOMPARE(desktopValue(QStringLiteral("Exec")), QStringLiteral("cardtool"));
    QCOMPARE(desktopValue(QStringLiteral("Icon")), appId);
    QVERIFY(QFileInfo::exists(packagingFile(QStringLiteral(".svg"))));
}

// Qt names the window's class after the executable, so the launcher's name is the WM_CLASS
// the desktop finds (tst_install reads it from the running window). The tool names the entry
// itself as its Wayland app id.
void tst_DesktopFiles::entryNamesTheToolsWindow()
{
    // StartupWMClass must equal Exec, which the test above pins to cardtool.
    QCOMPARE(desktopValue(QStringLiteral("StartupWMClass")), desktopValue(QStringLiteral("Exec")));
    QCOMPARE(desktopValue(QStringLiteral("X-GNOME-SingleWindow")), QStringLiteral("true"));
    // kAppId comes from desktopsetup.h and must spell the same id.
    QCOMPARE(QString::fromLatin1(kAppId), appId);
}

void tst_DesktopFiles::metainfoNamesTheEntry()
{
    const QDomDocument doc = metainfo();
    const QDomElement component = doc.documentElement();
    QCOMPARE(component.tagName(), QStringLiteral("component"));
    QCOMPARE(component.firstChildElement(QStringLiteral("id")).text(), appId);
    QCOMPARE(component.firstChildElement(QStringLiteral("launchable")).text(),
             appId + QStringLiteral(".desktop"));
    QCOMPARE(component.firstChildElement(QStringLiteral("provides"))
                 .firstChildElement(QStringLiteral("binary"))
                 .text(),
             QStringLiteral("cardtool"));
}

void tst_DesktopFiles::metainfoReleaseIsTheProjectVersion()
{
    // The first release under releases is taken as the newest, as AppStream lists them newest
    // first.
    const QDomElement newest = metainfo()
                                   .documentElement()
                                   .firstChildElement(QStringLiteral("releases"))
                                   .firstChildElement(QStringLiteral("release"));
    QCOMPARE(newest.attribute(QStringLiteral("version")), QStringLiteral(CARDTOOL_VERSION));
}

void tst_DesktopFiles::iconIsASquareSvg()
{
    QDomDocument doc;
    QFile file(packagingFile(QStringLiteral(".svg")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString error;
    // Namespace processing is on, so namespaceURI below is filled; a parse error becomes the
    // failure message.
    QVERIFY2(doc.setContent(&file, true, &error), qPrintable(error));
    const QDomElement svg = doc.documentElement();
    QCOMPARE(svg.tagName(), QStringLiteral("svg"));
    QCOMPARE(svg.namespaceURI(), QStringLiteral("http://www.w3.org/2000/svg"));
    // Split on single spaces: 0 0 64 64 gives four parts, and the last two are compared as text,
    // so 64 and 64.0 would not match.
    const QStringList box = svg.attribute(QStringLiteral("viewBox")).split(QLatin1Char(' '));
    QCOMPARE(box.size(), 4);
    QCOMPARE(box[2], box[3]);
}

QTEST_GUILESS_MAIN(tst_DesktopFiles)
#include "tst_desktopfiles.moc"
