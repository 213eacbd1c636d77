// SPDX-License-Identifier: LGPL-3.0-or-later
// The device ID and serial number of each connected printer, asked once per connection.
#include "identitycache.h"

#include <libusb.h>

#include <QtGlobal>

#include <cstring>

namespace {

// GET_DEVICE_ID of the USB printer class, asked of interface 0, alternate setting 0.
constexpr uint8_t kDeviceIdRequestType =
    LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_RECIPIENT_INTERFACE;
constexpr uint8_t kGetDeviceId = 0;
constexpr int kDeviceIdLength = 128;
// The serial number is a string descriptor, asked in US English as most hosts do.
constexpr uint16_t kLanguageEnglishUs = 0x0409;
constexpr int kStringDescriptorLength = 255;

// A printer that never answers its device ID (or serial number) must not hold the listing up
// for ever; 5 s is what CUPS allows the same request.
constexpr unsigned int kDeviceIdTimeoutMs = 5000;

// udev gives a new device node the rule's group a moment after the device appears; an open
// refused for lack of permission is tried again for this long before it counts.
constexpr qint64 kOpenRetryWindowMs = 2000;
constexpr qint64 kOpenRetryIntervalMs = 200;

// The text of a GET_DEVICE_ID buffer after the request: what it returned, or on failure
// whatever it left before the first zero byte.
QByteArray deviceIdReply(const unsigned char *buffer, int result)
{
    const char *bytes = reinterpret_cast<const char *>(buffer);
    if (result >= 0)
        return QByteArray(bytes, qMin(result, kDeviceIdLength));
    return QByteArray(bytes, int(qstrnlen(bytes, kDeviceIdLength)));
}

// The text of a string descriptor (UTF-16LE behind a 2-byte header); empty when malformed.
QString stringDescriptorText(const unsigned char *reply, int result)
{
    if (result < 2 || reply[1] != LIBUSB_DT_STRING)
        return QString();
    const int length = qMin(int(reply[0]), result);
    QString text;
    for (int i = 2; i + 1 < length; i += 2)
        text += QChar(ushort(reply[i] | reply[i + 1] << 8));
    return text.trimmed();
}

} // namespace

struct IdentityCache::Request
{
    Entry *entry = nullptr;
    libusb_transfer *transfer = nullptr;
    unsigned char buffer[LIBUSB_CONTROL_SETUP_SIZE + kStringDescriptorLength];
    // What a synchronous request would have left in the caller's zeroed buffer.
    unsigned char reply[kStringDescriptorLength] = {};
    int length = kDeviceIdLength;
    int result = LIBUSB_ERROR_OTHER;
    bool inFlight = false;
    bool used = false;
};

struct IdentityCache::Entry
{
    IdentityCache *owner = nullptr;
    libusb_device_handle *handle = nullptr; // the cache's until handed back or closed
    Request requests[2]; // device ID, serial number
    int pending = 0;
    bool answered = false;
    bool news = false; // answered after the listing that asked stopped waiting
    PrinterIdentity identity;

    static void LIBUSB_CALL done(libusb_transfer *transfer)
    {
        auto *request = static_cast<Request *>(transfer->user_data);
        // libusb's synchronous control transfer copies what arrived whatever the outcome,
        // and reports any outcome but completion as an error.
        const int arrived = qBound(0, transfer->actual_length, request->length);
        std::memcpy(request->reply, libusb_control_transfer_get_data(transfer), size_t(arrived));
        request->result = transfer->status == LIBUSB_TRANSFER_COMPLETED ? arrived : LIBUSB_ERROR_IO;
        request->inFlight = false;
        Entry &entry = *request->entry;
        if (--entry.pending == 0)
            IdentityCache::finished(entry);
        if (entry.owner->inFlight() == 0)
            entry.owner->allDone = 1;
    }
};

IdentityCache::IdentityCache(libusb_context *context)
    : context(context)
{
    clock.start();
}

IdentityCache::~IdentityCache()
{
    for (const auto &entry : qAsConst(entries))
        for (Request &request : entry->requests)
            if (request.inFlight)
                libusb_cancel_transfer(request.transfer);
    // Only once libusb has handed a transfer back may its memory go.
    while (inFlight() > 0) {
        timeval tick{0, 100000};
        if (libusb_handle_events_timeout_completed(context, &tick, &allDone) < 0 && inFlight() > 0)
            break; // a broken event loop: leak the transfers rather than free them in use
    }
    for (const auto &entry : qAsConst(entries)) {
        for (Request &request : entry->requests)
            if (request.transfer && !request.inFlight)
                libusb_free_transfer(request.transfer);
        if (entry->handle && entry->pending == 0)
            libusb_close(entry->handle);
    }
}

quint32 IdentityCache::connection(int bus, int address)
{
    return quint32(bus) << 8 | quint32(address & 0xff);
}

void IdentityCache::keepOnly(const QSet<quint32> &present)
{
    for (auto it = entries.begin(); it != entries.end();) {
        Entry &entry = **it;
        if (present.contains(it.key()) || entry.pending > 0) {
            ++it;
            continue;
        }
        for (Request &request : entry.requests)
            if (request.transfer)
                libusb_free_transfer(request.transfer);
        if (entry.handle)
            libusb_close(entry.handle);
        it = entries.erase(it);
    }
    for (auto it = firstSeen.begin(); it != firstSeen.end();) {
        if (present.contains(it.key()))
            ++it;
        else
            it = firstSeen.erase(it);
    }
    for (quint32 conn : present)
        if (!firstSeen.contains(conn))
            firstSeen.insert(conn, firstListing ? -1 : clock.elapsed());
    firstListing = false;
}

