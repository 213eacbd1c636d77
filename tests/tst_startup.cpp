// SPDX-License-Identifier: LGPL-3.0-or-later
// The window as its constructor leaves it, from a configTool.ini in a temporary application
// directory: pages, sides, sizes, title, notes and position.
#include "appdirfixture.h"
#include "texts.h"
#include "widgetinspector.h"

#include <QDesktopWidget>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>

#include <memory>

// Which sides of one template kind the page offers, as the window should lay it out.
enum class Sides { Absent, FrontOnly, BackOnly, Both };
// Each test starts from an AppDirFixture built without an ini, may write raw ini bytes through
// writeIni, then builds a Widget on its own stack and reaches the generated form through
// WidgetInspector::ui to compare tab titles, geometry, label texts and inspected fields. The ini
// has to be written before the Widget is built, since getIniValueReadsTheFileEachTime shows the
// window keeps what it read at start-up. arrangement and titleAndNotes are data-driven, with rows
// from their _data slots, and checkKind holds the expected layout of one template page for each
// Sides value. Sides is registered as a metatype so it can serve as a QTest data column, and
// cleanup requires that no top-level widget outlives a test.
Q_DECLARE_METATYPE(Sides)

namespace {

// Tab widget size whenever either kind offers both sides; every row with a Both column expects
// this size.
const QSize kFullTabs(445, 769);
// Tab widget size when no kind offers both sides, including when there is no template page; it is
// 335 pixels shorter, a little more than the 330-pixel step between the front row (y 10) and the
// back row (y 340) in checkKind.
const QSize kReducedTabs(445, 434);

// Puts the values under the [CONFIG_PRINTER] group, the group getIniValueReadsTheFileEachTime asks
// GetIniValue for; each value line must carry its own trailing newline.
QByteArray iniWith(const QByteArray &values)
{
    return "[CONFIG_PRINTER]\n" + values;
}

// Scale 3.2 on both axes plus the four side flags in the order of the row names' four digits, so
// flagsIni(0, 1, 1, 0) is row 0110.
QByteArray flagsIni(int blackFront, int blackBack, int eraseFront, int eraseBack)
{
    return IniValues()
        .withScale(QStringLiteral("3.2"), QStringLiteral("3.2"))
        .withFlags(blackFront, blackBack, eraseFront, eraseBack)
        .text();
}

// Titles in tab order, so one comparison checks both which pages exist and their order; an empty
// tab widget gives an empty list.
QStringList tabTitles(QTabWidget *tabs)
{
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles << tabs->tabText(i);
    return titles;
}

// One template kind's widgets on its page.
struct KindWidgets
{
    // Not read by checkKind; arrangement checks whether the page is present through its tab index
    // instead.
    QWidget *page;
    QPushButton *frontButton;
    QPushButton *backButton;
    QLabel *frontPreview;
    QLabel *backPreview;
    // Sits below the sides and moves up to y 340 when only one side shows; in every present case
    // it must be visible at 431 x 61.
    QLabel *note;
};

} // namespace

// QTest runs init before and cleanup after each test slot, so every test gets a fresh temporary
// directory.
class tst_Startup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void arrangement_data();
    void arrangement();
    void titleAndNotes_data();
    void titleAndNotes();
    void missingConfiguration();
    void valuesThatAreNotNumbers();
    void fixedSizeAndCentred();
    void aboutIsReadOnly();
    void ownsUsbLink();
    void getIniValueReadsTheFileEachTime();
    void slotTable();

private:
    // Returns false when the fixture cannot write; callers wrap it in QVERIFY so a failed write
    // stops the test before a Widget reads missing values.
    bool writeIni(const QByteArray &bytes);
    void checkKind(const KindWidgets &kind, Sides sides);

    // Reset in cleanup before the top-level widget check; missingConfiguration compares the
    // window's directory with this fixture's path.
    std::unique_ptr<AppDirFixture> dir;
};

void tst_Startup::init()
{
    // NoIni leaves the directory without an ini file, which missingConfiguration relies on.
    dir = std::make_unique<AppDirFixture>(AppDirFixture::NoIni{});
    QVERIFY(dir->isValid());
}

