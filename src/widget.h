// SPDX-License-Identifier: LGPL-3.0-or-later
// The one main window: template pages, firmware page and About page.
#pragma once

#include "printeridentity.h"

#include <QString>
#include <QVariant>
#include <QWidget>

#include <FreeImage.h>

class QLabel;
class QPushButton;
class QTabWidget;
class Ui_Widget;
class Usb;

class Widget : public QWidget
{
    Q_OBJECT

public:
    explicit Widget(QWidget *parent = nullptr);
    ~Widget() override;

    // Start-up: page arrangement from the configured template flags (widget.cpp).
    void ChooseButton(int printFront, int printBack, int eraseFront, int eraseBack);
    void AdjustButton(QLabel *backPreview, QLabel *note, QPushButton *backButton);
    void MoveButton(QLabel *frontPreview, QLabel *backPreview, QLabel *note,
                    QPushButton *frontButton, QPushButton *backButton);
    void AdjustSize(QTabWidget *tabs, QWidget *page, const QString &title, Widget *window, int tabW,
                    int tabH, int winW, int winH);

    // Configuration beside the executable (widget.cpp).
    void AppPath();
    QVariant GetIniValue(const QString &group, const QString &key);

    // Template slots (widget_templates.cpp).
    bool ChooseImage();
    bool DetectFormat(FIBITMAP **image);
    void CheckImage(const QString &targetPath, QLabel *preview);
    bool SaveImage(const QString &targetPath, FIBITMAP **image);
    void SetImage2Label(const QString &path, QLabel *label);
    void SetImage2LabelIfExit_All();

    // Firmware page (widget_firmware.cpp).
    void updateFW(bool withHeader);
    // The printer list follows printers plugged in and unplugged while the page shows.
    void followBus();

private slots:
    // Template slots in widget_templates.cpp, the firmware page and tabChanged in
    // widget_firmware.cpp.
    void on_pushButtonzm_clicked();
    void on_pushButtonbm_clicked();
    void on_detectbutton_clicked();
    void on_pushButtonzm1_clicked();
    void on_pushButtonbm1_clicked();
    void tabChanged(int tabIdx);
    void on_enumPrintersButton_clicked();
    void on_doFWUpdate_clicked();
    void on_printerList_currentRowChanged(int currentRow);

private:
    friend class WidgetInspector; // test access to the window's state

    // The four template slots: print front, print back, erase front, erase back
    // (templateslots.h; the table is in widget_templates.cpp).
    struct TemplateSlot;
    static const TemplateSlot templateSlots[4];
    void chooseTemplate(int slot);

    QString imagePath;
    QString imageFilter;
    QString appDir;
    // Keeps the directory reachable as /proc/self/fd/N when its name does not decode; -1 otherwise.
    int appDirHandle = -1;
    QString iniGroup;
    FIBITMAP *bitmap = nullptr;
    int imageMaxL = 0;
    int imageMinL = 0;
    int maxL = 0;
    int minL = 0;
    float scaleX = 0;
    float scaleY = 0;
    Usb *usb = nullptr;
    QString fwPath;
    // The printer the operator chose (or the first one listed): the selection follows it, not
    // its row, across listings.
    PrinterKey chosenPrinter;
    bool relisting = false; // the list is being rebuilt: its row changes are not the operator's
    Ui_Widget *ui = nullptr;
    QString printFrontName;
    QString printBackName;
    QString eraseFrontName;
    QString eraseBackName;

    // The link that names the running executable; tests point it at a link of their own.
    static QString selfExeLink;
};
