// SPDX-License-Identifier: LGPL-3.0-or-later
// What changed between two printer listings, and waiting for printers to appear, for
// programs without a window.
#pragma once

#include "usb.h"

#include <QString>
#include <QVector>

#include <functional>

struct ListedPrinter
{
    int index = -1; // its row in the listing
    QString name;
    usbInfo printer; // the handle is the listing's: not for use after the next one
};

struct PrinterChange
{
    bool added = false; // else removed
    ListedPrinter listed; // as the listing that had it showed it
};

QVector<ListedPrinter> listedPrinters(const Usb &usb);

// Printers gone since `before` (first) and new in `after`. A printer that restarted is a new
// connection: it is reported gone and back.
QVector<PrinterChange> printerChanges(const QVector<ListedPrinter> &before,
                                      const QVector<ListedPrinter> &after);

// Lists the printers again whenever the bus changes, until `done` says so (true is returned)
// or `timeoutMs` have passed (false). `done` is asked first, before any waiting.
bool relistUntil(Usb &usb, int timeoutMs, const std::function<bool()> &done);
