// SPDX-License-Identifier: LGPL-3.0-or-later
// Card area templates: choose, check, preview, confirm and store one slot's bitmap,
// and show the stored templates when the window opens.
#include "widget.h"

#include "bmpfile.h"
#include "form.h"
#include "templateslots.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QSaveFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Far above any sensible preview; a tiny divisor must not ask for a giant pixmap.
constexpr float kMaxPreviewSide = 16384.0f;
// A preview grows to twice the template's size and no further: a typo such as 0.1 would
// otherwise ask for pixmaps of ten thousand pixels a side.
constexpr float kSmallestDivisor = 0.5f;

// One side of a preview, or 0 when the divisor gives no usable size (0, negative, too large).
int previewSide(int pictureSide, float divisor)
{
    if (divisor > 0.0f && divisor < kSmallestDivisor)
        divisor = kSmallestDivisor;
    const float side = float(pictureSide) / divisor;
    if (!(side >= 1.0f) || side > kMaxPreviewSide)
        return 0;
    return int(side);
}

// The slot's file in the application directory. One pass of arg(), so that a directory
// whose name holds "%1" or "%2" stays as it is.
QString slotPath(const QString &dir, const QString &fileName)
{
    return QStringLiteral("%1/%2").arg(dir, fileName);
}

// Releases the candidate however the sequence ends.
class CandidateGuard
{
public:
    explicit CandidateGuard(FIBITMAP *&bitmap)
        : m_bitmap(bitmap)
    {
    }
    ~CandidateGuard()
    {
        if (m_bitmap) {
            FreeImage_Unload(m_bitmap);
            m_bitmap = nullptr;
        }
    }
    CandidateGuard(const CandidateGuard &) = delete;
    CandidateGuard &operator=(const CandidateGuard &) = delete;

private:
    FIBITMAP *&m_bitmap;
};

// QSaveFile ignores a failed sync at commit; a template whose bytes may not have reached
// the disk must not replace the old one. EINVAL: the file system cannot sync at all.
bool syncedToDisk(QFileDevice &file)
{
    return ::fsync(file.handle()) == 0 || errno == EINVAL;
}

// The file that storing to `path` replaces: links followed, also a dangling one, as
// QSaveFile follows them; the link itself is never replaced.
QString replacedFile(const QString &path)
{
    QFileInfo info(path);
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.absoluteFilePath();
}

// False only when the operator lacks the permission to write the existing file (a read-only
// file system is the directory's problem, reported as such).
bool mayReplace(const QString &existing)
{
    return ::access(QFile::encodeName(existing).constData(), W_OK) == 0
        || (errno != EACCES && errno != EPERM);
}

// In a directory that a group shares (group-writable, normally set-group-ID), a stored
// template must stay replaceable by every member, whatever the storing operator's umask.
void shareWithDirectoryGroup(QFileDevice &file, const QString &replaced)
{
    struct stat dir
    {
    };
    struct stat own
    {
    };
    if (::stat(QFile::encodeName(QFileInfo(replaced).absolutePath()).constData(), &dir) != 0
        || !(dir.st_mode & S_IWGRP) || ::fstat(file.handle(), &own) != 0)
        return;
    // Only a member may give the file to the group; anyone else keeps the file as it is.
    if (own.st_gid != dir.st_gid && ::fchown(file.handle(), uid_t(-1), dir.st_gid) != 0)
        return;
    // Storing still goes on if this fails: the template is then as the umask made it, and
    // another member who cannot replace it is told so.
    (void)::fchmod(file.handle(), (own.st_mode & 07777) | S_IRGRP | S_IWGRP);
}

} // namespace

void Widget::CheckImage(const QString &targetPath, QLabel *preview)
{
    if (!ChooseImage())
        return;

    CandidateGuard guard(bitmap);
    if (!DetectFormat(&bitmap))
        return;

    SetImage2Label(imagePath, preview);

    QMessageBox ask;
    ask.setIcon(QMessageBox::NoIcon);
    ask.setWindowTitle(QStringLiteral("提示"));
    ask.setText(QStringLiteral("是否选择此图片？"));
    ask.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    ask.button(QMessageBox::Yes)->setText(QStringLiteral("确认"));
    ask.button(QMessageBox::No)->setText(QStringLiteral("取消"));

    // Escape and closing the box count as "取消".
    if (ask.exec() == QMessageBox::No || !SaveImage(targetPath, &bitmap)) {
        preview->clear();
        preview->setFrameShape(QFrame::Box);
        SetImage2Label(targetPath, preview);
    }
}

bool Widget::ChooseImage()
{
    imagePath =
        QFileDialog::getOpenFileName(this, QStringLiteral("选择图片"), imagePath, imageFilter);
    return !imagePath.isNull();
}

bool Widget::DetectFormat(FIBITMAP **image)
{
    bool unreadable = false;
    *image = bmpfile::loadMonochromeFile(imagePath, &unreadable);
    const bool wrongFormat =
        !*image || FreeImage_GetImageType(*image) != FIT_BITMAP || FreeImage_GetBPP(*image) != 1;
    const int width = *image ? int(FreeImage_GetWidth(*image)) : 0;
    const int height = *image ? int(FreeImage_GetHeight(*image)) : 0;
    imageMaxL = qMax(width, height);
    imageMinL = qMin(width, height);

    if (unreadable) {
        QMessageBox::critical(this, QStringLiteral("注意"),
                              QStringLiteral("无法读取该图片文件,请重新选择"));
        return false;
    }
    if (wrongFormat) {
        QMessageBox::critical(this, QStringLiteral("注意"),
                              QStringLiteral("图片不是单色图或者不是bmp格式,请重新选择确认"));
        return false;
    }
    if (imageMaxL == maxL && imageMinL == minL)
        return true;
    QMessageBox::critical(
        this, QStringLiteral("注意"),
        QStringLiteral("图片尺寸不符合\"%1x%2\"或者\"%2x%1\"").arg(maxL).arg(minL));
    return false;
}

