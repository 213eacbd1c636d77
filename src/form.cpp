// SPDX-License-Identifier: LGPL-3.0-or-later
// The main window's form: every widget of the window, placed by absolute geometry.
#include "form.h"

#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QTabWidget>
#include <QTextEdit>
#include <QTextStream>
#include <QWidget>

// The licence texts are compiled into a static library; without this call the linker
// drops their resource object from executables that do not refer to it.
static void initLicenceResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace {

// Looks the text up under the context "Widget" with no disambiguation. When no translation for it
// is loaded, Qt returns the text itself, so the Chinese source strings are shown as written.
QString translated(const char *text)
{
    return QCoreApplication::translate("Widget", text, nullptr);
}

// The lines of a licence text as shipped in the resources; empty if it is missing.
QStringList licenceLines(const QString &resource)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream in(&file);
    // A Qt 5 QTextStream otherwise decodes with the locale's codec. Fixing UTF-8 keeps the licence
    // text the same under a C or Latin-1 locale.
    in.setCodec("UTF-8");
    QStringList lines;
    // readLine drops the line terminator, so a blank line in the file arrives as an empty string,
    // which aboutDocument turns into an empty paragraph.
    while (!in.atEnd())
        lines << in.readLine();
    return lines;
}

// The About page as Qt rich text, in the shape QTextEdit::toHtml gives it: one paragraph
// per line, an empty paragraph for a blank line.
QString aboutDocument()
{
    // Must run before the QFile opens of the ":/about/..." paths below. Otherwise the opens fail,
    // licenceLines returns nothing, and the page holds only the fixed lines.
    initLicenceResources();

    QStringList lines;
    // Each QString() here becomes an empty paragraph: one after the Chinese note and one after the
    // last fixed line, separating it from the LGPL text.
    lines << QStringLiteral(
        "本卡机设置工具以动态链接的方式使用Qt 5，遵循LGPL 3.0版本许可，未对Qt的库文件做任何修改。")
          << QString() << QStringLiteral("License如下:")
          << QStringLiteral("GNU Lesser General Public License (LGPL) ")
          << QStringLiteral(
                 "Qt is available under the GNU Lesser General Public License version 3.")
          << QStringLiteral(
                 "The Qt Toolkit is Copyright (C) The Qt Company Ltd. and other contributors.")
          << QStringLiteral("Contact: https://www.qt.io/licensing/") << QStringLiteral("Reference:")
          << QStringLiteral("GNU Lesser General Public License, version 3 ")
          << QStringLiteral("LGPL version 3") << QString();
    // The LGPL text comes first and the GPL text follows it directly, with no blank line added
    // between them.
    lines << licenceLines(QStringLiteral(":/about/LGPL-3"));
    lines << licenceLines(QStringLiteral(":/about/GPL-3"));

    // Built once and repeated in every paragraph's style, as toHtml writes it, so each paragraph
    // has zero margins and no indent.
    static const QString margins =
        QStringLiteral("margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; "
                       "-qt-block-indent:0; text-indent:0px;");
    // The same preamble that toHtml produces, with the body's font set to Ubuntu at 11 pt.
    QString html = QStringLiteral(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
        "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
        "p, li { white-space: pre-wrap; }\n"
        "</style></head><body style=\" font-family:'Ubuntu'; font-size:11pt; font-weight:400; font-style:normal;\">\n");
    // Capacity reserved up front so that appending many paragraphs one by one does not keep
    // regrowing the string.
    html.reserve(160000);
    for (int i = 0; i < lines.size(); ++i) {
        // The newline goes between paragraphs, never after the last one, so the final paragraph is
        // followed directly by "</body></html>".
        if (i > 0)
            html += QLatin1Char('\n');
        const QString &line = lines.at(i);
        // Qt marks a blank line as an empty-type paragraph holding a <br />, so it keeps one line
        // of height when the document is read back.
        if (line.isEmpty())
            html += QStringLiteral("<p style=\"-qt-paragraph-type:empty; ") + margins
                + QStringLiteral("\"><br /></p>");
        else
            html += QStringLiteral("<p style=\" ") + margins + QStringLiteral("\">")
                + line.toHtmlEscaped() + QStringLiteral("</p>");
    }
    html += QStringLiteral("</body></html>");
    return html;
}

// Coordinates are relative to the parent widget, so a child of a group box is placed inside that
// box.
void setGeometry(QWidget *w, int x, int y, int width, int height)
{
    w->setGeometry(QRect(x, y, width, height));
}

