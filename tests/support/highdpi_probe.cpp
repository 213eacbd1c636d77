// SPDX-License-Identifier: LGPL-3.0-or-later
// Shows the main window as the tool does (same high-DPI set-up) and prints what a screen of
// the running X server makes of it, one fact a line, for tst_highdpi.
// Usage: highdpi_probe <application directory>
#include "desktopsetup.h"
#include "form.h"
#include "widget.h"
#include "widgetinspector.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <cstdio>

namespace {

void print(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
}

// "fit <name> <text width> <room>" for one line of text in a widget.
void printFit(const QWidget *w, const QString &name, const QString &text, int room)
{
    print(QStringLiteral("fit %1 %2 %3")
              .arg(name)
              .arg(w->fontMetrics().horizontalAdvance(text))
              .arg(room));
}

void button(QAbstractButton *b, QStyle::SubElement contents)
{
    QStyleOptionButton option;
    option.initFrom(b);
    option.text = b->text();
    printFit(b, b->objectName(), b->text(),
             b->style()->subElementRect(contents, &option, b).width());
}

// Each line of the label within its width, all lines within its height.
void label(QLabel *l)
{
    const QStringList lines = l->text().split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i)
        printFit(l, QStringLiteral("%1:%2").arg(l->objectName()).arg(i), lines[i],
                 l->contentsRect().width());
    print(QStringLiteral("fit %1:height %2 %3")
              .arg(l->objectName())
              .arg(l->fontMetrics().lineSpacing() * (lines.size() - 1) + l->fontMetrics().height())
              .arg(l->contentsRect().height()));
}

// QTabBar elides a title that is wider than the text part of its tab.
void tabs(QTabBar *bar)
{
    for (int i = 0; i < bar->count(); ++i) {
        QStyleOptionTab option;
        option.initFrom(bar);
        option.shape = bar->shape();
        option.rect = bar->tabRect(i);
        option.text = bar->tabText(i);
        option.position = i == 0    ? QStyleOptionTab::Beginning
            : i == bar->count() - 1 ? QStyleOptionTab::End
                                    : QStyleOptionTab::Middle;
        printFit(bar, QStringLiteral("tab%1").arg(i), bar->tabText(i),
                 bar->style()->subElementRect(QStyle::SE_TabBarTabText, &option, bar).width());
    }
}

} // namespace

int main(int argc, char **argv)
{
    prepareHighDpi();
    QApplication app(argc, argv);
    setDesktopIdentity();
    if (argc != 2 || !WidgetInspector::setAppDir(QString::fromLocal8Bit(argv[1])))
        return 2;

    Widget window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 20000))
        return 3;

    print(QStringLiteral("size %1 %2").arg(window.width()).arg(window.height()));
    print(QStringLiteral("dpr %1").arg(window.devicePixelRatioF()));
    print(QStringLiteral("dpi %1").arg(window.logicalDpiY()));
    print(QStringLiteral("icon %1").arg(!QApplication::windowIcon().pixmap(32).isNull()));

    Ui_Widget *ui = WidgetInspector::ui(window);
    for (QAbstractButton *b :
         {ui->pushButtonzm, ui->pushButtonbm, ui->pushButtonzm1, ui->pushButtonbm1,
          ui->enumPrintersButton, ui->detectbutton, ui->doFWUpdate})
        button(b, QStyle::SE_PushButtonContents);
    for (QAbstractButton *b : {ui->stdFWUpdate, ui->nonStdFWUpdate})
        button(b, QStyle::SE_RadioButtonContents);
    tabs(ui->tabWidget->tabBar());
    for (QLabel *l : {ui->labelzy, ui->labelzy2, ui->label, ui->label_2, ui->label_3, ui->label_4,
                      ui->label_5, ui->label_6, ui->label_7})
        label(l);
    // "preview <slot> <device pixel ratio> <width> <height>" of each preview that shows a
    // picture, its size in device pixels.
    for (int slot = 0; slot < 4; ++slot) {
        const QPixmap shown = WidgetInspector::slotLabel(window, slot)->pixmap(Qt::ReturnByValue);
        if (!shown.isNull())
            print(QStringLiteral("preview %1 %2 %3 %4")
                      .arg(slot)
                      .arg(shown.devicePixelRatioF())
                      .arg(shown.width())
                      .arg(shown.height()));
    }
    std::fflush(stdout);
    return 0;
}
