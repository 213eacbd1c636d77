// SPDX-License-Identifier: LGPL-3.0-or-later
// The firmware page: printer list, choice of file and mode, and the chunked upload.
#include "widget.h"

#include "accessibletexts.h"
#include "buswatch.h"
#include "closerequestwatch.h"
#include "firmwarefile.h"
#include "form.h"
#include "printerlock.h"
#include "uploadengine.h"
#include "uploadsession.h"
#include "usb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QRadioButton>
#include <QTabWidget>
#include <QVector>

namespace {

// How often an upload lets the window repaint and answer the desktop: far more often than
// anyone notices, far less often than a fast printer takes a piece.
constexpr qint64 kEventIntervalMs = 10;

void warn(const QString &text)
{
    QMessageBox::warning(nullptr, QStringLiteral("错误"), text, QMessageBox::Ok,
                         QMessageBox::NoButton);
}

// Printers that answer their device ID within this are listed at once; a slower one joins the
// list when it answers, so that a silent printer never freezes the window.
constexpr int kAnswerWaitMs = 150;

void refuseTooLarge()
{
    warn(firmwarefile::tooLargeText());
}

// A damaged firmware written to flash can leave the printer unable to start.
void refuseDamaged(const srecord::Verdict &verdict)
{
    warn(firmwarefile::damagedText(verdict));
}

// Keeps a window quiet while an upload runs between its pieces and its closing box: the
// operator's input to it is dropped, and a request to close it, by any route, waits for the
// upload's end.
class UploadGuard : public QObject
{
public:
    explicit UploadGuard(QWidget *window)
        : window(window)
        , windowManagerClose(window)
    {
        uploading.append(window);
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~UploadGuard() override
    {
        QCoreApplication::instance()->removeEventFilter(this);
        uploading.removeOne(window);
        // Qt sets the window manager's request aside as input while the upload runs, and
        // drops it behind the closing box.
        if (closeHeld || windowManagerClose.requested())
            window->close();
    }
    UploadGuard(const UploadGuard &) = delete;
    UploadGuard &operator=(const UploadGuard &) = delete;

    // Whether an upload of this window is under way; what it could start must wait.
    static bool active(const QWidget *window) { return uploading.contains(window); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || (widget != window && !window->isAncestorOf(widget)))
            return false;
        if (event->type() == QEvent::Close) {
            if (widget != window)
                return false;
            closeHeld = true;
            event->ignore();
            return true;
        }
        // The window system's input waits anyway (ExcludeUserInputEvents); this also drops
        // input that reaches the window by other routes, such as posted events.
        return dynamic_cast<QInputEvent *>(event) || event->type() == QEvent::Shortcut
            || event->type() == QEvent::InputMethod;
    }

private:
    static QVector<const QWidget *> uploading;
    QWidget *window;
    bool closeHeld = false;
    CloseRequestWatch windowManagerClose;
};

QVector<const QWidget *> UploadGuard::uploading;

} // namespace

void Widget::on_enumPrintersButton_clicked()
{
    if (UploadGuard::active(this))
        return; // would close the printer that the upload is feeding
    relisting = true;
    ui->printerList->clear();
    if (!usb) {
        relisting = false;
        return;
    }
    usb->enumPrinters();
    usb->watchBus()->settled();
    for (int n = 0; n < usb->printerNames.size(); ++n) {
        ui->printerList->insertItem(ui->printerList->count(), usb->printerNames.at(n));
        // Tells identical printers apart; the entry itself stays as the printer names itself.
        if (n >= usb->openedDevices().size())
            continue;
        describePrinterRow(ui->printerList->item(n), usb->openedDevices().at(n));
    }
    // The chosen printer keeps the selection wherever it is listed; while it is away nothing
    // is selected, so that an upload never goes to another printer unasked.
    int row = findPrinter(usb->openedDevices(), chosenPrinter);
    if (chosenPrinter.isNull() && !usb->printerNames.isEmpty())
        row = 0;
    ui->printerList->setCurrentRow(row);
    usb->currentPrinter = row;
    if (row >= 0)
        chosenPrinter = printerKey(usb->openedDevices().at(row));
    relisting = false;
}

void Widget::followBus()
{
    if (!usb)
        return;
    usb->setAnswerWait(kAnswerWaitMs);
    connect(usb->watchBus(), &BusWatch::changed, this, [this] {
        // During an upload the watch keeps asking; the list follows once the upload and its
        // closing box have ended. Other pages list again when they are shown.
        if (UploadGuard::active(this)
            || ui->tabWidget->tabText(ui->tabWidget->currentIndex()) != QStringLiteral("固件升级"))
            return;
        on_enumPrintersButton_clicked();
    });
}

