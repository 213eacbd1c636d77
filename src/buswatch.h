// SPDX-License-Identifier: LGPL-3.0-or-later
// Keeps a printer list in step with the bus: libusb's hot-plug notices, handled on the GUI
// thread in Qt's event loop, say "something changed: list again and compare".
#pragma once

#include <QObject>
#include <QTimer>
#include <QVector>

#include <functional>

struct libusb_context;

class BusWatch : public QObject
{
    Q_OBJECT

public:
    // How often libusb's pending events are handled. The usbfs nodes of open printers always
    // poll as ready, so descriptors on Qt's socket notifiers would spin; a short timer does not.
    static constexpr int kIntervalMs = 50;

    // Watches for printers of these vendors coming and going; `more` is asked on every tick
    // whether a listing would now show more than the last one (late answers).
    BusWatch(libusb_context *context, const QVector<int> &vendorIds, std::function<bool()> more,
             QObject *parent = nullptr);
    ~BusWatch() override;

    // Whether libusb tells about plugs and unplugs here.
    bool hearsPlugs() const { return !callbacks.isEmpty(); }

    // The listener has listed again; `changed` stays quiet until the next change.
    void settled() { dirty = false; }

signals:
    // Repeated on every tick until settled(), so that a listener that had to wait (an upload
    // was under way) still lists once it can.
    void changed();

private:
    void tick();

    libusb_context *context;
    std::function<bool()> more;
    QVector<int> callbacks; // libusb_hotplug_callback_handle
    QTimer timer;
    bool plugged = false; // set by libusb's callback
    bool dirty = false;
};