// Each explanation line is a 391 x 21 label. The zero border cancels the "border: 1px solid" that
// groupBox_4's style sheet would otherwise draw around every child label.
void setupExplanationLine(QLabel *label, const char *name, int x, int y)
{
    label->setObjectName(QString::fromLatin1(name));
    setGeometry(label, x, y, 391, 21);
    label->setStyleSheet(QStringLiteral("border: 0px;"));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
}

} // namespace

void Ui_Widget::setupUi(QWidget *Widget)
{
    // A name already given by the caller is kept; only an unnamed widget becomes "Widget".
    if (Widget->objectName().isEmpty())
        Widget->setObjectName(QStringLiteral("Widget"));
    // The width may vary only between 460 and 465 pixels and the height between 450 and 790. Every
    // child below is placed for roughly this size.
    Widget->resize(460, 785);
    Widget->setMinimumSize(QSize(460, 450));
    Widget->setMaximumSize(QSize(465, 790));

    tabWidget = new QTabWidget(Widget);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    tabWidget->setEnabled(true);
    setGeometry(tabWidget, 9, 9, 445, 769);
    tabWidget->setMinimumSize(QSize(0, 0));
    tabWidget->setMaximumSize(QSize(450, 770));
    tabWidget->setTabShape(QTabWidget::Rounded);
    tabWidget->setElideMode(Qt::ElideMiddle);
    tabWidget->setUsesScrollButtons(false);
    tabWidget->setDocumentMode(false);
    tabWidget->setTabsClosable(false);
    tabWidget->setMovable(false);
    tabWidget->setTabBarAutoHide(false);

    // Print area templates.
    tab1 = new QWidget();
    tab1->setObjectName(QStringLiteral("tab1"));
    pushButtonzm = new QPushButton(tab1);
    pushButtonzm->setObjectName(QStringLiteral("pushButtonzm"));
    // Each page pairs a side button with a 321 x 321 preview: the front at y 10, the back at y
    // 340, and the two-line note at y 670.
    setGeometry(pushButtonzm, 0, 10, 101, 41);
    pushButtonbm = new QPushButton(tab1);
    pushButtonbm->setObjectName(QStringLiteral("pushButtonbm"));
    setGeometry(pushButtonbm, 0, 340, 101, 41);
    label2 = new QLabel(tab1);
    label2->setObjectName(QStringLiteral("label2"));
    setGeometry(label2, 110, 340, 321, 321);
    label2->setFrameShape(QFrame::Box);
    label2->setFrameShadow(QFrame::Plain);
    label2->setAlignment(Qt::AlignCenter);
    labelzy = new QLabel(tab1);
    labelzy->setObjectName(QStringLiteral("labelzy"));
    setGeometry(labelzy, 0, 670, 431, 61);
    label1 = new QLabel(tab1);
    label1->setObjectName(QStringLiteral("label1"));
    setGeometry(label1, 110, 10, 321, 321);
    label1->setLayoutDirection(Qt::LeftToRight);
    label1->setFrameShape(QFrame::Box);
    label1->setFrameShadow(QFrame::Plain);
    label1->setAlignment(Qt::AlignCenter);
    // Tabs are added with empty titles; retranslateUi sets them. addTab reparents the parentless
    // page to the tab widget.
    tabWidget->addTab(tab1, QString());

    // Erase area templates.
    tab2 = new QWidget();
    tab2->setObjectName(QStringLiteral("tab2"));
    tab2->setContextMenuPolicy(Qt::DefaultContextMenu);
    pushButtonbm1 = new QPushButton(tab2);
    pushButtonbm1->setObjectName(QStringLiteral("pushButtonbm1"));
    setGeometry(pushButtonbm1, 0, 340, 101, 41);
    pushButtonzm1 = new QPushButton(tab2);
    pushButtonzm1->setObjectName(QStringLiteral("pushButtonzm1"));
    setGeometry(pushButtonzm1, 0, 10, 101, 41);
    label3 = new QLabel(tab2);
    label3->setObjectName(QStringLiteral("label3"));
    label3->setEnabled(true);
    setGeometry(label3, 110, 10, 321, 321);
    label3->setFrameShape(QFrame::Panel);
    label3->setAlignment(Qt::AlignCenter);
    label4 = new QLabel(tab2);
    label4->setObjectName(QStringLiteral("label4"));
    setGeometry(label4, 110, 340, 321, 321);
    label4->setFrameShape(QFrame::Panel);
    label4->setAlignment(Qt::AlignCenter);
    labelzy2 = new QLabel(tab2);
    labelzy2->setObjectName(QStringLiteral("labelzy2"));
    setGeometry(labelzy2, 0, 670, 431, 61);
    tabWidget->addTab(tab2, QString());
    // Each raise moves the widget to the top of its siblings, in call order, so labelzy2 ends up
    // topmost.
    label3->raise();
    pushButtonbm1->raise();
    pushButtonzm1->raise();
    label4->raise();
    labelzy2->raise();

    // Firmware upgrade.
    tab3 = new QWidget();
    tab3->setObjectName(QStringLiteral("tab3"));
    tab3->setFocusPolicy(Qt::NoFocus);
    groupBox = new QGroupBox(tab3);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    setGeometry(groupBox, 10, 20, 421, 191);
    groupBox->setStyleSheet(QString());
    // The list, button and progress bar are children of groupBox, so their coordinates start at
    // the box's corner.
    printerList = new QListWidget(groupBox);
    printerList->setObjectName(QStringLiteral("printerList"));
    setGeometry(printerList, 10, 40, 401, 101);
    enumPrintersButton = new QPushButton(groupBox);
    enumPrintersButton->setObjectName(QStringLiteral("enumPrintersButton"));
    setGeometry(enumPrintersButton, 310, 10, 99, 27);
    fwUpdateProcessBar = new QProgressBar(groupBox);
    fwUpdateProcessBar->setObjectName(QStringLiteral("fwUpdateProcessBar"));
    fwUpdateProcessBar->setEnabled(true);
    setGeometry(fwUpdateProcessBar, 10, 150, 401, 23);
    fwUpdateProcessBar->setStyleSheet(QString());
    fwUpdateProcessBar->setValue(0);
    groupBox_2 = new QGroupBox(tab3);
    groupBox_2->setObjectName(QStringLiteral("groupBox_2"));
    setGeometry(groupBox_2, 10, 210, 421, 81);
    detectbutton = new QPushButton(groupBox_2);
    detectbutton->setObjectName(QStringLiteral("detectbutton"));
    setGeometry(detectbutton, 310, 10, 99, 27);
    curPrintFWFile = new QLineEdit(groupBox_2);
    curPrintFWFile->setObjectName(QStringLiteral("curPrintFWFile"));
    setGeometry(curPrintFWFile, 10, 40, 401, 27);
    groupBox_3 = new QGroupBox(tab3);
    groupBox_3->setObjectName(QStringLiteral("groupBox_3"));
    setGeometry(groupBox_3, 10, 300, 421, 61);
    stdFWUpdate = new QRadioButton(groupBox_3);
    stdFWUpdate->setObjectName(QStringLiteral("stdFWUpdate"));
    setGeometry(stdFWUpdate, 20, 30, 121, 22);
    // Both radio buttons share groupBox_3 as parent, so they are mutually exclusive. Checking this
    // one starts the page in the normal mode.
    stdFWUpdate->setChecked(true);
    nonStdFWUpdate = new QRadioButton(groupBox_3);
    nonStdFWUpdate->setObjectName(QStringLiteral("nonStdFWUpdate"));
    setGeometry(nonStdFWUpdate, 150, 30, 131, 22);
    doFWUpdate = new QPushButton(groupBox_3);
    doFWUpdate->setObjectName(QStringLiteral("doFWUpdate"));
    setGeometry(doFWUpdate, 310, 30, 99, 27);
    groupBox_4 = new QGroupBox(tab3);
    groupBox_4->setObjectName(QStringLiteral("groupBox_4"));
    setGeometry(groupBox_4, 10, 370, 421, 191);
    // A selector-less style sheet also applies to the box's child labels: they get the grey text
    // colour, while their own zero border removes the frame.
    groupBox_4->setStyleSheet(QStringLiteral("border: 1px solid;  color: rgb(170, 170, 170)"));
    label = new QLabel(groupBox_4);
    setupExplanationLine(label, "label", 20, 20);
    label_2 = new QLabel(groupBox_4);
    setupExplanationLine(label_2, "label_2", 20, 40);
    label_3 = new QLabel(groupBox_4);
    setupExplanationLine(label_3, "label_3", 10, 60);
    label_4 = new QLabel(groupBox_4);
    // The names do not follow the reading order. By y the text reads label, label_2, label_3,
    // label_5, label_4, label_6, label_7, which is why label_5 at y 90 carries the "ROOT mode"
    // heading.
    setupExplanationLine(label_4, "label_4", 10, 110);
    label_5 = new QLabel(groupBox_4);
    setupExplanationLine(label_5, "label_5", 10, 90);
    label_6 = new QLabel(groupBox_4);
    setupExplanationLine(label_6, "label_6", 10, 130);
    label_7 = new QLabel(groupBox_4);
    setupExplanationLine(label_7, "label_7", 10, 150);
    tabWidget->addTab(tab3, QString());

    // About.
    tab4 = new QWidget();
    tab4->setObjectName(QStringLiteral("tab4"));
    groupBox_5 = new QGroupBox(tab4);
    groupBox_5->setObjectName(QStringLiteral("groupBox_5"));
    setGeometry(groupBox_5, 20, 20, 411, 701);
    textEdit = new QTextEdit(groupBox_5);
    textEdit->setObjectName(QStringLiteral("textEdit"));
    setGeometry(textEdit, 50, 20, 321, 681);
    tabWidget->addTab(tab4, QString());

    retranslateUi(Widget);

    // Index 3 is the fourth page added, tab4, so the window opens on the About page.
    tabWidget->setCurrentIndex(3);

    // Connects the slots of Widget named on_<objectName>_<signal>. Renaming any object name above
    // silently breaks its connection.
    QMetaObject::connectSlotsByName(Widget);
}

