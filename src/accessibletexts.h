// SPDX-License-Identifier: LGPL-3.0-or-later
// What a screen reader says about the window's parts, and keys a keyboard user expects;
// the visible texts and the geometry stay as the form has them.
#pragma once

#include <QString>

class QLabel;
class QListWidgetItem;
class QWidget;
class Ui_Widget;
struct usbInfo;

// Tooltip and accessible description of a printer row: bus, port and serial number, which
// tell identical printers apart.
void describePrinterRow(QListWidgetItem *row, const usbInfo &printer);

// Names of the parts whose visible text does not say what they are; Enter and Return press
// the focused push button.
void makeFormAccessible(Ui_Widget *ui, QWidget *window);

// A preview's name: its slot, and whether the slot has a stored template on show.
void namePreview(QLabel *preview, const QString &pageTitle, bool front);
