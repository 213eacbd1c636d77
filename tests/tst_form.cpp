// SPDX-License-Identifier: LGPL-3.0-or-later
// The main window's form as setupUi builds it on a bare widget, before any start-up.
#include "form.h"

#include <QAbstractButton>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextStream>

#include <memory>

namespace {

// The rich text that labelzy on the first page must carry, compared verbatim with its HTML wrapper
// and the &quot; escapes; kEraseNote below is the same check for labelzy2 on the erase page,
// differing only in its first paragraph.
const QString kPrintNote = QStringLiteral(
    "<html><head/><body><p>注意:该图片黑色部分是有效打印区域</p><p>且图片为&quot;1016x656&quot;或者&quot;656x1016&quot;大小的bmp图片</p></body></html>");
const QString kEraseNote = QStringLiteral(
    "<html><head/><body><p>注意:该图片黑色部分是擦写区域</p><p>且图片为&quot;1016x656&quot;或者&quot;656x1016&quot;大小的bmp图片</p></body></html>");

// The text a widget shows, whatever its class: a page's tab title, a frame's title, a line
// edit's placeholder.
QString shownText(QWidget *w, QTabWidget *tabs)
{
    // Checked first because a page is a plain QWidget with no text of its own; the title the form
    // gives it lives on the tab widget, and indexOf returns -1 for any widget that is not a page.
    if (tabs->indexOf(w) >= 0)
        return tabs->tabText(tabs->indexOf(w));
    // QAbstractButton covers both the push buttons and the two radio buttons, so one branch serves
    // both classes.
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return b->text();
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->text();
    if (auto *g = qobject_cast<QGroupBox *>(w))
        return g->title();
    // The placeholder is what the empty line edit shows; its own text is expected to be empty, as
    // radioButtonsAndProgress checks.
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->placeholderText();
    // The tab widget, list, progress bar and text edit fall through to here, matching their rows'
    // empty text.
    return QString();
}

// The parent named as the form names it: pages belong to the tab widget, not to its stack.
QString logicalParent(QWidget *w, QTabWidget *tabs)
{
    // A page added to a QTabWidget is reparented into the tab widget's internal QStackedWidget, so
    // its real parent is that stack; this maps it back to the tab widget so the rows can name
    // tabWidget as the parent.
    if (tabs->indexOf(w) >= 0 && qobject_cast<QStackedWidget *>(w->parentWidget())
        && w->parentWidget()->parentWidget() == tabs)
        return tabs->objectName();
    // The window itself has no parent and gets an empty name; the tab widget's parent is the
    // window, named Widget by setupUi.
    return w->parentWidget() ? w->parentWidget()->objectName() : QString();
}

// Returns an empty list when the file cannot be opened, which then fails the line-count
// comparisons in aboutDocumentIsTheLicences instead of passing silently.
QStringList linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream in(&file);
    in.setCodec("UTF-8");
    QStringList lines;
    // readLine strips the line ending, and a final newline yields no extra empty entry, so the
    // list matches the text edit's blocks one to one.
    while (!in.atEnd())
        lines << in.readLine();
    return lines;
}

} // namespace

// Each test function gets a fresh window built by setupUi in init and torn down in cleanup, so no
// test sees another's changes such as resizes or checked radio buttons.
class tst_Form : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void widget_data();
    void widget();
    void membersFollowCreationOrder();
    void windowSizeLimits();
    void keepsExistingObjectName();
    void tabWidgetProperties();
    void tabWidgetNeverExceedsMaximum();
    void aboutPageIsCurrent();
    void radioButtonsAndProgress();
    void previewLabelFrames_data();
    void previewLabelFrames();
    void explanationLines();
    void eraseStackingOrder();
    void aboutDocumentIsTheLicences();
    void aboutDocumentFormatting();

private:
    // Maps a row's member index to the widget it describes; null past the end.
    QWidget *memberAt(int index) const;

    // Owns the whole widget tree; every widget the form creates is deleted with it.
    std::unique_ptr<QWidget> window;
    // Its members point at children that window owns, so it is reset before window in cleanup.
    std::unique_ptr<Ui_Widget> ui;
};

