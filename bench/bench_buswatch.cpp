// SPDX-License-Identifier: LGPL-3.0-or-later
// The printer list following the bus, in the window on its firmware page:
// - plug to row: from a printer's plug event to its row in the list, against a bare libusb
//   loop that waits for the same hot-plug callback as fast as it can;
// - page visit: the firmware page shown again with 16 printers already known (no USB request
//   may go out), against a bare libusb loop that lists and opens the same printers.
#include "procstatus.h"

#include "appdirfixture.h"
#include "buswatch.h"
#include "form.h"
#include "usb.h"
#include "virtualprinter.h"
#include "widget.h"
#include "widgetinspector.h"

#include <libusb.h>

#include <QApplication>
#include <QListWidget>
#include <QTabWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

constexpr int kPrinters = 16;
constexpr int kDefaultPlugs = 41;
constexpr int kDefaultVisits = 201;

// Sorts its copy and takes the middle sample for an odd count or the mean of the two middle ones
// for an even count; {3, 1, 2} gives 2 and {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double median(QVector<double> v)
{
    std::sort(v.begin(), v.end());
    const int n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "bench_buswatch: %s\n", qPrintable(why));
    std::exit(1);
}

// qEnvironmentVariableIntValue gives 0 for an unset or non-numeric variable, so unset, zero,
// negative and garbage values all fall back to the default.
int runs(const char *variable, int fallback)
{
    const int n = qEnvironmentVariableIntValue(variable);
    return n > 0 ? n : fallback;
}

// The serial "SN<n>" must match the text that listed() builds for the same n.
VirtualDevice printer(int n)
{
    VirtualDevice device;
    device.serial = QStringLiteral("SN%1").arg(n);
    return device;
}

// A printer counts as shown once it is among Usb's opened devices, not when the list widget counts
// a row.
bool listed(Usb *usb, int n)
{
    for (const usbInfo &printer : usb->openedDevices())
        if (printer.serial == QStringLiteral("SN%1").arg(n))
            return true;
    return false;
}

// Returning 0 keeps the callback registered, so bareHotplug deregisters it itself before its stack
// flag goes out of scope.
int LIBUSB_CALL heard(libusb_context *, libusb_device *, libusb_hotplug_event, void *flag)
{
    *static_cast<int *>(flag) = 1;
    return 0;
}

// The yardstick of the plug: its own context, handling libusb's events without pause until
// the callback for the new printer has run.
double bareHotplug(VirtualPrinterBus &bus, libusb_context *context, int n)
{
    // The same flag is the "completed" argument below, so libusb's event handling returns as soon
    // as the callback has set it.
    int done = 0;
    libusb_hotplug_callback_handle handle = 0;
    // Arrivals only, with no enumerate flag, so printers already on the bus do not fire it.
    if (libusb_hotplug_register_callback(context, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED,
                                         libusb_hotplug_flag(0), 0x2867, LIBUSB_HOTPLUG_MATCH_ANY,
                                         LIBUSB_HOTPLUG_MATCH_ANY, &heard, &done, &handle)
        != LIBUSB_SUCCESS)
        fail(QStringLiteral("libusb_hotplug_register_callback"));
    // The clock starts before the plug, as on the window's side, so both spans include the bus's
    // own work for the new device.
    const auto start = std::chrono::steady_clock::now();
    bus.addDevice(printer(n));
    while (!done) {
        // The 1 ms bound lets the five-second check run even when no event comes.
        timeval tick{0, 1000};
        libusb_handle_events_timeout_completed(context, &tick, &done);
        if (bench::secondsSince(start) > 5)
            fail(QStringLiteral("the bare loop never heard a plug"));
    }
    const double took = bench::secondsSince(start);
    libusb_hotplug_deregister_callback(context, handle);
    return took;
}

// A page visit's yardstick: list, and open and close every printer, without a request.
int bareListing(libusb_context *context)
{
    // Counts every listed device whose descriptor reads and which opens, with no vendor or class
    // filter and no control request.
    libusb_device **list = nullptr;
    const ssize_t n = libusb_get_device_list(context, &list);
    int opened = 0;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor descriptor;
        libusb_device_handle *handle = nullptr;
        if (libusb_get_device_descriptor(list[i], &descriptor) == LIBUSB_SUCCESS
            && libusb_open(list[i], &handle) == LIBUSB_SUCCESS) {
            ++opened;
            libusb_close(handle);
        }
    }
    if (list)
        libusb_free_device_list(list, 1);
    return opened;
}

} // namespace

