// SPDX-License-Identifier: LGPL-3.0-or-later
// What changed between two printer listings, and waiting for printers to appear.
#include "printerchanges.h"

#include "buswatch.h"

#include <QEventLoop>
#include <QTimer>

namespace {

bool sameConnection(const ListedPrinter &a, const ListedPrinter &b)
{
    return a.printer.bus == b.printer.bus && a.printer.address == b.printer.address
        && a.printer.ports == b.printer.ports && a.name == b.name;
}

bool contains(const QVector<ListedPrinter> &listing, const ListedPrinter &wanted)
{
    for (const ListedPrinter &listed : listing)
        if (sameConnection(listed, wanted))
            return true;
    return false;
}

// A late printer's answer can take a few more milliseconds than a page visit should.
constexpr int kAnswerWaitMs = 150;

} // namespace

QVector<ListedPrinter> listedPrinters(const Usb &usb)
{
    QVector<ListedPrinter> listing;
    for (int n = 0; n < usb.openedDevices().size() && n < usb.printerNames.size(); ++n) {
        ListedPrinter listed;
        listed.index = n;
        listed.name = usb.printerNames.at(n);
        listed.printer = usb.openedDevices().at(n);
        listing.append(listed);
    }
    return listing;
}

QVector<PrinterChange> printerChanges(const QVector<ListedPrinter> &before,
                                      const QVector<ListedPrinter> &after)
{
    QVector<PrinterChange> changes;
    for (const ListedPrinter &listed : before)
        if (!contains(after, listed))
            changes.append(PrinterChange{false, listed});
    for (const ListedPrinter &listed : after)
        if (!contains(before, listed))
            changes.append(PrinterChange{true, listed});
    return changes;
}

bool relistUntil(Usb &usb, int timeoutMs, const std::function<bool()> &done)
{
    if (done())
        return true;
    if (timeoutMs == 0)
        return false;
    // From here on a silent newcomer must not hold up the others (nor the deadline).
    usb.setAnswerWait(kAnswerWaitMs);
    QEventLoop loop;
    bool reached = false;
    BusWatch *watch = usb.watchBus();
    const QMetaObject::Connection relist = QObject::connect(watch, &BusWatch::changed, &loop, [&] {
        usb.enumPrinters();
        watch->settled();
        if (done()) {
            reached = true;
            loop.quit();
        }
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer); // a coarse one may end the wait 5 % early
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (timeoutMs >= 0)
        deadline.start(timeoutMs);
    loop.exec();
    QObject::disconnect(relist);
    return reached;
}
