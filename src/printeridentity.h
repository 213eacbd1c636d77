// SPDX-License-Identifier: LGPL-3.0-or-later
// Which listed printer is which across listings: identical printers are told apart by where
// they are plugged in (bus and port path), else by their serial number.
#pragma once

#include <QString>
#include <QVector>

struct usbInfo;

struct PrinterKey
{
    int bus = 0;
    QString ports; // empty: no printer
    QString serial;

    bool isNull() const { return ports.isEmpty() && serial.isEmpty(); }
};

PrinterKey printerKey(const usbInfo &printer);

// The position of the printer that `key` names in `printers`: the one at the same bus and
// port path (unless its serial number says it is another printer), else the one with the
// same serial number; -1 when it is not there.
int findPrinter(const QVector<usbInfo> &printers, const PrinterKey &key);

// Every printer seen, in the order they were first seen. A listing shows its printers in
// that order, so rows never move: a new printer comes last and a returning one takes its
// old place.
class PrinterPlaces
{
public:
    // The order in which to show `printers` (indexes into it); remembers new ones.
    QVector<int> arrange(const QVector<usbInfo> &printers);

private:
    QVector<PrinterKey> places;
};