void tst_Startup::cleanup()
{
    dir.reset();
    // Every Widget lives on a test's stack, so all should be gone by now; a leftover top-level
    // widget would leak into the next test.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

bool tst_Startup::writeIni(const QByteArray &bytes)
{
    return dir->writeIniBytes(bytes);
}

// Where the widgets of one kind stand for the given sides; absent pages are left untouched.
void tst_Startup::checkKind(const KindWidgets &k, Sides sides)
{
    switch (sides) {
    case Sides::Absent:
        return;
    case Sides::Both:
        QVERIFY(!k.frontButton->isHidden());
        QVERIFY(!k.frontPreview->isHidden());
        QVERIFY(!k.backButton->isHidden());
        QVERIFY(!k.backPreview->isHidden());
        QCOMPARE(k.frontButton->pos(), QPoint(0, 10));
        QCOMPARE(k.frontPreview->pos(), QPoint(110, 10));
        QCOMPARE(k.backButton->pos(), QPoint(0, 340));
        QCOMPARE(k.backPreview->pos(), QPoint(110, 340));
        QCOMPARE(k.note->pos(), QPoint(0, 670));
        break;
    // With one side shown, the note rises from y 670 to 340, which is what lets it fit in the
    // reduced tab widget.
    case Sides::FrontOnly:
        QVERIFY(!k.frontButton->isHidden());
        QVERIFY(!k.frontPreview->isHidden());
        QVERIFY(k.backButton->isHidden());
        QVERIFY(k.backPreview->isHidden());
        QCOMPARE(k.frontButton->pos(), QPoint(0, 10));
        QCOMPARE(k.frontPreview->pos(), QPoint(110, 10));
        QCOMPARE(k.note->pos(), QPoint(0, 340));
        break;
    // The back side moves up into the front row at y 10 rather than keeping y 340.
    case Sides::BackOnly:
        QVERIFY(k.frontButton->isHidden());
        QVERIFY(k.frontPreview->isHidden());
        QVERIFY(!k.backButton->isHidden());
        QVERIFY(!k.backPreview->isHidden());
        QCOMPARE(k.backButton->pos(), QPoint(0, 10));
        QCOMPARE(k.backPreview->pos(), QPoint(110, 10));
        QCOMPARE(k.note->pos(), QPoint(0, 340));
        break;
    }
    // Reached only for a present page; the note's size does not depend on the sides.
    QVERIFY(!k.note->isHidden());
    QCOMPARE(k.note->size(), QSize(431, 61));
}

void tst_Startup::arrangement_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QSize>("tabsSize");
    QTest::addColumn<Sides>("print");
    QTest::addColumn<Sides>("erase");

    // Firmware and About always close the list; template pages, when present, come first, with
    // print before erase.
    const QStringList tail = {texts::firmwarePage, texts::aboutPage};
    const QStringList print = QStringList{texts::printPage} + tail;
    const QStringList erase = QStringList{texts::erasePage} + tail;
    const QStringList both = QStringList{texts::printPage, texts::erasePage} + tail;

    // BlackFront, BlackBack, EraseFront, EraseBack
    QTest::newRow("0000 no template page")
        << flagsIni(0, 0, 0, 0) << tail << kReducedTabs << Sides::Absent << Sides::Absent;
    QTest::newRow("0001 erase back")
        << flagsIni(0, 0, 0, 1) << erase << kReducedTabs << Sides::Absent << Sides::BackOnly;
    QTest::newRow("0010 erase front")
        << flagsIni(0, 0, 1, 0) << erase << kReducedTabs << Sides::Absent << Sides::FrontOnly;
    QTest::newRow("0011 erase both")
        << flagsIni(0, 0, 1, 1) << erase << kFullTabs << Sides::Absent << Sides::Both;
    QTest::newRow("0100 print back")
        << flagsIni(0, 1, 0, 0) << print << kReducedTabs << Sides::BackOnly << Sides::Absent;
    QTest::newRow("0101 backs only")
        << flagsIni(0, 1, 0, 1) << both << kReducedTabs << Sides::BackOnly << Sides::BackOnly;
    QTest::newRow("0110 print back, erase front")
        << flagsIni(0, 1, 1, 0) << both << kReducedTabs << Sides::BackOnly << Sides::FrontOnly;
    QTest::newRow("0111 print back, erase both")
        << flagsIni(0, 1, 1, 1) << both << kFullTabs << Sides::BackOnly << Sides::Both;
    QTest::newRow("1000 print front")
        << flagsIni(1, 0, 0, 0) << print << kReducedTabs << Sides::FrontOnly << Sides::Absent;
    QTest::newRow("1001 print front, erase back")
        << flagsIni(1, 0, 0, 1) << both << kReducedTabs << Sides::FrontOnly << Sides::BackOnly;
    QTest::newRow("1010 fronts only")
        << flagsIni(1, 0, 1, 0) << both << kReducedTabs << Sides::FrontOnly << Sides::FrontOnly;
    QTest::newRow("1011 print front, erase both")
        << flagsIni(1, 0, 1, 1) << both << kFullTabs << Sides::FrontOnly << Sides::Both;
    QTest::newRow("1100 print both")
        << flagsIni(1, 1, 0, 0) << print << kFullTabs << Sides::Both << Sides::Absent;
    QTest::newRow("1101 print both, erase back")
        << flagsIni(1, 1, 0, 1) << both << kFullTabs << Sides::Both << Sides::BackOnly;
    QTest::newRow("1110 print both, erase front")
        << flagsIni(1, 1, 1, 0) << both << kFullTabs << Sides::Both << Sides::FrontOnly;
    QTest::newRow("1111 every side")
        << flagsIni(1, 1, 1, 1) << both << kFullTabs << Sides::Both << Sides::Both;

    // Values other than 0 and 1: only "both non-zero" offers a page then.
    QTest::newRow("2000 print front 2 alone gives no page")
        << flagsIni(2, 0, 0, 0) << tail << kReducedTabs << Sides::Absent << Sides::Absent;
    // Per these rows, a 2 paired with a non-zero flag gives Both, while a 2 alone offers nothing,
    // so the rule is not simply counting non-zero flags.
    QTest::newRow("2100 print front 2 with back gives both")
        << flagsIni(2, 1, 0, 0) << print << kFullTabs << Sides::Both << Sides::Absent;
    QTest::newRow("0020 erase front 2 alone gives no page")
        << flagsIni(0, 0, 2, 0) << tail << kReducedTabs << Sides::Absent << Sides::Absent;
    // Erase front 1 with back 2 gives Both, while print front 1 with back 0 stays FrontOnly.
    QTest::newRow("1012 erase back 2 with front gives both")
        << flagsIni(1, 0, 1, 2) << both << kFullTabs << Sides::FrontOnly << Sides::Both;
}

