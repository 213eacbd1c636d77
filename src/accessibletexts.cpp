// SPDX-License-Identifier: LGPL-3.0-or-later
// What a screen reader says about the window's parts, and keys a keyboard user expects;
// the visible texts and the geometry stay as the form has them.
#include "accessibletexts.h"

#include "form.h"
#include "usb.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

namespace {

// The explanation lines of a mode, one sentence; the form breaks them where the width ends.
QString joinedLines(std::initializer_list<const QLabel *> lines)
{
    QString text;
    for (const QLabel *line : lines)
        text += line->text().trimmed();
    return text;
}

} // namespace

void describePrinterRow(QListWidgetItem *row, const usbInfo &printer)
{
    const QString serial = printer.serial.isEmpty() ? QStringLiteral("无") : printer.serial;
    row->setToolTip(QStringLiteral("总线: %1\n端口: %2\n序列号: %3")
                        .arg(QString::number(printer.bus), printer.ports, serial));
    // A screen reader never shows the tooltip; the port as bus-ports, as cardtool-cli lists it.
    row->setData(Qt::AccessibleDescriptionRole,
                 QStringLiteral("端口: %1-%2, 序列号: %3")
                     .arg(QString::number(printer.bus), printer.ports, serial));
}

void makeFormAccessible(Ui_Widget *ui, QWidget *window)
{
    ui->printerList->setAccessibleName(QStringLiteral("打印机列表"));
    ui->curPrintFWFile->setAccessibleName(QStringLiteral("固件文件路径"));
    // Otherwise it takes the title of the group box it stands in, "打印机列表".
    ui->fwUpdateProcessBar->setAccessibleName(QStringLiteral("固件升级进度"));
    // The lines stand in another group box, apart from the radio buttons in the reading order.
    ui->stdFWUpdate->setAccessibleDescription(joinedLines({ui->label_2, ui->label_3}));
    ui->nonStdFWUpdate->setAccessibleDescription(
        joinedLines({ui->label_4, ui->label_6, ui->label_7}));

    // Outside dialogs only auto-default buttons take Enter; the geometry is the form's, so
    // the room such buttons ask for changes nothing.
    for (QPushButton *button : window->findChildren<QPushButton *>())
        button->setAutoDefault(true);
}

void namePreview(QLabel *preview, const QString &pageTitle, bool front)
{
    const bool shown = !preview->pixmap(Qt::ReturnByValue).isNull();
    preview->setAccessibleName(
        QStringLiteral("%1%2预览: %3")
            .arg(pageTitle, front ? QStringLiteral("正面") : QStringLiteral("反面"),
                 shown ? QStringLiteral("已存储模板") : QStringLiteral("未存储模板")));
}
