// SPDX-License-Identifier: LGPL-3.0-or-later
// Broken configTool.ini files: the window opens every time, with what it can read and the
// missing-value defaults (0, 0.0, empty title) for the rest.
#include "appdirfixture.h"
#include "testfiles.h"
#include "texts.h"
#include "widgetinspector.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTabWidget>
#include <QTest>

#include <sys/stat.h>

#include <memory>

namespace {

// What stands where configTool.ini should be, when it is no regular file.
enum class Stand { Directory, Fifo, DanglingLink, LinkToDevZero };

// A complete configuration: print front only, erase back only.
QByteArray goodLines(const QByteArray &lineEnd = "\n")
{
    // Ten keys in the one group CONFIG_PRINTER. In brokenFile_data these values give the print,
    // erase, firmware and about tabs, a 1016 by 656 size and scales of 4 and 2.5.
    const QList<QByteArray> lines = {"[CONFIG_PRINTER]", "MAXL=1016",
                                     "MINL=656",         "SCALE_X=4",
                                     "SCALE_Y=2.5",      "TITLE=" + texts::defaultTitle.toUtf8(),
                                     "BlackFront=1",     "BlackBack=0",
                                     "EraseFront=0",     "EraseBack=1"};
    QByteArray text;
    // Every line ends with lineEnd, the last one too, so goodLines("\r") has no "\n" anywhere and
    // goodLines("\r\n") has CRLF after each key.
    for (const QByteArray &line : lines)
        text += line + lineEnd;
    return text;
}

// Many lines of another group, `size` bytes or a little more.
QByteArray otherGroup(int size)
{
    QByteArray text = "[OTHER]\n";
    // The size is checked before each line is added, so the text passes `size` by at most one
    // line. Every key carries its own number, so no key repeats, even at 8 MiB.
    for (int i = 0; text.size() < size; ++i)
        text += "key" + QByteArray::number(i) + "=value " + QByteArray::number(i) + "\n";
    return text;
}

// Collects the visible tab texts in order, so a comparison with a list checks both which pages
// exist and where they stand.
QStringList tabTitles(QTabWidget *tabs)
{
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles << tabs->tabText(i);
    return titles;
}

} // namespace

// Needed so that Stand can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Stand)

class tst_BadConfig : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void brokenFile_data();
    void brokenFile();
    void notARegularFile_data();
    void notARegularFile();

private:
    // Opens a real window on whatever stands in the fixture directory and compares every value
    // read from it. configSize is used only to log the opening time of files over 1 MiB.
    void openAndCheck(const QString &title, const QStringList &tabs, int maxL, int minL,
                      float scaleX, float scaleY, qint64 configSize);

    // Created anew by init for each data row and destroyed by cleanup, so no row sees a
    // configuration left by another.
    std::unique_ptr<AppDirFixture> m_dir;
};

void tst_BadConfig::init()
{
    // Starts with no configTool.ini, because each row puts its own file, or something that is no
    // file, in its place.
    m_dir = std::make_unique<AppDirFixture>(AppDirFixture::NoIni{});
    QVERIFY(m_dir->isValid());
}

void tst_BadConfig::cleanup()
{
    m_dir.reset();
}