void tst_Startup::arrangement()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, titles);
    QFETCH(QSize, tabsSize);
    QFETCH(Sides, print);
    QFETCH(Sides, erase);

    // The ini must exist before the Widget is built, because the constructor is where it is read.
    QVERIFY(writeIni(ini));
    Widget w;
    Ui_Widget *ui = WidgetInspector::ui(w);

    QCOMPARE(tabTitles(ui->tabWidget), titles);
    // The page added first is the one the window opens on.
    QCOMPARE(ui->tabWidget->currentIndex(), 0);
    QCOMPARE(ui->tabWidget->tabText(ui->tabWidget->currentIndex()), titles.first());
    QCOMPARE(ui->tabWidget->size(), tabsSize);
    QCOMPARE(ui->tabWidget->pos(), QPoint(9, 9));

    // A page counts as present only if the tab widget holds it; indexOf gives -1 otherwise.
    QCOMPARE(ui->tabWidget->indexOf(ui->tab1) >= 0, print != Sides::Absent);
    QCOMPARE(ui->tabWidget->indexOf(ui->tab2) >= 0, erase != Sides::Absent);
    checkKind({ui->tab1, ui->pushButtonzm, ui->pushButtonbm, ui->label1, ui->label2, ui->labelzy},
              print);
    checkKind({ui->tab2, ui->pushButtonzm1, ui->pushButtonbm1, ui->label3, ui->label4,
               ui->labelzy2},
              erase);

    // One-sided content lies in the reduced tab widget.
    if (tabsSize == kReducedTabs && ui->tabWidget->count() > 2) {
        // The window is shown and exposed before mapping, so the note position is taken from the
        // laid-out page.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The current page is the first one added: print if present, otherwise erase; count > 2
        // guarantees that one of them is there.
        QWidget *page = ui->tabWidget->currentWidget();
        QLabel *note = page == ui->tab1 ? ui->labelzy : ui->labelzy2;
        // rect().bottomLeft() lies at height - 1, so a 61-pixel note at y 340 ends at 400 in page
        // coordinates, plus the page's offset inside the tab widget, which must stay under 434.
        const int bottom = note->mapTo(ui->tabWidget, note->rect().bottomLeft()).y();
        QVERIFY2(bottom < ui->tabWidget->height(), qPrintable(QString::number(bottom)));
    }
}