const PrinterIdentity *IdentityCache::find(quint32 conn) const
{
    const auto it = entries.constFind(conn);
    return it != entries.constEnd() && (*it)->answered ? &(*it)->identity : nullptr;
}

bool IdentityCache::isAsking(quint32 conn) const
{
    const auto it = entries.constFind(conn);
    return it != entries.constEnd() && !(*it)->answered;
}

void IdentityCache::ask(quint32 conn, libusb_device_handle *handle, uint8_t serialIndex)
{
    auto entry = std::make_shared<Entry>();
    entry->owner = this;
    entry->handle = handle;
    entries.insert(conn, entry);
    // Both at once: a silent printer costs one time-out in all.
    submit(*entry, 0, kDeviceIdRequestType, kGetDeviceId, 0, 0, kDeviceIdLength);
    if (serialIndex != 0)
        submit(*entry, 1, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
               uint16_t(LIBUSB_DT_STRING << 8 | serialIndex), kLanguageEnglishUs,
               kStringDescriptorLength);
    if (entry->pending == 0)
        finished(*entry);
}

void IdentityCache::submit(Entry &entry, int slot, uint8_t requestType, uint8_t requestCode,
                           uint16_t value, uint16_t index, int length)
{
    Request &request = entry.requests[slot];
    request.entry = &entry;
    request.used = true;
    request.length = length;
    std::memset(request.buffer, 0, sizeof request.buffer);
    request.transfer = libusb_alloc_transfer(0);
    if (!request.transfer) {
        request.result = LIBUSB_ERROR_NO_MEM;
        return;
    }
    libusb_fill_control_setup(request.buffer, requestType, requestCode, value, index,
                              uint16_t(length));
    libusb_fill_control_transfer(request.transfer, entry.handle, request.buffer, &Entry::done,
                                 &request, kDeviceIdTimeoutMs);
    const int submitted = libusb_submit_transfer(request.transfer);
    if (submitted != LIBUSB_SUCCESS) {
        request.result = submitted; // a request that never went out failed like any other
        return;
    }
    request.inFlight = true;
    ++entry.pending;
    allDone = 0;
}

void IdentityCache::finished(Entry &entry)
{
    const Request &id = entry.requests[0];
    entry.identity.deviceId = deviceIdReply(id.reply, id.result);
    const Request &serial = entry.requests[1];
    if (serial.used)
        entry.identity.serial = stringDescriptorText(serial.reply, serial.result);
    entry.answered = true;
    entry.news = true;
}

int IdentityCache::inFlight() const
{
    int n = 0;
    for (const auto &entry : entries)
        n += entry->pending;
    return n;
}

void IdentityCache::wait(int limitMs)
{
    QElapsedTimer waited;
    waited.start();
    bool cancelled = false;
    while (inFlight() > 0) {
        qint64 left = 1000;
        if (limitMs >= 0) {
            left = limitMs - waited.elapsed();
            if (left <= 0)
                break;
        }
        const qint64 tickMs = qMin<qint64>(left, 500);
        timeval tick{0, suseconds_t(tickMs * 1000)};
        const int r = libusb_handle_events_timeout_completed(context, &tick, &allDone);
        if (r < 0 && r != LIBUSB_ERROR_INTERRUPTED && !cancelled) {
            // As libusb's own synchronous calls do: give up the requests, still wait for them
            // to come back, since only then may their memory go.
            for (const auto &entry : qAsConst(entries))
                for (Request &request : entry->requests)
                    if (request.inFlight)
                        libusb_cancel_transfer(request.transfer);
            cancelled = true;
        }
    }
}

libusb_device_handle *IdentityCache::handBack(quint32 conn)
{
    const auto it = entries.find(conn);
    if (it == entries.end() || !(*it)->answered)
        return nullptr;
    libusb_device_handle *handle = (*it)->handle;
    (*it)->handle = nullptr;
    (*it)->news = false; // listed by the listing that asked
    return handle;
}

bool IdentityCache::mayRetryOpen(quint32 conn, int libusbError)
{
    const qint64 seen = firstSeen.value(conn, -1);
    return libusbError == LIBUSB_ERROR_ACCESS && seen >= 0
        && clock.elapsed() - seen < kOpenRetryWindowMs;
}

void IdentityCache::noteRetry()
{
    if (!retryWanted)
        lastRetryCheck = clock.elapsed();
    retryWanted = true;
}

bool IdentityCache::collect()
{
    bool more = false;
    for (const auto &entry : qAsConst(entries)) {
        if (!entry->news)
            continue;
        entry->news = false;
        more = true;
        if (entry->handle) {
            libusb_close(entry->handle);
            entry->handle = nullptr;
        }
    }
    if (retryWanted && clock.elapsed() - lastRetryCheck >= kOpenRetryIntervalMs) {
        retryWanted = false;
        more = true;
    }
    return more;
}