void tst_BadConfig::brokenFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("tabs");
    QTest::addColumn<int>("maxL");
    QTest::addColumn<int>("minL");
    QTest::addColumn<float>("scaleX");
    QTest::addColumn<float>("scaleY");

    // `read` is the tab list when all four flags are read as in goodLines; `nothing` is what stays
    // when no flag reads as set.
    const QStringList read = {texts::printPage, texts::erasePage, texts::firmwarePage,
                              texts::aboutPage};
    const QStringList nothing = {texts::firmwarePage, texts::aboutPage};
    const QString none;

    QTest::newRow("the file as it should be")
        << goodLines() << texts::defaultTitle << read << 1016 << 656 << 4.0f << 2.5f;

    // Nothing readable: every key reads as missing.
    QTest::newRow("binary garbage")
        << randomBytes(4096, 1) << none << nothing << 0 << 0 << 0.0f << 0.0f;
    QTest::newRow("empty file") << QByteArray() << none << nothing << 0 << 0 << 0.0f << 0.0f;
    // Cuts off exactly the header line and its "\n", so all ten keys come before any group.
    QTest::newRow("keys outside any group") << goodLines().mid(int(qstrlen("[CONFIG_PRINTER]\n")))
                                            << none << nothing << 0 << 0 << 0.0f << 0.0f;
    QTest::newRow("another group only")
        << otherGroup(200) << none << nothing << 0 << 0 << 0.0f << 0.0f;
    // Groups are told apart by exact name.
    QTest::newRow("group name in lower case")
        << goodLines().replace("[CONFIG_PRINTER]", "[config_printer]") << none << nothing << 0 << 0
        << 0.0f << 0.0f;

    // Text that Qt reads as INI all the same gives its values.
    QTest::newRow("UTF-8 byte order mark") << "\xEF\xBB\xBF" + goodLines() << texts::defaultTitle
                                           << read << 1016 << 656 << 4.0f << 2.5f;
    QTest::newRow("CRLF line ends")
        << goodLines("\r\n") << texts::defaultTitle << read << 1016 << 656 << 4.0f << 2.5f;
    QTest::newRow("byte order mark and CRLF")
        << "\xEF\xBB\xBF" + goodLines("\r\n") << texts::defaultTitle << read << 1016 << 656 << 4.0f
        << 2.5f;
    QTest::newRow("old Mac CR line ends")
        << goodLines("\r") << texts::defaultTitle << read << 1016 << 656 << 4.0f << 2.5f;
    // 8 << 20 is 8388608 bytes, which is far past the 1 MiB bound at which openAndCheck logs its
    // time.
    QTest::newRow("huge file: 8 MiB of another group first")
        << otherGroup(8 << 20) + goodLines() << texts::defaultTitle << read << 1016 << 656 << 4.0f
        << 2.5f;
    QTest::newRow("huge file: one line of 8 MiB first")
        << QByteArray(8 << 20, 'x') + "\n" + goodLines() << texts::defaultTitle << read << 1016
        << 656 << 4.0f << 2.5f;
    QTest::newRow("garbage lines before the group")
        << randomBytes(4096, 2).replace('[', '(') + "\n" + goodLines() << texts::defaultTitle
        << read << 1016 << 656 << 4.0f << 2.5f;

    // Values that do not convert read as 0 or 0.0, each on its own.
    QTest::newRow("values that are not numbers")
        << QByteArray("[CONFIG_PRINTER]\nMAXL=long\nMINL=12.5\nSCALE_X=wide\nSCALE_Y=1e\n"
                      "TITLE=t\nBlackFront=yes\nBlackBack=0x1\nEraseFront=\nEraseBack=1\n")
        << QStringLiteral("t")
        << QStringList{texts::erasePage, texts::firmwarePage, texts::aboutPage} << 0 << 0 << 0.0f
        << 0.0f;
    // Qt 5 reads the text as a 64-bit number and keeps its low 32 bits; no image matches it.
    QTest::newRow("a number too large for an int wraps as QVariant::toInt does")
        << QByteArray(goodLines()).replace("MAXL=1016", "MAXL=99999999999") << texts::defaultTitle
        << read << 1215752191 << 656 << 4.0f << 2.5f;
    QTest::newRow("blanks around values and signs are read")
        << QByteArray(goodLines())
               .replace("MAXL=1016", "MAXL =  1016 ")
               .replace("MINL=656", "MINL=+656")
               .replace("SCALE_Y=2.5", "SCALE_Y=-2.5")
        << texts::defaultTitle << read << 1016 << 656 << 4.0f << -2.5f;
    // An unquoted comma makes the value a list, which is no number and no single text.
    QTest::newRow("a comma in a number")
        << QByteArray(goodLines()).replace("SCALE_X=4", "SCALE_X=4,5") << texts::defaultTitle
        << read << 1016 << 656 << 0.0f << 2.5f;
    // The title's parts are joined again, so that a company name keeps its comma.
    QTest::newRow("a comma in the title, unquoted")
        << QByteArray(goodLines()).replace("TITLE=", "TITLE=a, ")
        << QStringLiteral("a, ") + texts::defaultTitle << read << 1016 << 656 << 4.0f << 2.5f;
    // Inside quotes the comma is part of one text value, so the quotes are removed and nothing is
    // joined.
    QTest::newRow("a comma in the title, quoted")
        << QByteArray(goodLines())
               .replace("TITLE=" + texts::defaultTitle.toUtf8(), "TITLE=\"a, b\"")
        << QStringLiteral("a, b") << read << 1016 << 656 << 4.0f << 2.5f;
}