bool Widget::SaveImage(const QString &targetPath, FIBITMAP **image)
{
    // The new template goes to a file beside the old one and replaces it only once it
    // is complete, so a failed write never leaves a damaged template behind.
    // Unbuffered: QSaveFile notices failed writes, but not a failed flush of its buffer
    // at commit, which would put a short file in place of the old template.
    QString why;
    const QString replaced = replacedFile(targetPath);
    const QFileInfo existing(replaced);
    QSaveFile file(replaced);
    if (existing.isDir()) {
        why = QStringLiteral("模板文件的位置被一个同名文件夹占用");
    } else if (existing.exists() && !mayReplace(replaced)) {
        // QSaveFile refuses a file that the operator may not write, even where the
        // directory would let the new one take its place.
        why = QStringLiteral("没有权限替换原有的模板文件");
    } else if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        why = QStringLiteral("程序所在的目录无法写入");
    } else {
        shareWithDirectoryGroup(file, replaced);
        if (!bmpfile::save(*image, &file) || !syncedToDisk(file)) {
            file.cancelWriting();
            why = QStringLiteral("写入出错，磁盘可能已满");
        } else if (!file.commit()) {
            why = file.error() == QFileDevice::RenameError
                ? QStringLiteral("无法替换原有的模板文件")
                : QStringLiteral("写入出错，磁盘可能已满");
        }
    }

    FreeImage_Unload(*image);
    *image = nullptr;

    if (!why.isEmpty()) {
        QMessageBox::critical(this, QStringLiteral("注意"),
                              QStringLiteral("模板未能保存：%1。原有的模板保持不变。").arg(why));
        return false;
    }
    imagePath = QString();
    return true;
}

void Widget::SetImage2Label(const QString &path, QLabel *label)
{
    // Absolute values: Qt reports the height of a BMP stored top-down as negative.
    const auto cardSize = [this](const QSize &size) {
        const qint64 width = qAbs(qint64(size.width()));
        const qint64 height = qAbs(qint64(size.height()));
        return qMax(width, height) == maxL && qMin(width, height) == minL;
    };
    // Only regular files: a named pipe in a template's place would block the window for good.
    if (!QFileInfo(path).isFile())
        return;
    // The size comes from the header, so a picture of another size, which is never shown,
    // costs nothing to turn down however large it claims to be.
    QImageReader reader(path);
    QImage image;
    if (!cardSize(reader.size()) || !reader.read(&image))
        return;
    // Qt turns a 1-bit picture into screen pixels one bit at a time; through 8-bit indexed
    // colour the pixels come out the same, several times faster (four previews at start-up).
    if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB)
        image = image.convertToFormat(QImage::Format_Indexed8);
    const QPixmap picture = QPixmap::fromImage(std::move(image));
    if (!cardSize(picture.size()))
        return;

    label->setFrameShape(QFrame::NoFrame);
    const int width = previewSide(picture.width(), scaleX);
    const int height = previewSide(picture.height(), scaleY);
    if (width < 1 || height < 1) {
        label->setPixmap(QPixmap());
        return;
    }
    label->setPixmap(picture.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

const Widget::TemplateSlot Widget::templateSlots[4] = {
    {TemplateSlot::Print, TemplateSlot::Front, &Ui_Widget::tab1, "黑色有效区域",
     &Ui_Widget::pushButtonzm, &Ui_Widget::label1, &Ui_Widget::labelzy, &Widget::printFrontName},
    {TemplateSlot::Print, TemplateSlot::Back, &Ui_Widget::tab1, "黑色有效区域",
     &Ui_Widget::pushButtonbm, &Ui_Widget::label2, &Ui_Widget::labelzy, &Widget::printBackName},
    {TemplateSlot::Erase, TemplateSlot::Front, &Ui_Widget::tab2, "擦写区域",
     &Ui_Widget::pushButtonzm1, &Ui_Widget::label3, &Ui_Widget::labelzy2, &Widget::eraseFrontName},
    {TemplateSlot::Erase, TemplateSlot::Back, &Ui_Widget::tab2, "擦写区域",
     &Ui_Widget::pushButtonbm1, &Ui_Widget::label4, &Ui_Widget::labelzy2, &Widget::eraseBackName},
};

void Widget::SetImage2LabelIfExit_All()
{
    for (const TemplateSlot &slot : templateSlots)
        SetImage2Label(slotPath(appDir, this->*slot.fileName), ui->*slot.preview);
}

void Widget::chooseTemplate(int slot)
{
    CheckImage(slotPath(appDir, this->*templateSlots[slot].fileName),
               ui->*templateSlots[slot].preview);
}

void Widget::on_pushButtonzm_clicked()
{
    chooseTemplate(0);
}

void Widget::on_pushButtonbm_clicked()
{
    chooseTemplate(1);
}

void Widget::on_pushButtonzm1_clicked()
{
    chooseTemplate(2);
}

void Widget::on_pushButtonbm1_clicked()
{
    chooseTemplate(3);
}
