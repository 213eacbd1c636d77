// SPDX-License-Identifier: LGPL-3.0-or-later
#include "firmwarepage.h"

#include "widgetinspector.h"

#include <QEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

// Every valueChanged lands in `values` and every paint of the bar in `painted`, so a test can tell
// the values the bar took from the ones the user could actually have seen.
BarWatch::BarWatch(QProgressBar *bar)
    : m_bar(bar)
{
    bar->reset();
    connect(bar, &QProgressBar::valueChanged, this, [this](int v) { values << v; });
    bar->installEventFilter(this);
}

// Returns false, so the bar still paints as usual: the filter only observes. The value is read at
// the moment of the Paint event.
bool BarWatch::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_bar && event->type() == QEvent::Paint)
        painted << m_bar->value();
    return false;
}

DialogDriver::Answer noteBarAndClose(BarAtBox *note, QProgressBar *bar, const BarWatch *watch)
{
    // The lambda copies the three pointers, so `note`, `bar` and `watch` must outlive the dialog
    // that this answer handles. For a message box, its standard buttons are kept too. The accept
    // comes last, so everything is read while the box is still open.
    return [=](QWidget *dialog) {
        note->value = bar->value();
        note->shown = !bar->isHidden();
        if (watch)
            note->painted = watch->painted;
        if (auto *box = qobject_cast<QMessageBox *>(dialog))
            note->buttons = box->standardButtons();
        DialogDriver::accept()(dialog);
    };
}

WatchedUpload::WatchedUpload(QProgressBar *bar, QWidget *window)
    : watch(bar)
{
    // `watch` is constructed before this body runs, as members are initialised in declaration
    // order. It therefore resets the bar before the driver can see any dialog.
    const DialogDriver::Answer note = noteBarAndClose(&atBox, bar, &watch);
    driver
        .then([this, window, note](QWidget *box) {
            windowShownAtBox = window && window->isVisible();
            note(box);
        })
        .then(DialogDriver::cancel());
}

FirmwarePage::FirmwarePage() = default;
FirmwarePage::~FirmwarePage() = default;

void FirmwarePage::open()
{
    // Replacing the pointer destroys any window from an earlier open(). QVERIFY returns from this
    // void function on failure, which fails the running test.
    m_window = std::make_unique<Widget>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void FirmwarePage::close()
{
    m_window.reset();
}

void FirmwarePage::show()
{
    QTabWidget *tabs = ui()->tabWidget;
    // setCurrentWidget on the tab that is already current emits no change. Stepping to tab4 first
    // therefore makes the switch to tab3 a real one.
    if (tabs->currentWidget() == ui()->tab3)
        tabs->setCurrentWidget(ui()->tab4);
    tabs->setCurrentWidget(ui()->tab3);
    QCOMPARE(tabs->currentWidget(), ui()->tab3);
}

void FirmwarePage::choose(const QString &path)
{
    QVERIFY(!path.isEmpty());
    DialogDriver driver;
    // The cancel answer only matters if a second dialog appears; the size check then fails instead
    // of the test hanging.
    driver.then(DialogDriver::chooseFile(path)).then(DialogDriver::cancel());
    ui()->detectbutton->click();
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().at(0).className, QStringLiteral("QFileDialog"));
    QCOMPARE(WidgetInspector::fwPath(*m_window), path);
}

void FirmwarePage::setFile(const QString &path)
{
    ui()->curPrintFWFile->setText(path);
}

void FirmwarePage::selectMode(bool normalMode)
{
    (normalMode ? ui()->stdFWUpdate : ui()->nonStdFWUpdate)->click();
}

// ui(), usb() and bar() dereference the window, so call them only between open() and close().
Ui_Widget *FirmwarePage::ui() const
{
    return WidgetInspector::ui(*m_window);
}

Usb *FirmwarePage::usb() const
{
    return WidgetInspector::usb(*m_window);
}

QProgressBar *FirmwarePage::bar() const
{
    return ui()->fwUpdateProcessBar;
}
