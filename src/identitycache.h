// SPDX-License-Identifier: LGPL-3.0-or-later
// What each connected printer answered to its device ID and serial number requests, asked
// once per connection and without blocking for a printer that is slow to answer.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>

struct libusb_context;
struct libusb_device_handle;

struct PrinterIdentity
{
    QByteArray deviceId; // the device ID text as Usb::enumPrinters takes it
    QString serial; // empty when the printer has none or did not give it
};

class IdentityCache
{
public:
    explicit IdentityCache(libusb_context *context);
    // Gives up the requests still out, waits for libusb to hand them back, closes their handles.
    ~IdentityCache();
    IdentityCache(const IdentityCache &) = delete;
    IdentityCache &operator=(const IdentityCache &) = delete;

    // A connection is a bus number and a device address: the kernel gives the address to no
    // other device while this one stays plugged in, so its answers stay true for as long.
    static quint32 connection(int bus, int address);

    // Forgets every connection that is not in `present` (the device list of a listing) and
    // notes when each new one was first seen.
    void keepOnly(const QSet<quint32> &present);

    // The answers of a connection; null while it has not answered (or was never asked).
    const PrinterIdentity *find(quint32 conn) const;
    bool isAsking(quint32 conn) const;

    // Asks an opened printer; the cache holds `handle` until the answers have come.
    void ask(quint32 conn, libusb_device_handle *handle, uint8_t serialIndex);
    // Handles libusb's events until every request is answered or `limitMs` have passed
    // (-1: until every request is answered; each has its own time-out).
    void wait(int limitMs);
    // The handle of a connection that has answered, for the caller to keep; null while the
    // connection is still asking (the cache then closes the handle once the answers came).
    libusb_device_handle *handBack(quint32 conn);

    // Whether a new printer that could not be opened may just be waiting for udev to give its
    // node the rule's permissions, and deserves another try before it counts as unopenable.
    bool mayRetryOpen(quint32 conn, int libusbError);
    void noteRetry();

    // Closes the handles of connections that answered since the last call; true when any
    // answered or a retry of an open is due, that is when a listing would now show more.
    bool collect();

private:
    struct Request;
    struct Entry;
    void submit(Entry &entry, int slot, uint8_t requestType, uint8_t requestCode, uint16_t value,
                uint16_t index, int length);
    static void finished(Entry &entry);
    int inFlight() const;

    libusb_context *context;
    QHash<quint32, std::shared_ptr<Entry>> entries;
    QHash<quint32, qint64> firstSeen; // ms on `clock`; -1 for what the first listing found
    QElapsedTimer clock;
    bool firstListing = true;
    bool retryWanted = false;
    qint64 lastRetryCheck = 0;
    int allDone = 1;
};
