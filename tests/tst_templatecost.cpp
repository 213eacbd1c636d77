// SPDX-License-Identifier: LGPL-3.0-or-later
// What the template previews cost, whatever lies in the slots and whatever the divisors: the
// window is opened in a child process (this executable again) that reports its open time
// and peak resident memory.
#include "appdirfixture.h"
#include "bmpfixtures.h"
#include "dialogdriver.h"
#include "hostileimages.h"
#include "processprobe.h"
#include "testfiles.h"
#include "texts.h"
#include "widgetinspector.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <sys/resource.h>

#include <cstring>
#include <memory>

namespace {

const char kChildFlag[] = "--open-window";
constexpr qint64 kOpenLimitMs = 2000;
constexpr qint64 kPeakLimitKiB = 300 * 1024;

// What every template slot holds when the window opens.
enum class Stored { Nothing, CardSize, HugePng, HugeBmp };

// The child: opens the window on `dir`, optionally stores `candidate` in the first slot,
// and prints "<open ms> <peak KiB> <labels with a picture> <first label's picture size>".
int runChild(int argc, char **argv)
{
    if (!processprobe::underAddressSanitizer()) {
        // Whatever happens, this child must not take the machine's memory with it.
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = rlim_t(4) << 30;
        setrlimit(RLIMIT_AS, &limit);
    }
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    const QString dir = QString::fromLocal8Bit(argv[2]);
    const QString candidate = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    if (!WidgetInspector::setAppDir(dir))
        return 3;

    QElapsedTimer clock;
    clock.start();
    Widget window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 4;
    const qint64 openMs = clock.elapsed();

    if (!candidate.isEmpty()) {
        DialogDriver driver;
        driver.then(DialogDriver::chooseFile(candidate));
        driver.then(DialogDriver::clickButton(texts::confirm));
        WidgetInspector::slotButton(window, 0)->click();
        if (driver.pending() != 0)
            return 5;
    }

    int previews = 0;
    for (int slot = 0; slot < 4; ++slot)
        previews +=
            WidgetInspector::slotLabel(window, slot)->pixmap(Qt::ReturnByValue).isNull() ? 0 : 1;
    const QSize first = WidgetInspector::slotLabel(window, 0)->pixmap(Qt::ReturnByValue).size();
    QTextStream(stdout) << openMs << ' ' << processprobe::statusKiB("VmHWM") << ' ' << previews
                        << ' ' << first.width() << 'x' << first.height() << '\n';
    return 0;
}

} // namespace

Q_DECLARE_METATYPE(Stored)

class tst_TemplateCost : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void boundedWindow_data();
    void boundedWindow();

private:
    QTemporaryDir m_fixtures;
    QString m_hugePng;
    QString m_hugeBmp;
    QString m_cardBmp;
};

void tst_TemplateCost::initTestCase()
{
    QVERIFY(m_fixtures.isValid());
    m_hugePng = m_fixtures.filePath(QStringLiteral("huge.png"));
    m_hugeBmp = m_fixtures.filePath(QStringLiteral("huge.bmp"));
    m_cardBmp = m_fixtures.filePath(QStringLiteral("card.bmp"));
    const QByteArray png = hostileimages::blackPng(50000, 50000);
    QVERIFY(!png.isEmpty());
    QVERIFY2(png.size() < 1024 * 1024, qPrintable(QString::number(png.size())));
    QVERIFY(writeFile(m_hugePng, png));
    QVERIFY(writeFile(m_hugeBmp, hostileimages::truncatedMonoBmp(16000, 16000)));
    QVERIFY(writeFile(m_cardBmp, fixtures::storedForm(fixtures::picture(1016, 656, 3))));
}

