// SPDX-License-Identifier: LGPL-3.0-or-later
// The firmware page: printer list, choice of file and mode, and the chunked upload.
#include "widget.h"

#include "form.h"
#include "srecord.h"
#include "usb.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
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

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <new>

namespace {

constexpr int kHeaderSize = 24;
constexpr int kPieceSize = 4096;
// Sizes and offsets of the upload are ints, so the whole buffer must stay below 2^31 bytes.
constexpr qint64 kMaxUploadSize = INT_MAX;

// Writes the upgrade header for a file of fileSize bytes at dst (kHeaderSize bytes).
void writeUpgradeHeader(char *dst, quint32 fileSize)
{
    const quint32 length = fileSize + 16; // bytes behind the length field
    const char fixed[] = {0x1C, 0x77, 0x46, 0x00};
    std::memcpy(dst, fixed, 4);
    for (int i = 0; i < 4; ++i)
        dst[4 + i] = char((length >> (8 * i)) & 0xFF);
    std::memcpy(dst + 8, "FWUP", 4);
    std::memset(dst + 12, 0, 12);
}

// Kernel interface files: their size says nothing of what a read returns.
bool onKernelFileSystem(int fd)
{
    struct statfs fs
    {
    };
    if (::fstatfs(fd, &fs) != 0)
        return true;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

// Opens the firmware only if it is a regular file (links followed). The open never waits: a
// named pipe would block it until a writer came, and the descriptor is checked rather than
// the name, which could be swapped for a pipe in between.
bool openRegularFile(const QString &path, QFile &file)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st
    {
    };
    // Devices are not opened at all: opening some has effects of its own.
    if (name.isEmpty() || ::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || onKernelFileSystem(fd) || flags < 0
        || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

void refuseTooLarge()
{
    QMessageBox::warning(nullptr, QStringLiteral("错误"), QStringLiteral("固件文件太大, 无法发送!"),
                         QMessageBox::Ok, QMessageBox::NoButton);
}

// A damaged firmware written to flash can leave the printer unable to start.
void refuseDamaged(const srecord::Verdict &verdict)
{
    QMessageBox::warning(nullptr, QStringLiteral("错误"),
                         QStringLiteral("固件文件已损坏(第%1行: %2), 未发送任何数据!")
                             .arg(verdict.line)
                             .arg(verdict.reason()),
                         QMessageBox::Ok, QMessageBox::NoButton);
}

// Keeps a window quiet while an upload runs between its pieces and its closing box: the
// operator's input to it is dropped, and a request to close it waits for the upload's end.
class UploadGuard : public QObject
{
public:
    explicit UploadGuard(QWidget *window)
        : window(window)
    {
        uploading.append(window);
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~UploadGuard() override
    {
        QCoreApplication::instance()->removeEventFilter(this);
        uploading.removeOne(window);
        if (closeHeld)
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
};

QVector<const QWidget *> UploadGuard::uploading;

} // namespace

void Widget::on_enumPrintersButton_clicked()
{
    if (UploadGuard::active(this))
        return; // would close the printer that the upload is feeding
    ui->printerList->clear();
    if (!usb)
        return;
    usb->enumPrinters();
    if (usb->printerNames.isEmpty())
        return;
    for (const QString &name : qAsConst(usb->printerNames))
        ui->printerList->insertItem(ui->printerList->count(), name);
    ui->printerList->setCurrentRow(0);
    usb->currentPrinter = 0;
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
    if (usb)
        usb->currentPrinter = currentRow;
}

void Widget::on_detectbutton_clicked()
{
    if (UploadGuard::active(this))
        return;
    fwPath = QFileDialog::getOpenFileName(this, QStringLiteral("选择打印机固件"), fwPath,
                                          QStringLiteral("所有(*);; FW(*.mot)"));
    if (fwPath.size() > 5)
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

    QFile file(fwPath);
    if (!openRegularFile(fwPath, file))
        return;

    const int headerSize = withHeader ? kHeaderSize : 0;
    // Taken from the file system, so a huge file is refused before any of it is read.
    const qint64 fileSize = file.size();
    if (fileSize + headerSize > kMaxUploadSize) {
        file.close();
        refuseTooLarge();
        bar->hide();
        return;
    }

    // One buffer for the whole upload: the header goes in front, the file right behind it.
    QByteArray buffer;
    try {
        buffer = QByteArray(int(headerSize + fileSize), Qt::Uninitialized);
    } catch (const std::bad_alloc &) {
        // QByteArray cannot hold quite 2^31 - 1 bytes, and memory may run out before that.
        file.close();
        refuseTooLarge();
        bar->hide();
        return;
    }

    qint64 got = 0;
    while (got < fileSize) {
        const qint64 n = file.read(buffer.data() + headerSize + got, fileSize - got);
        if (n < 0) {
            // Half a firmware must never reach the printer: treat it like an unreadable file.
            return;
        }
        if (n == 0)
            break; // the file shrank since its size was taken: send what it holds now
        got += n;
    }
    file.close();
    if (got < fileSize)
        buffer.truncate(int(headerSize + got));
    const srecord::Verdict verdict = srecord::check(fwPath, buffer.constData() + headerSize, got);
    if (verdict.damaged()) {
        refuseDamaged(verdict);
        bar->hide();
        return;
    }
    if (withHeader)
        writeUpgradeHeader(buffer.data(), quint32(got));

    const int total = buffer.size();
    const auto *data = reinterpret_cast<const unsigned char *>(buffer.constData());
    // From the first piece until the closing box has gone.
    const UploadGuard guard(this);
    int offset = 0;
    int remaining = total;
    while (remaining > 0) {
        const int length = qMin(remaining, kPieceSize);
        if (!usb->sendData(data + offset, length)) {
            QMessageBox::warning(nullptr, QStringLiteral("错误"),
                                 QStringLiteral("发送数据到打印机出错, \r\n请检查打印机状态!"),
                                 QMessageBox::Ok, QMessageBox::NoButton);
            return;
        }
        // Counts the bytes sent before this piece; setValue repaints at once, so each value
        // shows even while a slow printer keeps the next piece waiting.
        bar->setValue(static_cast<int>(double(offset) / total * 100.0));
        remaining -= kPieceSize;
        if (remaining > 0) {
            offset += kPieceSize;
            // Repaints and the window manager's pings between pieces, so that the desktop
            // never takes the window for dead and offers to kill it mid-upload.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    }

    bar->setValue(100);
    QMessageBox::information(nullptr, QStringLiteral("完成"),
                             QStringLiteral("固件数据已经发送完毕, 请根据打印机面板进行后续操作!"),
                             QMessageBox::Ok, QMessageBox::NoButton);
    bar->hide();
}
