// SPDX-License-Identifier: LGPL-3.0-or-later
// Hot-plug notices of libusb, handled in Qt's event loop.
#include "buswatch.h"

#include <libusb.h>

namespace {

int LIBUSB_CALL noteChange(libusb_context *, libusb_device *, libusb_hotplug_event, void *data)
{
    // Only noted: listing from inside libusb's event handling would re-enter it.
    *static_cast<bool *>(data) = true;
    return 0; // stay registered
}

} // namespace

BusWatch::BusWatch(libusb_context *context, const QVector<int> &vendorIds,
                   std::function<bool()> more, QObject *parent)
    : QObject(parent)
    , context(context)
    , more(std::move(more))
{
    if (context && libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        for (int vendor : vendorIds) {
            libusb_hotplug_callback_handle handle = 0;
            const int r = libusb_hotplug_register_callback(
                context,
                libusb_hotplug_event(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED
                                     | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                libusb_hotplug_flag(0), vendor, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                &noteChange, &plugged, &handle);
            // Without the notice the list still follows every page visit and button press.
            if (r == LIBUSB_SUCCESS)
                callbacks.append(handle);
        }
    }
    connect(&timer, &QTimer::timeout, this, &BusWatch::tick);
    timer.start(kIntervalMs);
}

BusWatch::~BusWatch()
{
    for (int handle : qAsConst(callbacks))
        libusb_hotplug_deregister_callback(context, handle);
}

void BusWatch::tick()
{
    if (context) {
        timeval none{0, 0};
        // A failure here comes back at the next tick; there is nothing to mend in between.
        libusb_handle_events_timeout_completed(context, &none, nullptr);
    }
    if (plugged) {
        plugged = false;
        dirty = true;
    }
    if (more && more())
        dirty = true;
    if (dirty)
        emit changed();
}