void tst_BadConfig::openAndCheck(const QString &title, const QStringList &tabs, int maxL, int minL,
                                 float scaleX, float scaleY, qint64 configSize)
{
    // Started before the Widget is built, so the logged time includes reading the configuration.
    QElapsedTimer timer;
    timer.start();
    Widget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // 1 << 20 is 1048576, so only the two 8 MiB rows print a time.
    if (configSize > (1 << 20))
        qInfo("opened with a %lld-byte configuration in %lld ms", configSize, timer.elapsed());

    Ui_Widget *ui = WidgetInspector::ui(window);
    QCOMPARE(window.windowTitle(), title);
    QCOMPARE(tabTitles(ui->tabWidget), tabs);
    // The first tab is current even when the print page is missing, as it is in the `nothing`
    // rows.
    QCOMPARE(ui->tabWidget->currentIndex(), 0);
    QCOMPARE(WidgetInspector::maxL(window), maxL);
    QCOMPARE(WidgetInspector::minL(window), minL);
    QCOMPARE(WidgetInspector::scaleX(window), scaleX);
    QCOMPARE(WidgetInspector::scaleY(window), scaleY);
    // The notes are built from the same maxL and minL, so rows that read 0 expect the note texts
    // for 0 and 0.
    QCOMPARE(ui->labelzy->text(), texts::printNote(maxL, minL));
    QCOMPARE(ui->labelzy2->text(), texts::eraseNote(maxL, minL));
    // The window size does not depend on anything read: 465 by 790 in every row.
    QCOMPARE(window.size(), QSize(465, 790));
}

void tst_BadConfig::brokenFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, title);
    QFETCH(QStringList, tabs);
    QFETCH(int, maxL);
    QFETCH(int, minL);
    QFETCH(float, scaleX);
    QFETCH(float, scaleY);

    // The bytes are written as given, with no added BOM, line end or encoding.
    QVERIFY(m_dir->writeIniBytes(bytes));
    openAndCheck(title, tabs, maxL, minL, scaleX, scaleY, bytes.size());
    // A failed QCOMPARE inside openAndCheck returns only from the helper, so this check keeps the
    // test from going on after a failure.
    if (QTest::currentTestFailed())
        return;

    // Reading never writes: the file is unchanged.
    QFile file(m_dir->iniPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Compared with == inside QVERIFY, so a mismatch of up to 8 MiB is reported without printing
    // the bytes.
    QVERIFY(file.readAll() == bytes);
}

void tst_BadConfig::notARegularFile_data()
{
    QTest::addColumn<Stand>("stand");

    QTest::newRow("a directory in its place") << Stand::Directory;
    QTest::newRow("a named pipe in its place") << Stand::Fifo;
    // /dev/zero never ends, so a reader that followed the link and read to the end would never
    // return.
    QTest::newRow("a link to an endless device in its place") << Stand::LinkToDevZero;
    QTest::newRow("a link to nowhere in its place") << Stand::DanglingLink;
}

// Read as missing: every key gives its default.
void tst_BadConfig::notARegularFile()
{
    QFETCH(Stand, stand);

    const QString path = m_dir->iniPath();
    switch (stand) {
    case Stand::Directory:
        // A directory with the configuration's own name, made inside the fixture directory where
        // iniPath points.
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("configTool.ini")));
        break;
    case Stand::Fifo:
        // Opening a FIFO for reading blocks until a writer opens it, and no writer ever does here.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
    case Stand::DanglingLink:
        // nowhere.ini is never created, so the link points at nothing.
        QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("nowhere.ini")), path));
        break;
    case Stand::LinkToDevZero:
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        break;
    }

    // configSize is 0 because no bytes were written, so no time is logged.
    openAndCheck(QString(), {texts::firmwarePage, texts::aboutPage}, 0, 0, 0.0f, 0.0f, 0);
    if (QTest::currentTestFailed())
        return;

    // Reading never writes: what stood there is still there.
    struct stat status
    {
    };
    // lstat, not stat, so a link is examined itself and not its target. stat would fail on the
    // dangling link.
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &status), 0);
    switch (stand) {
    case Stand::Directory:
        QVERIFY(S_ISDIR(status.st_mode));
        break;
    case Stand::Fifo:
        QVERIFY(S_ISFIFO(status.st_mode));
        break;
    case Stand::DanglingLink:
    case Stand::LinkToDevZero:
        QVERIFY(S_ISLNK(status.st_mode));
        break;
    }
}

QTEST_MAIN(tst_BadConfig)
#include "tst_badconfig.moc"
