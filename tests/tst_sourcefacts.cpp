// SPDX-License-Identifier: LGPL-3.0-or-later
// Facts that the build generates everywhere else but that are also written by hand: the
// package's version in debian/changelog and the manual pages, and the printers' vendor IDs in
// the README, each against the build's one list; and the metainfo's licence, which its
// header and debian/copyright state too.
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

namespace {

QString sourceText(const QString &relativePath)
{
    QFile file(QStringLiteral(CARDTOOL_SOURCE_DIR "/") + relativePath);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The first capture of the first match of pattern in text, or a null string.
QString firstCapture(const QString &text, const QString &pattern)
{
    const QRegularExpressionMatch m =
        QRegularExpression(pattern, QRegularExpression::MultilineOption).match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

const QStringList vendorIds =
    QStringLiteral(CARDTOOL_VENDOR_IDS).split(QLatin1Char(' '), Qt::SkipEmptyParts);

} // namespace

class tst_SourceFacts : public QObject
{
    Q_OBJECT

private slots:
    void versionIsTheProjects_data();
    void versionIsTheProjects();
    void readmeNamesTheVendors_data();
    void readmeNamesTheVendors();
    void metainfoLicenceIsStatedAlike();
};

void tst_SourceFacts::versionIsTheProjects_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("pattern"); // its first capture is the version

    // The newest entry is the package's version; a native package has no Debian revision.
    QTest::newRow("debian/changelog") << "debian/changelog"
                                      << "\\Acardtool \\(([^)]*)\\) ";
    QTest::newRow("manual page") << "packaging/cardtool.1"
                                 << "^\\.TH .* \"cardtool ([^\"]*)\"";
    QTest::newRow("command line's manual page") << "packaging/cardtool-cli.1"
                                                << "^\\.TH .* \"cardtool ([^\"]*)\"";
}

void tst_SourceFacts::versionIsTheProjects()
{
    QFETCH(QString, file);
    QFETCH(QString, pattern);

    const QString text = sourceText(file);
    QVERIFY2(!text.isEmpty(), qPrintable(file));
    const QString version = firstCapture(text, pattern);
    QVERIFY2(!version.isNull(), qPrintable(file + QStringLiteral(": no version found")));
    QCOMPARE(version, QStringLiteral(CARDTOOL_VERSION));
}

void tst_SourceFacts::readmeNamesTheVendors_data()
{
    QTest::addColumn<QString>("pattern"); // its first capture lists the vendor IDs
    QTest::addColumn<QString>("separator");

    QTest::newRow("what the rule matches") << "vendor IDs ([0-9a-f]{4}(?:, [0-9a-f]{4})*)"
                                           << ", ";
    QTest::newRow("triggering by hand") << "^ *for v in ([0-9a-f ]+); do sudo udevadm trigger"
                                        << " ";
}

void tst_SourceFacts::readmeNamesTheVendors()
{
    QFETCH(QString, pattern);
    QFETCH(QString, separator);

    QVERIFY(!vendorIds.isEmpty());
    const QString listed = firstCapture(sourceText(QStringLiteral("README.md")), pattern);
    QVERIFY2(!listed.isNull(), qPrintable(QStringLiteral("README.md: nothing matches ") + pattern));
    QCOMPARE(listed.trimmed().split(separator), vendorIds);
}

// AppStream wants the metadata under a permissive licence of its own, not the program's.
void tst_SourceFacts::metainfoLicenceIsStatedAlike()
{
    const QString name = QStringLiteral("packaging/io.github.cardtool.CardTool.metainfo.xml.in");
    const QString metainfo = sourceText(name);
    const QString declared =
        firstCapture(metainfo, QStringLiteral("<metadata_license>([^<]*)</metadata_license>"));
    QVERIFY2(!declared.isEmpty(), "no metadata_license");
    QCOMPARE(firstCapture(metainfo, QStringLiteral("SPDX-License-Identifier: (\\S+)")), declared);

    // The last Files: stanza that names the file decides, as in the copyright format.
    QString licence;
    for (const QString &stanza :
         sourceText(QStringLiteral("debian/copyright")).split(QStringLiteral("\n\n"))) {
        const QStringList files =
            firstCapture(stanza, QStringLiteral("^Files: (.*)$")).split(QLatin1Char(' '));
        if (files.contains(name) || files.contains(QStringLiteral("*")))
            licence = firstCapture(stanza, QStringLiteral("^License: (\\S+)$"));
    }
    QCOMPARE(licence, declared);
}

QTEST_GUILESS_MAIN(tst_SourceFacts)
#include "tst_sourcefacts.moc"