void tst_Startup::titleAndNotes_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("maxL"); // as both notes give the card's sizes
    QTest::addColumn<int>("minL");

    // The title is given as raw UTF-8 bytes, so the reader must decode the file as UTF-8 to
    // produce the expected string.
    QTest::newRow("Chinese UTF-8 title, 1016 x 656")
        << iniWith("MAXL=1016\nMINL=656\nTITLE=\xe5\x8d\xa1\xe7\x89\x87\xe6\x89\x93\xe5\x8d\xb0"
                   "\xe6\x9c\xba\xe8\xae\xbe\xe7\xbd\xae\xe5\xb7\xa5\xe5\x85\xb7\n")
        << QStringLiteral("卡片打印机设置工具") << 1016 << 656;
    QTest::newRow("plain title, other card") << iniWith("MAXL=2000\nMINL=1000\nTITLE=Card tool\n")
                                             << QStringLiteral("Card tool") << 2000 << 1000;
    // No range or order check applies: MAXL 10 below MINL 900 reaches the notes unchanged, and a
    // missing TITLE gives an empty title.
    QTest::newRow("long side shorter than short side kept as written")
        << iniWith("MAXL=10\nMINL=900\n") << QString() << 10 << 900;
    QTest::newRow("sizes missing read as 0")
        << iniWith("TITLE=x\n") << QStringLiteral("x") << 0 << 0;
    // An unquoted comma makes the reader see a list.
    QTest::newRow("company name with a comma")
        << iniWith(QStringLiteral("MAXL=1016\nMINL=656\nTITLE=ACME Co., Ltd. 设置工具\n").toUtf8())
        << QStringLiteral("ACME Co., Ltd. 设置工具") << 1016 << 656;
    // The parts are trimmed and joined back with a comma and a blank, so "A ,B,  C" becomes "A, B,
    // C".
    QTest::newRow("title of three parts, blanks around the commas")
        << iniWith("TITLE=A ,B,  C\n") << QStringLiteral("A, B, C") << 0 << 0;
    QTest::newRow("quoted title with a comma")
        << iniWith("TITLE=\"ACME Co., Ltd.\"\n") << QStringLiteral("ACME Co., Ltd.") << 0 << 0;
    // A list does not convert to an int, so both sizes fall back to 0, just like missing keys.
    QTest::newRow("sizes written as lists still read as 0")
        << iniWith("MAXL=1016, 2\nMINL=656,1\nTITLE=t\n") << QStringLiteral("t") << 0 << 0;
}

void tst_Startup::titleAndNotes()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, title);
    QFETCH(int, maxL);
    QFETCH(int, minL);

    QVERIFY(writeIni(ini));
    Widget w;
    Ui_Widget *ui = WidgetInspector::ui(w);
    QCOMPARE(w.windowTitle(), title);
    // Both notes are built from the same two sizes: the print note on labelzy and the erase note
    // on labelzy2.
    QCOMPARE(ui->labelzy->text(), texts::printNote(maxL, minL));
    QCOMPARE(ui->labelzy2->text(), texts::eraseNote(maxL, minL));
}

