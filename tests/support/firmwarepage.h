// SPDX-License-Identifier: LGPL-3.0-or-later
// The main window on its firmware page, a firmware file chosen, and what the progress bar
// showed when the upload's message box came up. The windows read the application directory
// set up before (AppDirFixture).
#pragma once

#include "dialogdriver.h"

#include <QMessageBox>
#include <QObject>
#include <QVector>

#include <memory>

class QProgressBar;
class Ui_Widget;
class Usb;
class Widget;

// The bar as it stood when a message box came up.
struct BarAtBox
{
    int value = -1;
    bool shown = false;
    QVector<int> painted; // what a BarWatch had seen painted by then
    QMessageBox::StandardButtons buttons;
};

// Every value the progress bar takes, and the values it painted.
class BarWatch : public QObject
{
public:
    // Puts the bar back to "no value", so that the upload's first value shows up as a change.
    explicit BarWatch(QProgressBar *bar);

    QVector<int> values;
    QVector<int> painted;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QProgressBar *m_bar;
};

// An answer that notes the bar into `note` (with what `watch`, if any, saw painted), then
// accepts the box.
DialogDriver::Answer noteBarAndClose(BarAtBox *note, QProgressBar *bar,
                                     const BarWatch *watch = nullptr);

// One upload as the tests watch it: the bar's values and paints, the bar when the closing box
// came up (the box is then accepted), and the dialogs seen; any further dialog is cancelled.
// Made before the upload starts; with a `window`, also whether it was still shown at the box.
class WatchedUpload
{
public:
    explicit WatchedUpload(QProgressBar *bar, QWidget *window = nullptr);

    BarWatch watch;
    BarAtBox atBox;
    bool windowShownAtBox = false;
    DialogDriver driver;
};

class FirmwarePage
{
public:
    FirmwarePage();
    ~FirmwarePage();

    // A new window, shown and exposed. Fails the running test otherwise.
    void open();
    void close();
    // A real page change to the firmware page (from the About page if it is current already),
    // which enumerates the printers.
    void show();
    // Chooses `path` through the window's file dialog.
    void choose(const QString &path);
    // Types `path` into the file field, without the dialog.
    void setFile(const QString &path);
    // Normal mode sends the upgrade header first; the other mode ("ROOT") the bare file.
    void selectMode(bool normalMode);

    Widget *window() const { return m_window.get(); }
    Ui_Widget *ui() const;
    Usb *usb() const;
    QProgressBar *bar() const;

private:
    std::unique_ptr<Widget> m_window;
};
