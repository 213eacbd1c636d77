// SPDX-License-Identifier: LGPL-3.0-or-later
// The main window: construction, start-up from configTool.ini and the template page arrangement.
#include "widget.h"

#include "accessibletexts.h"
#include "apppath.h"
#include "form.h"
#include "templatefile.h"
#include "templateslots.h"
#include "uploadsession.h"
#include "usb.h"
#include "windowplacement.h"

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>

#include <unistd.h>

// Read by AppPath() during construction, so it must be changed before a Widget is made.
QString Widget::selfExeLink = QStringLiteral("/proc/self/exe");

Widget::Widget(QWidget *parent)
    : QWidget(parent)
    , imagePath(QStringLiteral("."))
    , imageFilter(QStringLiteral("所有(*);; bmp(*.bmp)"))
    , iniGroup(QStringLiteral("CONFIG_PRINTER"))
    , ui(new Ui_Widget)
    , printFrontName(QLatin1String(templatefile::kSlots[0].fileName))
    , printBackName(QLatin1String(templatefile::kSlots[1].fileName))
    , eraseFrontName(QLatin1String(templatefile::kSlots[2].fileName))
    , eraseBackName(QLatin1String(templatefile::kSlots[3].fileName))
{
    ui->setupUi(this);

    // ChooseButton saves these sizes and restores them for a two-sided page, so they must be set
    // first.
    resize(465, 790);
    ui->tabWidget->setCurrentIndex(0);
    ui->tabWidget->setCurrentWidget(ui->tab1);

    // Must run before any GetIniValue call, because the values are read from appDir. A missing key
    // reads as 0.
    AppPath();
    maxL = GetIniValue(iniGroup, QStringLiteral("MAXL")).toInt();
    minL = GetIniValue(iniGroup, QStringLiteral("MINL")).toInt();
    scaleX = GetIniValue(iniGroup, QStringLiteral("SCALE_X")).toFloat();
    scaleY = GetIniValue(iniGroup, QStringLiteral("SCALE_Y")).toFloat();
    // An unquoted comma, common in a company's name, makes QSettings read a list.
    const QVariant titleValue = GetIniValue(iniGroup, QStringLiteral("TITLE"));
    const QString title = titleValue.type() == QVariant::StringList
        ? titleValue.toStringList().join(QStringLiteral(", "))
        : titleValue.toString();
    const int blackFront = GetIniValue(iniGroup, QStringLiteral("BlackFront")).toInt();
    const int blackBack = GetIniValue(iniGroup, QStringLiteral("BlackBack")).toInt();
    const int eraseFront = GetIniValue(iniGroup, QStringLiteral("EraseFront")).toInt();
    const int eraseBack = GetIniValue(iniGroup, QStringLiteral("EraseBack")).toInt();

    ChooseButton(blackFront, blackBack, eraseFront, eraseBack);

    setWindowTitle(title);
    // arg() replaces every occurrence of the lowest marker. With maxL 1000 and minL 640, the text
    // shows "1000x640" or "640x1000".
    ui->labelzy->setText(
        QStringLiteral(
            "注意:该图片黑色部分是有效打印区域\n且图片为\"%1x%2\"或者\"%2x%1\"大小的bmp图片")
            .arg(maxL)
            .arg(minL));
    ui->labelzy2->setText(
        QStringLiteral("注意:该图片黑色部分是擦写区域\n且图片为\"%1x%2\"或者\"%2x%1\"大小的bmp图片")
            .arg(maxL)
            .arg(minL));

    SetImage2LabelIfExit_All();
    makeFormAccessible(ui, this);

    // Has no parent; the destructor deletes it.
    usb = new Usb();

    // Made after the page arrangement, so that removing and adding pages calls no slot.
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, &Widget::tabChanged);
    followBus();

    // Locks the window at the size set before ChooseButton, after any resizing it did.
    setFixedSize(465, 790);
    placeWindow(this);

    // Over the window once it shows: an upload cut short last time needs sending again.
    QTimer::singleShot(0, this, [this] { warnOfInterruptedUploads(this); });
}