void Widget::tabChanged(int tabIdx)
{
    if (UploadGuard::active(this))
        return;
    const QString title = ui->tabWidget->tabText(tabIdx);
    if (!((title == QStringLiteral("固件升级") && usb) || title == QStringLiteral("关于")))
        return;

    ui->fwUpdateProcessBar->hide();
    on_enumPrintersButton_clicked();
    // The start-up may have left the tab widget at half height; these pages need all of it.
    if (ui->tab3->height() < 700 || ui->tab4->height() < 700)
        ui->tabWidget->resize(465, 790);
}

void Widget::on_printerList_currentRowChanged(int currentRow)
{
    if (UploadGuard::active(this))
        return; // the rest of the upload must reach the same printer
    if (!usb || relisting)
        return;
    usb->currentPrinter = currentRow;
    if (currentRow >= 0 && currentRow < usb->openedDevices().size())
        chosenPrinter = printerKey(usb->openedDevices().at(currentRow));
}

void Widget::on_detectbutton_clicked()
{
    if (UploadGuard::active(this))
        return;
    // The field is the choice: it may have been typed or pasted since the last dialog.
    const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("选择打印机固件"),
                                                        ui->curPrintFWFile->text(),
                                                        QStringLiteral("所有(*);; FW(*.mot)"));
    if (chosen.isEmpty())
        return; // cancelled: the earlier choice stands
    fwPath = chosen;
    ui->curPrintFWFile->setText(fwPath);
}

void Widget::on_doFWUpdate_clicked()
{
    updateFW(ui->stdFWUpdate->isChecked());
}

void Widget::updateFW(bool withHeader)
{
    if (!usb || usb->currentPrinter < 0 || UploadGuard::active(this))
        return;

    QProgressBar *bar = ui->fwUpdateProcessBar;
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->show();

    // What is sent is what the operator sees in the field, typed or chosen.
    fwPath = ui->curPrintFWFile->text();
    if (fwPath.isEmpty()) {
        warn(QStringLiteral("请先选择固件文件, 未发送任何数据!"));
        bar->hide();
        return;
    }
    const firmwarefile::Upload upload = firmwarefile::read(fwPath, withHeader);
    switch (upload.outcome) {
    case firmwarefile::Upload::Ready:
        break;
    case firmwarefile::Upload::TooLarge:
        refuseTooLarge();
        bar->hide();
        return;
    case firmwarefile::Upload::Damaged:
        refuseDamaged(upload.verdict);
        bar->hide();
        return;
    case firmwarefile::Upload::NotRegular:
        warn(QStringLiteral("无法打开固件文件, 或它不是普通文件, 未发送任何数据!"));
        bar->hide();
        return;
    case firmwarefile::Upload::ReadFailed:
        warn(QStringLiteral("读取固件文件出错, 未发送任何数据!"));
        bar->hide();
        return;
    }
    // A selection past the list addresses no printer: its first piece fails, as a send to it
    // always did.
    uploadengine::Printer printer{usb->libusbContext(), nullptr, 0};
    if (usb->currentPrinter < usb->openedDevices().size()) {
        const usbInfo &device = usb->openedDevices().at(usb->currentPrinter);
        printer.handle = device.handle;
        printer.outEndpoint = device.outEndpoint;
    }

    PrinterLock lock;
    if (!lock.acquire(printer.handle)) {
        warn(QStringLiteral("另一个程序正在向这台打印机上传固件, 请等它结束后再试!"));
        bar->hide();
        return;
    }

    // From the first piece until the closing box has gone.
    const UploadGuard guard(this);
    UploadSession session(uploadSubject(*usb, usb->currentPrinter, fwPath, upload, withHeader),
                          {this, nullptr, uploadhistory::defaultPath()});
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    // Repaints and the window manager's pings while the printer takes its time, so that the
    // desktop never takes the window for dead and offers to kill it mid-upload. A fast
    // printer takes a piece in about a millisecond; the queue needs no look that often.
    const auto letEventsThrough = [&sinceEvents] {
        if (sinceEvents.elapsed() >= kEventIntervalMs) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            sinceEvents.restart();
        }
    };
    // setValue repaints at once, so each value shows even while a slow printer keeps the
    // next piece waiting.
    const auto showProgress = [bar, &session](const uploadengine::Progress &progress) {
        bar->setValue(uploadengine::percentBefore(progress));
        session.progress(progress);
    };
    const uploadengine::Outcome outcome =
        uploadengine::send(printer, upload, showProgress, letEventsThrough);
    session.finish(outcome);
    if (outcome.result != uploadengine::Result::Sent) {
        warn(QStringLiteral("发送数据到打印机出错, \r\n请检查打印机状态!"));
        return;
    }

    bar->setValue(100);
    QMessageBox::information(nullptr, QStringLiteral("完成"),
                             QStringLiteral("固件数据已经发送完毕, 请根据打印机面板进行后续操作!"),
                             QMessageBox::Ok, QMessageBox::NoButton);
    bar->hide();
}
