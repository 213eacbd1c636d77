// SPDX-License-Identifier: LGPL-3.0-or-later
// Which listed printer is which across listings.
#include "printeridentity.h"

#include "usb.h"

#include <algorithm>

namespace {

// Printers that were once seen are remembered up to this many, so that a bus where printers
// come and go for days keeps its memory bounded; the longest gone are forgotten first.
constexpr int kMaxPlaces = 256;

bool samePort(const PrinterKey &key, const usbInfo &printer)
{
    return !key.ports.isEmpty() && key.bus == printer.bus && key.ports == printer.ports
        && (key.serial.isEmpty() || printer.serial.isEmpty() || key.serial == printer.serial);
}

bool sameSerial(const PrinterKey &key, const usbInfo &printer)
{
    return !key.serial.isEmpty() && key.serial == printer.serial;
}

} // namespace

PrinterKey printerKey(const usbInfo &printer)
{
    PrinterKey key;
    key.bus = printer.bus;
    key.ports = printer.ports;
    key.serial = printer.serial;
    return key;
}

int findPrinter(const QVector<usbInfo> &printers, const PrinterKey &key)
{
    if (key.isNull())
        return -1;
    for (int n = 0; n < printers.size(); ++n)
        if (samePort(key, printers.at(n)))
            return n;
    for (int n = 0; n < printers.size(); ++n)
        if (sameSerial(key, printers.at(n)))
            return n;
    return -1;
}

QVector<int> PrinterPlaces::arrange(const QVector<usbInfo> &printers)
{
    // Port paths first over all printers, serial numbers for what is left: two printers that
    // share a serial number are still told apart by their ports.
    QVector<int> placeOf(printers.size(), -1);
    QVector<bool> taken(places.size(), false);
    for (int pass = 0; pass < 2; ++pass) {
        for (int n = 0; n < printers.size(); ++n) {
            if (placeOf[n] >= 0)
                continue;
            for (int p = 0; p < places.size(); ++p) {
                if (taken[p])
                    continue;
                if (pass == 0 ? samePort(places[p], printers[n])
                              : sameSerial(places[p], printers[n])) {
                    placeOf[n] = p;
                    taken[p] = true;
                    // The printer may have moved to another port: remember where it is now.
                    places[p] = printerKey(printers[n]);
                    break;
                }
            }
        }
    }
    for (int n = 0; n < printers.size(); ++n) {
        if (placeOf[n] >= 0)
            continue;
        placeOf[n] = places.size();
        places.append(printerKey(printers[n]));
        taken.append(true);
    }

    QVector<int> order(printers.size());
    for (int n = 0; n < order.size(); ++n)
        order[n] = n;
    std::sort(order.begin(), order.end(), [&](int a, int b) { return placeOf[a] < placeOf[b]; });

    // Forget the oldest places of printers that are not here.
    for (int p = 0; places.size() > kMaxPlaces && p < places.size();) {
        if (!taken[p]) {
            places.remove(p);
            taken.remove(p);
        } else {
            ++p;
        }
    }
    return order;
}