void Ui_Widget::retranslateUi(QWidget *Widget)
{
    Widget->setWindowTitle(translated("Widget"));
    pushButtonzm->setText(translated("正面"));
    pushButtonbm->setText(translated("反面"));
    label2->setText(QString());
    // QLabel detects the html and shows it as rich text: two paragraphs, with &quot; displayed as
    // quotation marks.
    labelzy->setText(translated(
        "<html><head/><body><p>注意:该图片黑色部分是有效打印区域</p><p>且图片为&quot;1016x656&quot;或者&quot;656x1016&quot;大小的bmp图片</p></body></html>"));
    label1->setText(QString());
    tabWidget->setTabText(tabWidget->indexOf(tab1), translated("黑色有效区域"));
    pushButtonbm1->setText(translated("反面"));
    pushButtonzm1->setText(translated("正面"));
    label3->setText(QString());
    label4->setText(QString());
    labelzy2->setText(translated(
        "<html><head/><body><p>注意:该图片黑色部分是擦写区域</p><p>且图片为&quot;1016x656&quot;或者&quot;656x1016&quot;大小的bmp图片</p></body></html>"));
    tabWidget->setTabText(tabWidget->indexOf(tab2), translated("擦写区域"));
    groupBox->setTitle(translated("打印机列表"));
    enumPrintersButton->setText(translated("枚举打印机"));
    groupBox_2->setTitle(translated("升级固件"));
    detectbutton->setText(translated("选择固件"));
    // The placeholder shows only while the line edit is empty.
    curPrintFWFile->setPlaceholderText(translated("请选择需要关系的固件文件"));
    groupBox_3->setTitle(translated("升级类型"));
    stdFWUpdate->setText(translated("常规模式更新"));
    nonStdFWUpdate->setText(translated("ROOT模式更新"));
    doFWUpdate->setText(translated("升级打印机"));
    groupBox_4->setTitle(QString());
    label->setText(translated("常规模式更新:"));
    label_2->setText(translated("    打印机待机状态下, 发送版本件进行固件升级. 可以更新"));
    label_3->setText(translated("FPGA, 程序版本,主程版本."));
    label_4->setText(translated("    打印机进入更新模式后, 发送版本文件进行固件升级.可以"));
    label_5->setText(translated("ROOT模式更新:"));
    label_6->setText(translated("更新子程序ROOT, 主程序BOOT,FPGA, 子程序版本, 主程序"));
    label_7->setText(translated("版本."));
    tabWidget->setTabText(tabWidget->indexOf(tab3), translated("固件升级"));
    groupBox_5->setTitle(translated("说明"));
    // Each call rebuilds the whole About document, rereading both licence resources.
    textEdit->setHtml(aboutDocument());
    tabWidget->setTabText(tabWidget->indexOf(tab4), translated("关于"));
}
