// SPDX-License-Identifier: LGPL-3.0-or-later
// The window at the usual desktop scales, on X servers of given DPI: the same logical size,
// device pixels to match the screen, and every text as at 96 dpi, fitting its widget.
#include "bmpfixtures.h"
#include "testfiles.h"
#include "x11resources.h"
#include "xvfbserver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class tst_HighDpi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void windowScalesAsOne_data();
    void windowScalesAsOne();

private:
    QTemporaryDir appDir;
};

void tst_HighDpi::initTestCase()
{
    QVERIFY2(!XvfbServer::program().isEmpty(), "Xvfb is needed (scripts/deps.sh test installs it)");
    QVERIFY(appDir.isValid());
    // All four template pages, as the shipped configuration has them.
    QVERIFY(QFile::copy(QStringLiteral(CARDTOOL_SOURCE_DIR "/resources/configTool.ini"),
                        appDir.filePath(QStringLiteral("configTool.ini"))));
    // A stored print area front template, previewed when the window opens.
    QVERIFY(writeFile(appDir.filePath(QStringLiteral("kValid.bmp")),
                      fixtures::writeBmp(fixtures::picture(1016, 656), 40)));
}

void tst_HighDpi::windowScalesAsOne_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<double>("devicePixelRatio");

    QTest::newRow("96 dpi, 100 %") << 96 << 1.0;
    QTest::newRow("120 dpi, 125 %") << 120 << 1.25;
    QTest::newRow("144 dpi, 150 %") << 144 << 1.5;
    QTest::newRow("192 dpi, 200 %") << 192 << 2.0;
}

void tst_HighDpi::windowScalesAsOne()
{
    QFETCH(int, dpi);
    QFETCH(double, devicePixelRatio);

    XvfbServer xvfb;
    const QByteArray display = xvfb.start(QStringLiteral("2560x2048x24"), dpi);
    QVERIFY(!display.isEmpty());
    // A desktop states its scale to X11 programs through Xft.dpi (GNOME, KDE and Xfce do);
    // without it Qt falls back to the DPI of the screen's size in whole millimetres.
    QVERIFY(setXResources(display, "Xft.dpi:\t" + QByteArray::number(dpi) + '\n'));

    QProcess probe;
    probe.setProcessEnvironment(xvfb.clientEnvironment());
    probe.start(QStringLiteral(HIGHDPI_PROBE_EXE), {appDir.path()});
    QVERIFY(probe.waitForFinished(60000));
    const QByteArray errors = probe.readAllStandardError();
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0,
             errors.constData());

    QMap<QString, QStringList> facts;
    int fits = 0;
    for (const QByteArray &line : probe.readAllStandardOutput().split('\n')) {
        const QStringList words = QString::fromUtf8(line).split(QLatin1Char(' '));
        if (words.value(0) != QLatin1String("fit")) {
            facts[words.value(0)] = words.mid(1);
            continue;
        }
        ++fits;
        QCOMPARE(words.size(), 4);
        QVERIFY2(words[2].toInt() <= words[3].toInt(),
                 qPrintable(QStringLiteral("%1: text %2 px wide, room for %3 px")
                                .arg(words[1], words[2], words[3])));
    }

    QCOMPARE(facts.value(QStringLiteral("size")),
             (QStringList{QStringLiteral("465"), QStringLiteral("790")}));
    QCOMPARE(facts.value(QStringLiteral("dpr")).value(0).toDouble(), devicePixelRatio);
    // Fonts are laid out as on a 96 dpi screen, in logical pixels, whatever the scale.
    QCOMPARE(facts.value(QStringLiteral("dpi")).value(0).toInt(), 96);
    QCOMPARE(facts.value(QStringLiteral("icon")).value(0), QStringLiteral("1"));
    // The 1016 x 656 template at the shipped divisor 3.2 takes 317 x 205 logical pixels, drawn
    // in the screen's own pixels.
    const QStringList preview = facts.value(QStringLiteral("preview"));
    QCOMPARE(preview.size(), 4);
    QCOMPARE(preview[1].toDouble(), devicePixelRatio);
    QCOMPARE(preview[2].toInt(), qRound(317 * devicePixelRatio));
    QCOMPARE(preview[3].toInt(), qRound(205 * devicePixelRatio));
    // 7 buttons, 2 radio buttons, 4 tab titles, 2 notes of two lines and 7 explanation lines,
    // each label also checked for height.
    QCOMPARE(fits, 7 + 2 + 4 + (2 * 3) + (7 * 2));
}

QTEST_GUILESS_MAIN(tst_HighDpi)
#include "tst_highdpi.moc"