Widget::~Widget()
{
    delete usb;
    delete ui;
    // Closes the directory handle that AppPath() kept open.
    if (appDirHandle >= 0)
        ::close(appDirHandle);
}

// For each pair of flags: front only adds the page and hides the back controls; back only adds the
// page and moves the back controls into the front's place; both nonzero restores the full sizes
// via AdjustSize; both 0 adds no page. With values other than 0 or 1, an odd pair such as 2 and 0
// adds nothing.
void Widget::ChooseButton(int printFront, int printBack, int eraseFront, int eraseBack)
{
    const int tabW = ui->tabWidget->width();
    const int tabH = ui->tabWidget->height();
    const int winW = width();
    const int winH = height();

    // One-sided pages put their content in the upper part, so the reduced size shows all of it.
    ui->tabWidget->resize(tabW, tabH / 2 + 50);

    // Removing from the end keeps the remaining indexes valid. removeTab does not delete the
    // pages, so they can be added again below.
    for (int i = ui->tabWidget->count() - 1; i >= 0; --i)
        ui->tabWidget->removeTab(i);

    // The print page, then the erase page, each from its front and back slot.
    const int flags[4] = {printFront, printBack, eraseFront, eraseBack};
    // front takes the values 0 and 2, giving the print pair (0,1) and the erase pair (2,3). Each
    // slot's page, preview, note and button are member pointers into Ui_Widget.
    for (int front = 0; front < 4; front += 2) {
        const TemplateSlot &f = templateSlots[front];
        const TemplateSlot &b = templateSlots[front + 1];
        const int withFront = flags[front];
        const int withBack = flags[front + 1];
        const QString title = QString::fromUtf8(f.title);
        // With flags of 0 or 1, the XOR is 1 only when exactly one side is on.
        if ((withFront ^ withBack) == 1)
            ui->tabWidget->addTab(ui->*f.page, title);
        if (withFront == 1 && withBack == 0)
            AdjustButton(ui->*b.preview, ui->*b.note, ui->*b.button);
        else if (withFront == 0 && withBack == 1)
            MoveButton(ui->*f.preview, ui->*b.preview, ui->*b.note, ui->*f.button, ui->*b.button);
        else if (withFront != 0 && withBack != 0)
            AdjustSize(ui->tabWidget, ui->*f.page, title, this, tabW, tabH, winW, winH);
    }

    // The firmware and About pages always come after the template pages.
    ui->tabWidget->addTab(ui->tab3, QStringLiteral("固件升级"));
    ui->tabWidget->addTab(ui->tab4, QStringLiteral("关于"));

    ui->textEdit->setReadOnly(true);
}

void Widget::AdjustButton(QLabel *backPreview, QLabel *note, QPushButton *backButton)
{
    backPreview->hide();
    backButton->hide();
    note->move(backButton->pos());
}

void Widget::MoveButton(QLabel *frontPreview, QLabel *backPreview, QLabel *note,
                        QPushButton *frontButton, QPushButton *backButton)
{
    // The note must take the back button's spot before the back button moves to the front's spot;
    // in the other order it would land on the front's spot.
    note->move(backButton->pos());
    backButton->move(frontButton->pos());
    backPreview->move(frontPreview->pos());
    frontPreview->hide();
    frontButton->hide();
}

// Adds the page and puts back the sizes ChooseButton saved before it shrank the tab widget.
void Widget::AdjustSize(QTabWidget *tabs, QWidget *page, const QString &title, Widget *window,
                        int tabW, int tabH, int winW, int winH)
{
    tabs->addTab(page, title);
    tabs->resize(tabW, tabH);
    window->resize(winW, winH);
}

void Widget::AppPath()
{
    int handle = -1;
    if (!applicationDirectory(selfExeLink, &appDir, &handle) || handle < 0)
        return;
    // The old handle is closed only once a new one is in hand, so repeated calls do not leak
    // descriptors and a failure keeps the previous handle.
    if (appDirHandle >= 0)
        ::close(appDirHandle);
    appDirHandle = handle;
}

QVariant Widget::GetIniValue(const QString &group, const QString &key)
{
    // Depends on appDir, which AppPath() sets.
    return iniValue(appDir, group, key);
}
