// SPDX-License-Identifier: LGPL-3.0-or-later
// The window's four template slots in one table. The page arrangement, the previews shown at
// start-up and the four choose buttons all go by it, in its order.
#pragma once

#include "form.h"
#include "widget.h"

struct Widget::TemplateSlot
{
    enum Kind { Print, Erase };
    enum Side { Front, Back };

    Kind kind;
    Side side;
    QWidget *Ui_Widget::*page;
    const char *title; // the page's tab, UTF-8
    QPushButton *Ui_Widget::*button;
    QLabel *Ui_Widget::*preview;
    QLabel *Ui_Widget::*note; // under both previews of the page
    QString Widget::*fileName; // in the application directory
};