int main(int argc, char **argv)
{
    // Set before QApplication is built, since the platform is chosen there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int plugs = runs("PLUG_RUNS", kDefaultPlugs);
    const int visits = runs("VISIT_RUNS", kDefaultVisits);

    // Before the first libusb_init of the process.
    VirtualPrinterBus bus;
    AppDirFixture appDir;
    if (!appDir.isValid())
        fail(QStringLiteral("no application directory"));
    Widget window;
    window.show();
    Ui_Widget *ui = WidgetInspector::ui(window);
    QListWidget *list = ui->printerList;
    ui->tabWidget->setCurrentWidget(ui->tab3);
    // A context of its own, so the yardstick's callbacks and listings never pass through the
    // window's event handling.
    libusb_context *bare = nullptr;
    if (libusb_init(&bare) != LIBUSB_SUCCESS)
        fail(QStringLiteral("libusb_init"));

    // Plug to row, the two sides taking turns.
    QVector<double> product, yardstick;
    for (int i = 0; i < plugs; ++i) {
        // Each plug starts from an empty list; the loop waits up to five seconds for the window to
        // drop the old rows.
        bus.reset();
        const auto gone = std::chrono::steady_clock::now();
        while (list->count() > 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (bench::secondsSince(gone) > 5)
                fail(QStringLiteral("the window kept an unplugged printer"));
        }
        // Even rounds time the window first and odd rounds the bare loop first.
        const bool productFirst = i % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == productFirst) {
                const auto start = std::chrono::steady_clock::now();
                // The window gets serial 2i and the bare loop 2i + 1, so every plug is a serial
                // never seen before; round 3 plugs SN6, then SN7.
                bus.addDevice(printer(2 * i));
                while (!listed(WidgetInspector::usb(window), 2 * i)) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                    if (bench::secondsSince(start) > 5)
                        fail(QStringLiteral("the window never listed a plugged printer"));
                }
                product << bench::secondsSince(start);
            } else {
                yardstick << bareHotplug(bus, bare, 2 * i + 1);
            }
        }
    }
    const double plugProduct = median(product), plugBare = median(yardstick);

    // Page visits with every printer known.
    bus.reset();
    // SN0 to SN15 are plugged, and the loop waits up to ten seconds until the list holds all
    // sixteen.
    for (int n = 0; n < kPrinters; ++n)
        bus.addDevice(printer(n));
    const auto start = std::chrono::steady_clock::now();
    while (list->count() != kPrinters) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (bench::secondsSince(start) > 10)
            fail(QStringLiteral("not every printer was listed"));
    }
    // Cleared here, so that the count of control requests below covers only the visit rounds.
    bus.clearLogs();
    product.clear();
    yardstick.clear();
    for (int i = 0; i < visits; ++i) {
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == (i % 2 == 0)) {
                // Leaving for tab4 is not timed; only the return to the firmware page is.
                ui->tabWidget->setCurrentWidget(ui->tab4);
                const auto visit = std::chrono::steady_clock::now();
                ui->tabWidget->setCurrentWidget(ui->tab3);
                product << bench::secondsSince(visit);
                // Checked after the clock stops, so the check adds nothing to the sample.
                if (list->count() != kPrinters)
                    fail(QStringLiteral("a page visit lost a printer"));
            } else {
                const auto visit = std::chrono::steady_clock::now();
                if (bareListing(bare) != kPrinters)
                    fail(QStringLiteral("the bare loop lost a printer"));
                yardstick << bench::secondsSince(visit);
            }
        }
    }
    // Counts logged bus events whose text contains " control " since the clear; the bare listing
    // makes no control transfer of its own.
    const int requests = bus.events().filter(QStringLiteral(" control ")).size();
    const double visitProduct = median(product), visitBare = median(yardstick);
    libusb_exit(bare);

    std::printf("plug to row: window %.1f ms, bare libusb hot-plug loop %.1f ms (medians of %d "
                "alternating plugs); ratio %.2f (the window handles libusb's events every %d ms)\n",
                plugProduct * 1000, plugBare * 1000, plugs, plugProduct / plugBare,
                BusWatch::kIntervalMs);
    std::printf("page visit with %d known printers: window %.2f ms, bare list-and-open loop "
                "%.2f ms (medians of %d alternating runs); ratio %.3f; USB requests %d "
                "(goal: none, under 5 ms)\n",
                kPrinters, visitProduct * 1000, visitBare * 1000, visits, visitProduct / visitBare,
                requests);
    return 0;
}