void tst_Form::init()
{
    window = std::make_unique<QWidget>();
    ui = std::make_unique<Ui_Widget>();
    // Builds all children on the bare window and, because the window has no name yet, names it
    // Widget.
    ui->setupUi(window.get());
}

void tst_Form::cleanup()
{
    ui.reset();
    window.reset();
    // Confirms that deleting the window removed every widget setupUi made, leaving no stray
    // top-level widget for the next test.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

// The members in declaration order.
QWidget *tst_Form::memberAt(int index) const
{
    // The order here must match the row order in widget_data, since each row's member number is
    // its position; a new member needs a row at the same place in both.
    QWidget *const members[] = {
        ui->tabWidget,
        ui->tab1,
        ui->pushButtonzm,
        ui->pushButtonbm,
        ui->label2,
        ui->labelzy,
        ui->label1,
        ui->tab2,
        ui->pushButtonbm1,
        ui->pushButtonzm1,
        ui->label3,
        ui->label4,
        ui->labelzy2,
        ui->tab3,
        ui->groupBox,
        ui->printerList,
        ui->enumPrintersButton,
        ui->fwUpdateProcessBar,
        ui->groupBox_2,
        ui->detectbutton,
        ui->curPrintFWFile,
        ui->groupBox_3,
        ui->stdFWUpdate,
        ui->nonStdFWUpdate,
        ui->doFWUpdate,
        ui->groupBox_4,
        ui->label,
        ui->label_2,
        ui->label_3,
        ui->label_4,
        ui->label_5,
        ui->label_6,
        ui->label_7,
        ui->tab4,
        ui->groupBox_5,
        ui->textEdit,
    };
    const int count = int(sizeof(members) / sizeof(members[0]));
    // A null result past the last entry is what stops the collecting loop in
    // membersFollowCreationOrder.
    return index < count ? members[index] : nullptr;
}

void tst_Form::widget_data()
{
    QTest::addColumn<int>("member");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parent");
    // A null QRect makes widget skip the geometry comparison.
    QTest::addColumn<QRect>("geometry"); // null for pages, which the tab widget places
    QTest::addColumn<QString>("text");

    int m = 0;
    // m numbers the rows in order, so the first row is member 0 (tabWidget) and the last is member
    // 35 (textEdit); each row's tag is the object name widget checks.
    auto row = [&m](const char *name, const char *cls, const char *parent, QRect geometry,
                    const QString &text) {
        QTest::newRow(name) << m++ << QString::fromLatin1(cls) << QString::fromLatin1(parent)
                            << geometry << text;
    };
    // Placed at 9,9 with 445 x 769 inside the 460 x 785 window, under the tab widget's 450 x 770
    // maximum.
    row("tabWidget", "QTabWidget", "Widget", QRect(9, 9, 445, 769), QString());
    row("tab1", "QWidget", "tabWidget", QRect(), QStringLiteral("黑色有效区域"));
    row("pushButtonzm", "QPushButton", "tab1", QRect(0, 10, 101, 41), QStringLiteral("正面"));
    row("pushButtonbm", "QPushButton", "tab1", QRect(0, 340, 101, 41), QStringLiteral("反面"));
    row("label2", "QLabel", "tab1", QRect(110, 340, 321, 321), QString());
    row("labelzy", "QLabel", "tab1", QRect(0, 670, 431, 61), kPrintNote);
    row("label1", "QLabel", "tab1", QRect(110, 10, 321, 321), QString());
    row("tab2", "QWidget", "tabWidget", QRect(), QStringLiteral("擦写区域"));
    row("pushButtonbm1", "QPushButton", "tab2", QRect(0, 340, 101, 41), QStringLiteral("反面"));
    row("pushButtonzm1", "QPushButton", "tab2", QRect(0, 10, 101, 41), QStringLiteral("正面"));
    row("label3", "QLabel", "tab2", QRect(110, 10, 321, 321), QString());
    row("label4", "QLabel", "tab2", QRect(110, 340, 321, 321), QString());
    row("labelzy2", "QLabel", "tab2", QRect(0, 670, 431, 61), kEraseNote);
    row("tab3", "QWidget", "tabWidget", QRect(), QStringLiteral("固件升级"));
    row("groupBox", "QGroupBox", "tab3", QRect(10, 20, 421, 191), QStringLiteral("打印机列表"));
    row("printerList", "QListWidget", "groupBox", QRect(10, 40, 401, 101), QString());
    row("enumPrintersButton", "QPushButton", "groupBox", QRect(310, 10, 99, 27),
        QStringLiteral("枚举打印机"));
    row("fwUpdateProcessBar", "QProgressBar", "groupBox", QRect(10, 150, 401, 23), QString());
    row("groupBox_2", "QGroupBox", "tab3", QRect(10, 210, 421, 81), QStringLiteral("升级固件"));
    row("detectbutton", "QPushButton", "groupBox_2", QRect(310, 10, 99, 27),
        QStringLiteral("选择固件"));
    row("curPrintFWFile", "QLineEdit", "groupBox_2", QRect(10, 40, 401, 27),
        QStringLiteral("请选择需要关系的固件文件"));
    row("groupBox_3", "QGroupBox", "tab3", QRect(10, 300, 421, 61), QStringLiteral("升级类型"));
    row("stdFWUpdate", "QRadioButton", "groupBox_3", QRect(20, 30, 121, 22),
        QStringLiteral("常规模式更新"));
    row("nonStdFWUpdate", "QRadioButton", "groupBox_3", QRect(150, 30, 131, 22),
        QStringLiteral("ROOT模式更新"));
    row("doFWUpdate", "QPushButton", "groupBox_3", QRect(310, 30, 99, 27),
        QStringLiteral("升级打印机"));
    // The only frame with no title; its explanation lines carry the text instead.
    row("groupBox_4", "QGroupBox", "tab3", QRect(10, 370, 421, 191), QString());
    row("label", "QLabel", "groupBox_4", QRect(20, 20, 391, 21), QStringLiteral("常规模式更新:"));
    row("label_2", "QLabel", "groupBox_4", QRect(20, 40, 391, 21),
        QStringLiteral("    打印机待机状态下, 发送版本件进行固件升级. 可以更新"));
    row("label_3", "QLabel", "groupBox_4", QRect(10, 60, 391, 21),
        QStringLiteral("FPGA, 程序版本,主程版本."));
    row("label_4", "QLabel", "groupBox_4", QRect(10, 110, 391, 21),
        QStringLiteral("    打印机进入更新模式后, 发送版本文件进行固件升级.可以"));
    // Sits at y 90, above label_4 at y 110, although declared after it.
    row("label_5", "QLabel", "groupBox_4", QRect(10, 90, 391, 21), QStringLiteral("ROOT模式更新:"));
    row("label_6", "QLabel", "groupBox_4", QRect(10, 130, 391, 21),
        QStringLiteral("更新子程序ROOT, 主程序BOOT,FPGA, 子程序版本, 主程序"));
    row("label_7", "QLabel", "groupBox_4", QRect(10, 150, 391, 21), QStringLiteral("版本."));
    row("tab4", "QWidget", "tabWidget", QRect(), QStringLiteral("关于"));
    row("groupBox_5", "QGroupBox", "tab4", QRect(20, 20, 411, 701), QStringLiteral("说明"));
    row("textEdit", "QTextEdit", "groupBox_5", QRect(50, 20, 321, 681), QString());
}

void tst_Form::widget()
{
    QFETCH(int, member);
    QFETCH(QString, className);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    QWidget *w = memberAt(member);
    QVERIFY(w);
    // The data tag is the object name, so a row whose tag and member index disagree fails here.
    QCOMPARE(w->objectName(), QString::fromLatin1(QTest::currentDataTag()));
    // metaObject gives the most derived class, so the pages must be plain QWidget and not some
    // subclass.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
    QCOMPARE(logicalParent(w, ui->tabWidget), parent);
    // Pages are laid out by the tab widget, so only the other members' geometry is compared.
    if (!geometry.isNull())
        QCOMPARE(w->geometry(), geometry);
    QCOMPARE(shownText(w, ui->tabWidget), text);
}

// Focus moves in the order of creation, which is the members' order.
void tst_Form::membersFollowCreationOrder()
{
    QList<QWidget *> members;
    for (int i = 0; memberAt(i); ++i)
        members << memberAt(i);
    // 36 is the number of entries in memberAt's array; a shorter count means a null entry cut the
    // loop short.
    QCOMPARE(members.size(), 36);

    // Each object name names exactly one widget, so connection by name finds the right one.
    for (QWidget *w : members)
        QCOMPARE(window->findChildren<QWidget *>(w->objectName()), QList<QWidget *>{w});

    // Among the focusable widgets, the focus chain visits them in member order.
    QList<QWidget *> chain;
    // Walks the whole focus chain once, from the widget after the window back round to it, keeping
    // only members; internal widgets such as the tab bar are dropped.
    for (QWidget *w = window->nextInFocusChain(); w != window.get(); w = w->nextInFocusChain())
        if (members.contains(w))
            chain << w;
    int last = -1;
    for (QWidget *w : chain) {
        const int index = members.indexOf(w);
        // Indices must strictly rise; the failure message names the first widget out of order.
        QVERIFY2(index > last, qPrintable(w->objectName()));
        last = index;
    }
}

void tst_Form::windowSizeLimits()
{
    QCOMPARE(window->objectName(), QStringLiteral("Widget"));
    // The starting size lies between the minimum 460 x 450 and the maximum 465 x 790.
    QCOMPARE(window->size(), QSize(460, 785));
    QCOMPARE(window->minimumSize(), QSize(460, 450));
    QCOMPARE(window->maximumSize(), QSize(465, 790));
    QCOMPARE(window->windowTitle(), QStringLiteral("Widget"));

    // An oversized request is clamped to the maximum and an undersized one to the minimum.
    window->resize(1000, 1000);
    QCOMPARE(window->size(), QSize(465, 790));
    window->resize(100, 100);
    QCOMPARE(window->size(), QSize(460, 450));
}

void tst_Form::keepsExistingObjectName()
{
    // Lives on the stack and is destroyed when this function returns, before cleanup checks for
    // top-level widgets.
    QWidget named;
    named.setObjectName(QStringLiteral("Main"));
    Ui_Widget form;
    form.setupUi(&named);
    // setupUi gives the window its name only when it has none, so an existing name survives.
    QCOMPARE(named.objectName(), QStringLiteral("Main"));
    QCOMPARE(form.tabWidget->parentWidget(), &named);
}

void tst_Form::tabWidgetProperties()
{
    QTabWidget *tabs = ui->tabWidget;
    QVERIFY(tabs->isEnabled());
    QCOMPARE(tabs->minimumSize(), QSize(0, 0));
    // The maximum is larger than the tab widget's placed size of 445 x 769, so the starting
    // geometry is not clamped.
    QCOMPARE(tabs->maximumSize(), QSize(450, 770));
    QCOMPARE(tabs->tabShape(), QTabWidget::Rounded);
    QCOMPARE(tabs->elideMode(), Qt::ElideMiddle);
    QVERIFY(!tabs->usesScrollButtons());
    QVERIFY(!tabs->documentMode());
    QVERIFY(!tabs->tabsClosable());
    QVERIFY(!tabs->isMovable());
    QVERIFY(!tabs->tabBarAutoHide());
    QCOMPARE(ui->tab2->contextMenuPolicy(), Qt::DefaultContextMenu);
    QCOMPARE(ui->tab3->focusPolicy(), Qt::NoFocus);
}

void tst_Form::tabWidgetNeverExceedsMaximum()
{
    // The request is clamped to the 450 x 770 maximum set by the form.
    ui->tabWidget->resize(2000, 2000);
    QCOMPARE(ui->tabWidget->size(), QSize(450, 770));
}

void tst_Form::aboutPageIsCurrent()
{
    QTabWidget *tabs = ui->tabWidget;
    QCOMPARE(tabs->count(), 4);
    // The fourth of the four pages, the about page, is the one shown when the window opens.
    QCOMPARE(tabs->currentIndex(), 3);
    QCOMPARE(tabs->currentWidget(), ui->tab4);
    const QStringList expected = {QStringLiteral("黑色有效区域"), QStringLiteral("擦写区域"),
                                  QStringLiteral("固件升级"), QStringLiteral("关于")};
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles << tabs->tabText(i);
    QCOMPARE(titles, expected);
    QCOMPARE(tabs->widget(0), ui->tab1);
    QCOMPARE(tabs->widget(1), ui->tab2);
    QCOMPARE(tabs->widget(2), ui->tab3);
}

void tst_Form::radioButtonsAndProgress()
{
    QVERIFY(ui->stdFWUpdate->isChecked());
    QVERIFY(!ui->nonStdFWUpdate->isChecked());

    // Siblings in one frame: choosing one mode clears the other.
    ui->nonStdFWUpdate->setChecked(true);
    QVERIFY(!ui->stdFWUpdate->isChecked());
    ui->stdFWUpdate->setChecked(true);
    QVERIFY(!ui->nonStdFWUpdate->isChecked());

    // The firmware controls start empty: progress at 0, no file chosen, no printers listed.
    QVERIFY(ui->fwUpdateProcessBar->isEnabled());
    QCOMPARE(ui->fwUpdateProcessBar->value(), 0);
    QVERIFY(ui->curPrintFWFile->text().isEmpty());
    QVERIFY(!ui->curPrintFWFile->isReadOnly());
    QCOMPARE(ui->printerList->count(), 0);
}

void tst_Form::previewLabelFrames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("shape");
    QTest::addColumn<int>("shadow");

    // The print previews use a Box frame and the erase previews a Panel, all with a plain shadow;
    // enums are stored as int so one column type serves both.
    QTest::newRow("print front") << "label1" << int(QFrame::Box) << int(QFrame::Plain);
    QTest::newRow("print back") << "label2" << int(QFrame::Box) << int(QFrame::Plain);
    QTest::newRow("erase front") << "label3" << int(QFrame::Panel) << int(QFrame::Plain);
    QTest::newRow("erase back") << "label4" << int(QFrame::Panel) << int(QFrame::Plain);
}