void tst_Startup::missingConfiguration()
{
    Widget w;
    Ui_Widget *ui = WidgetInspector::ui(w);
    // Even without an ini, the window's directory is the fixture's path.
    QCOMPARE(WidgetInspector::appDir(w), dir->path());
    QCOMPARE(w.windowTitle(), QString());
    QCOMPARE(tabTitles(ui->tabWidget), (QStringList{texts::firmwarePage, texts::aboutPage}));
    // With no template page, the firmware page tab3 comes first and is therefore current.
    QCOMPARE(ui->tabWidget->currentWidget(), ui->tab3);
    QCOMPARE(ui->tabWidget->size(), kReducedTabs);
    QCOMPARE(ui->printerList->count(), 0);
    QCOMPARE(WidgetInspector::maxL(w), 0);
    QCOMPARE(WidgetInspector::minL(w), 0);
    // An absent scale reads as 0.0; only the stored value is checked here.
    QCOMPARE(WidgetInspector::scaleX(w), 0.0f);
    QCOMPARE(WidgetInspector::scaleY(w), 0.0f);
    QCOMPARE(ui->labelzy->text(), texts::printNote(0, 0));
    QCOMPARE(ui->labelzy2->text(), texts::eraseNote(0, 0));
    // Reading created no file.
    QVERIFY(!QFile::exists(dir->iniPath()));
}

void tst_Startup::valuesThatAreNotNumbers()
{
    // Each key converts on its own: an unreadable value drops only that key to 0 and leaves MINL
    // and SCALE_X as written.
    QVERIFY(writeIni(iniWith("MAXL=long\nMINL=656\nSCALE_X=3.2\nSCALE_Y=wide\n"
                             "BlackFront=yes\nBlackBack=1\n")));
    Widget w;
    QCOMPARE(WidgetInspector::maxL(w), 0);
    QCOMPARE(WidgetInspector::minL(w), 656);
    QCOMPARE(WidgetInspector::scaleX(w), 3.2f);
    QCOMPARE(WidgetInspector::scaleY(w), 0.0f);
    // "yes" reads as 0, so only the print back side is offered.
    Ui_Widget *ui = WidgetInspector::ui(w);
    QCOMPARE(tabTitles(ui->tabWidget),
             (QStringList{texts::printPage, texts::firmwarePage, texts::aboutPage}));
    // Front hidden and back button moved up to y 10, the BackOnly layout.
    QVERIFY(ui->pushButtonzm->isHidden());
    QCOMPARE(ui->pushButtonbm->pos(), QPoint(0, 10));
}

void tst_Startup::fixedSizeAndCentred()
{
    QVERIFY(writeIni(flagsIni(1, 0, 0, 0)));
    Widget w;
    // 20 pixels wider and 21 taller than the full tab widget at (9, 9); the same size is also the
    // minimum and the maximum, so resize has no effect.
    QCOMPARE(w.size(), QSize(465, 790));
    QCOMPARE(w.minimumSize(), QSize(465, 790));
    QCOMPARE(w.maximumSize(), QSize(465, 790));
    w.resize(460, 500);
    QCOMPARE(w.size(), QSize(465, 790));

    // Half the difference, truncated toward zero; on a desktop lower than the window (the
    // offscreen screen is 800 x 600) the top edge stays on the screen instead of above it.
    const QRect desktop = QApplication::desktop()->geometry();
    // For example, a 1920 x 1080 desktop gives x (1920 - 465) / 2 = 727 and y (1080 - 790) / 2 =
    // 145; on 800 x 600, y would be -95, so the top is used, with x 167.
    const int centredY = (desktop.height() - 790) / 2;
    const QPoint expected((desktop.width() - 465) / 2,
                          desktop.height() < 790 ? desktop.top() : centredY);
    QCOMPARE(w.pos(), expected);
}