void tst_TemplateCost::boundedWindow_data()
{
    QTest::addColumn<Stored>("stored");
    QTest::addColumn<QString>("scale"); // SCALE_X and SCALE_Y
    QTest::addColumn<bool>("candidate"); // a card-size candidate is stored in the first slot
    QTest::addColumn<int>("previews"); // labels with a picture at the end
    QTest::addColumn<QSize>("firstPreview"); // in device pixels
    QTest::addColumn<int>("screenScale"); // QT_SCALE_FACTOR of the child

    QTest::newRow("card-size templates, divisor 4")
        << Stored::CardSize << "4" << false << 4 << QSize(254, 164) << 1;
    QTest::newRow("card-size templates, divisor 0.5")
        << Stored::CardSize << "0.5" << false << 4 << QSize(2032, 1312) << 1;
    QTest::newRow("card-size templates, divisor 0.1")
        << Stored::CardSize << "0.1" << false << 4 << QSize(2032, 1312) << 1;
    QTest::newRow("card-size templates, divisor 0.0625")
        << Stored::CardSize << "0.0625" << false << 4 << QSize(2032, 1312) << 1;
    QTest::newRow("PNG of 50000 x 50000 in every slot")
        << Stored::HugePng << "4" << false << 0 << QSize() << 1;
    QTest::newRow("PNG of 50000 x 50000 in every slot, divisor 0.0625")
        << Stored::HugePng << "0.0625" << false << 0 << QSize() << 1;
    QTest::newRow("1-bit BMP header of 16000 x 16000 in every slot")
        << Stored::HugeBmp << "4" << false << 0 << QSize() << 1;
    QTest::newRow("candidate stored, divisor 0.0625")
        << Stored::Nothing << "0.0625" << true << 1 << QSize(2032, 1312) << 1;
    // At 200 % a reduced preview gets twice the pixels; an enlarged one gets no more pixels
    // than the picture has, and so costs what it cost at 100 %.
    QTest::newRow("card-size templates, divisor 4, 200 %")
        << Stored::CardSize << "4" << false << 4 << QSize(508, 328) << 2;
    QTest::newRow("card-size templates, divisor 0.0625, 200 %")
        << Stored::CardSize << "0.0625" << false << 4 << QSize(2032, 1312) << 2;
    QTest::newRow("candidate stored, divisor 0.0625, 200 %")
        << Stored::Nothing << "0.0625" << true << 1 << QSize(2032, 1312) << 2;
}

void tst_TemplateCost::boundedWindow()
{
    QFETCH(Stored, stored);
    QFETCH(QString, scale);
    QFETCH(bool, candidate);
    QFETCH(int, previews);
    QFETCH(QSize, firstPreview);
    QFETCH(int, screenScale);

    AppDirFixture appDir(IniValues().withScale(scale, scale));
    QVERIFY(appDir.isValid());
    const QString sources[] = {QString(), m_cardBmp, m_hugePng, m_hugeBmp};
    const QString source = sources[int(stored)];
    if (!source.isEmpty()) {
        for (const QString &name : texts::templateFiles)
            QVERIFY(QFile::copy(source, appDir.filePath(name)));
    }

    QStringList arguments = {QString::fromLatin1(kChildFlag), appDir.path()};
    if (candidate)
        arguments << m_cardBmp;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(screenScale));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    const bool finished = child.waitForFinished(60000);
    if (!finished) {
        child.kill();
        child.waitForFinished();
    }
    QVERIFY2(finished, "the window did not open within a minute");
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);

    const QStringList report =
        QString::fromLatin1(child.readAllStandardOutput()).simplified().split(' ');
    QCOMPARE(report.size(), 4);
    const qint64 openMs = report[0].toLongLong();
    const long peakKiB = report[1].toLong();
    qInfo("window open in %lld ms, peak resident memory %ld KiB", openMs, peakKiB);
    QCOMPARE(report[2].toInt(), previews);
    const QString size =
        QStringLiteral("%1x%2").arg(firstPreview.width()).arg(firstPreview.height());
    QCOMPARE(report[3], firstPreview.isValid() ? size : QStringLiteral("0x0"));

    // AddressSanitizer slows everything and keeps freed memory: bounds only for plain builds.
    if (!processprobe::underAddressSanitizer()) {
        QVERIFY2(openMs < kOpenLimitMs, qPrintable(QStringLiteral("%1 ms").arg(openMs)));
        QVERIFY2(peakKiB > 0 && peakKiB < kPeakLimitKiB,
                 qPrintable(QStringLiteral("%1 KiB").arg(peakKiB)));
    }
}

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], kChildFlag) == 0)
        return runChild(argc, argv);
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    tst_TemplateCost test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_templatecost.moc"