void tst_Form::previewLabelFrames()
{
    QFETCH(QString, name);
    QFETCH(int, shape);
    QFETCH(int, shadow);

    // findChild searches recursively, which reaches labels that sit under the tab widget's
    // internal stack.
    auto *label = window->findChild<QLabel *>(name);
    QVERIFY(label);
    QCOMPARE(int(label->frameShape()), shape);
    QCOMPARE(int(label->frameShadow()), shadow);
    QCOMPARE(label->alignment(), Qt::AlignCenter);
    QVERIFY(label->text().isEmpty());
    // No picture is set by the form; previews come only from later start-up code.
    QVERIFY(label->pixmap(Qt::ReturnByValue).isNull());
    QVERIFY(label->isEnabled());
}

void tst_Form::explanationLines()
{
    // Compared exactly, including the double space; its border rule cascades to every child label.
    QCOMPARE(ui->groupBox_4->styleSheet(),
             QStringLiteral("border: 1px solid;  color: rgb(170, 170, 170)"));
    QVERIFY(ui->groupBox->styleSheet().isEmpty());
    QVERIFY(ui->fwUpdateProcessBar->styleSheet().isEmpty());

    const QList<QLabel *> lines = {ui->label,   ui->label_2, ui->label_3, ui->label_4,
                                   ui->label_5, ui->label_6, ui->label_7};
    for (QLabel *line : lines) {
        // Each line overrides the frame's border cascade with a zero border.
        QCOMPARE(line->styleSheet(), QStringLiteral("border: 0px;"));
        QCOMPARE(line->alignment(), Qt::AlignLeft | Qt::AlignTop);
        QVERIFY(line->wordWrap());
    }
    QCOMPARE(ui->label1->layoutDirection(), Qt::LeftToRight);
}

