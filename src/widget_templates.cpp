// SPDX-License-Identifier: LGPL-3.0-or-later
// Card area templates: choose, check, preview, confirm and store one slot's bitmap,
// and show the stored templates when the window opens.
#include "widget.h"

#include "accessibletexts.h"
#include "form.h"
#include "regularfile.h"
#include "templatefile.h"
#include "templateslots.h"

#include <QAbstractButton>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>

#include <unistd.h>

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
        SetImage2Label(templatefile::StoredFile(targetPath).path(), preview);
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
    const templatefile::Check verdict = templatefile::check(imagePath, maxL, minL);
    *image = verdict.image;
    imageMaxL = verdict.longSide;
    imageMinL = verdict.shortSide;
    if (verdict.outcome == templatefile::Check::Accepted)
        return true;
    QMessageBox::critical(this, QStringLiteral("注意"),
                          templatefile::checkText(verdict.outcome, maxL, minL));
    return false;
}

bool Widget::SaveImage(const QString &targetPath, FIBITMAP **image)
{
    const QString why = templatefile::store(targetPath, *image);

    FreeImage_Unload(*image);
    *image = nullptr;

    if (!why.isEmpty()) {
        QMessageBox::critical(this, QStringLiteral("注意"), templatefile::storeFailedText(why));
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
    const int fd = regularfile::open(QFile::encodeName(path));
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    // The size comes from the header, so a picture of another size, which is never shown,
    // costs nothing to turn down however large it claims to be.
    QImageReader reader(&file);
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
    // Drawn in the screen's own pixels: a 1x picture stretched at 200 % blurs the 1-bit edges.
    // The logical size is the one the preview always had. More device pixels than the
    // picture has show nothing more, so an enlarged preview costs what it cost at 100 %.
    const QSize logical = picture.size().scaled(width, height, Qt::KeepAspectRatio);
    const qreal detail = qMax(qreal(1), qreal(picture.width()) / logical.width());
    const qreal ratio = qMin(label->devicePixelRatioF(), detail);
    QPixmap shown = picture.scaled(qMax(1, qRound(logical.width() * ratio)),
                                   qMax(1, qRound(logical.height() * ratio)), Qt::IgnoreAspectRatio,
                                   Qt::SmoothTransformation);
    shown.setDevicePixelRatio(ratio);
    label->setPixmap(shown);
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
    // Through links only as a store would follow them: a planted link must not show a
    // file that nobody stored.
    for (const TemplateSlot &slot : templateSlots) {
        SetImage2Label(templatefile::StoredFile(slotPath(appDir, this->*slot.fileName)).path(),
                       ui->*slot.preview);
        namePreview(ui->*slot.preview, QString::fromUtf8(slot.title),
                    slot.side == TemplateSlot::Front);
    }
}

void Widget::chooseTemplate(int slot)
{
    const TemplateSlot &chosen = templateSlots[slot];
    CheckImage(slotPath(appDir, this->*chosen.fileName), ui->*chosen.preview);
    namePreview(ui->*chosen.preview, QString::fromUtf8(chosen.title),
                chosen.side == TemplateSlot::Front);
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