void tst_Startup::aboutIsReadOnly()
{
    QVERIFY(writeIni(flagsIni(1, 1, 1, 1)));
    Widget w;
    Ui_Widget *ui = WidgetInspector::ui(w);
    QVERIFY(ui->textEdit->isReadOnly());
    // Captured before any typing, so any key that got through would show up as a difference.
    const QString before = ui->textEdit->toPlainText();

    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The About page holds the text edit; it must be current and focused for the key clicks to
    // reach it.
    ui->tabWidget->setCurrentWidget(ui->tab4);
    ui->textEdit->setFocus();
    QTest::keyClicks(ui->textEdit, QStringLiteral("typed"));
    QTest::keyClick(ui->textEdit, Qt::Key_Delete);
    QTest::keyClick(ui->textEdit, Qt::Key_Backspace);
    QCOMPARE(ui->textEdit->toPlainText(), before);
}

void tst_Startup::ownsUsbLink()
{
    // QPointer becomes null when the Usb object is deleted, so the test can see the deletion after
    // the window's scope ends.
    QPointer<Usb> usb;
    {
        Widget w;
        usb = WidgetInspector::usb(w);
        QVERIFY(usb);
        // Without a QObject parent, its deletion has to come from the window itself.
        QVERIFY(!usb->parent());
        // -1 means no printer is selected at start.
        QCOMPARE(usb->currentPrinter, -1);
    }
    // The window deleted it.
    QVERIFY(usb.isNull());
}

void tst_Startup::getIniValueReadsTheFileEachTime()
{
    QVERIFY(writeIni(iniWith("TITLE=first\n")));
    Widget w;
    QCOMPARE(w.windowTitle(), QStringLiteral("first"));

    // Rewritten after construction, so the reads below can tell a fresh file read from a kept
    // value.
    QVERIFY(writeIni(iniWith("TITLE=second\nMAXL=12\n")));
    const QString group = QStringLiteral("CONFIG_PRINTER");
    QCOMPARE(w.GetIniValue(group, QStringLiteral("TITLE")).toString(), QStringLiteral("second"));
    QCOMPARE(w.GetIniValue(group, QStringLiteral("MAXL")).toInt(), 12);
    // A missing key, or a key under another group, gives an invalid QVariant rather than an empty
    // one.
    QVERIFY(!w.GetIniValue(group, QStringLiteral("MINL")).isValid());
    QVERIFY(!w.GetIniValue(QStringLiteral("OTHER"), QStringLiteral("TITLE")).isValid());
    // The window keeps what it read at start-up.
    QCOMPARE(w.windowTitle(), QStringLiteral("first"));
    QCOMPARE(WidgetInspector::maxL(w), 0);
}

// The nine slots in their declared order, which is their index in the meta-object.
void tst_Startup::slotTable()
{
    const QMetaObject &mo = Widget::staticMetaObject;
    QStringList names;
    // methodOffset skips the inherited methods, so only methods Widget declares itself are
    // checked; a signal or a non-private slot would fail the checks below.
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
        const QMetaMethod m = mo.method(i);
        QCOMPARE(m.methodType(), QMetaMethod::Slot);
        QCOMPARE(m.access(), QMetaMethod::Private);
        QCOMPARE(m.returnType(), int(QMetaType::Void));
        names << QString::fromLatin1(m.methodSignature());
    }
    const QStringList expected = {
        "on_pushButtonzm_clicked()",
        "on_pushButtonbm_clicked()",
        "on_detectbutton_clicked()",
        "on_pushButtonzm1_clicked()",
        "on_pushButtonbm1_clicked()",
        "tabChanged(int)",
        "on_enumPrintersButton_clicked()",
        "on_doFWUpdate_clicked()",
        "on_printerList_currentRowChanged(int)",
    };
    QCOMPARE(names, expected);
    // An offset equal to the count means Widget adds no properties, enumerators or class info of
    // its own.
    QCOMPARE(mo.propertyCount(), mo.propertyOffset());
    QCOMPARE(mo.enumeratorCount(), mo.enumeratorOffset());
    QCOMPARE(mo.classInfoCount(), mo.classInfoOffset());
}

// Creates the QApplication the widgets need and runs every test slot.
QTEST_MAIN(tst_Startup)
#include "tst_startup.moc"