// raise() on the erase page puts its widgets in this order from bottom to top.
void tst_Form::eraseStackingOrder()
{
    QStringList order;
    // A widget's children list is its stacking order, bottom first, and raise moves a widget to
    // the end; non-widget children are skipped.
    for (QObject *child : ui->tab2->children())
        if (child->isWidgetType())
            order << child->objectName();
    // label3 is lowest and labelzy2 on top, an order that differs from the member order, where
    // pushButtonbm1 comes first.
    QCOMPARE(order,
             (QStringList{"label3", "pushButtonbm1", "pushButtonzm1", "label4", "labelzy2"}));
}

void tst_Form::aboutDocumentIsTheLicences()
{
    // CARDTOOL_SOURCE_DIR is a string-literal macro, so the path is joined at compile time.
    const QStringList lgpl =
        linesOf(QStringLiteral(CARDTOOL_SOURCE_DIR "/resources/licenses/LGPL-3"));
    const QStringList gpl =
        linesOf(QStringLiteral(CARDTOOL_SOURCE_DIR "/resources/licenses/GPL-3"));
    // These line counts catch a missing or truncated licence file before the block comparison.
    QCOMPARE(lgpl.size(), 165);
    QCOMPARE(gpl.size(), 674);

    QStringList blocks;
    // Each paragraph of the document is one block, so blocks holds the text line by line.
    for (QTextBlock b = ui->textEdit->document()->begin(); b.isValid(); b = b.next())
        blocks << b.text();

    // The foreword: what the tool does with Qt, then the licence references.
    QVERIFY(blocks.size() > 11);
    QVERIFY(blocks.at(0).contains(QStringLiteral("动态链接")));
    QVERIFY(blocks.at(0).contains(QStringLiteral("LGPL 3.0")));
    QVERIFY(blocks.at(0).contains(QStringLiteral("Qt")));
    QCOMPARE(blocks.at(1), QString());
    QCOMPARE(blocks.at(2), QStringLiteral("License如下:"));
    QCOMPARE(blocks.at(3), QStringLiteral("GNU Lesser General Public License (LGPL) "));
    QCOMPARE(blocks.at(4),
             QStringLiteral(
                 "Qt is available under the GNU Lesser General Public License version 3."));
    QVERIFY(blocks.at(5).contains(QStringLiteral("The Qt Company")));
    QVERIFY(blocks.at(6).contains(QStringLiteral("https://www.qt.io/licensing/")));
    QCOMPARE(blocks.at(7), QStringLiteral("Reference:"));
    QCOMPARE(blocks.at(8), QStringLiteral("GNU Lesser General Public License, version 3 "));
    QCOMPARE(blocks.at(9), QStringLiteral("LGPL version 3"));
    // This blank block ends the foreword; the licence text starts at block 11.
    QCOMPARE(blocks.at(10), QString());

    // Then both licences line by line, leading blanks and angle brackets included.
    QCOMPARE(blocks.mid(11), lgpl + gpl);
}

void tst_Form::aboutDocumentFormatting()
{
    QTextDocument *doc = ui->textEdit->document();
    const QTextBlock first = doc->begin();
    // Only the first block's character format is checked for font and size.
    QCOMPARE(first.charFormat().fontFamily(), QStringLiteral("Ubuntu"));
    QCOMPARE(first.charFormat().fontPointSize(), 11.0);
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        const QTextBlockFormat f = b.blockFormat();
        // Any block with a nonzero margin or indent fails, with its block number in the message.
        if (f.topMargin() != 0 || f.bottomMargin() != 0 || f.leftMargin() != 0
            || f.rightMargin() != 0 || f.indent() != 0 || f.textIndent() != 0)
            QFAIL(qPrintable(QStringLiteral("paragraph %1 has a margin").arg(b.blockNumber())));
    }
    // Blanks are kept as written (white-space: pre-wrap), not collapsed.
    const QString html = ui->textEdit->toHtml();
    // The qrichtext meta tag and pre-wrap rule appear in the exported HTML, which is what keeps
    // leading blanks in the licence lines.
    QVERIFY(html.contains(QStringLiteral("<meta name=\"qrichtext\" content=\"1\" />")));
    QVERIFY(html.contains(QStringLiteral("p, li { white-space: pre-wrap; }")));
    // The angle brackets around the address are kept as escaped text, not taken as tags.
    QVERIFY(html.contains(QStringLiteral("&lt;https://fsf.org/&gt;")));
}

// QTEST_MAIN sets up an application object for the test, which the widgets created in every test
// need.
QTEST_MAIN(tst_Form)
#include "tst_form.moc"
