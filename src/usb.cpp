// SPDX-License-Identifier: LGPL-3.0-or-later
// The link to the card printers: discovery over libusb and bulk sends to the selected one.
#include "usb.h"
#include "vendorids.h"

#include <libusb.h>

#include <QStringList>

#include <cstring>
#include <deque>

namespace {

// GET_DEVICE_ID of the USB printer class, asked of interface 0, alternate setting 0.
constexpr uint8_t kDeviceIdRequestType =
    LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_RECIPIENT_INTERFACE;
constexpr uint8_t kGetDeviceId = 0;
constexpr int kDeviceIdLength = 128;
// The serial number is a string descriptor, asked in US English as most hosts do.
constexpr uint16_t kLanguageEnglishUs = 0x0409;
constexpr int kStringDescriptorLength = 255;

// A printer that never answers its device ID (or serial number) must not freeze the listing (and
// the GUI thread with it); 5 s is what CUPS allows the same request.
constexpr unsigned int kDeviceIdTimeoutMs = 5000;

// Bulk sends have no limit: a printer may pause for long while it writes its flash.
constexpr unsigned int kNoTimeout = 0;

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
QString stringDescriptorText(const QByteArray &reply)
{
    if (reply.size() < 2 || uchar(reply[1]) != LIBUSB_DT_STRING)
        return QString();
    const int length = qMin(int(uchar(reply[0])), reply.size());
    QString text;
    for (int i = 2; i + 1 < length; i += 2)
        text += QChar(ushort(uchar(reply[i]) | uchar(reply[i + 1]) << 8));
    return text.trimmed();
}

// GET_DEVICE_ID (and the serial numbers) asked of several printers at once, so that silent
// printers wait out their time-outs together instead of one after another.
class DeviceIdRequests
{
public:
    explicit DeviceIdRequests(libusb_context *context)
        : context(context)
    {
    }
    // Never frees a transfer that libusb still holds.
    ~DeviceIdRequests()
    {
        waitForAll();
        for (Request &request : requests)
            libusb_free_transfer(request.transfer);
    }
    DeviceIdRequests(const DeviceIdRequests &) = delete;
    DeviceIdRequests &operator=(const DeviceIdRequests &) = delete;

    // Starts the device ID request of one printer; its reply is reply(n) for the nth call
    // of either submit.
    void submit(libusb_device_handle *handle)
    {
        submit(handle, kDeviceIdRequestType, kGetDeviceId, 0, 0, kDeviceIdLength);
    }

    // Starts a request for the string descriptor `index` of a printer.
    void submitString(libusb_device_handle *handle, uint8_t index)
    {
        submit(handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
               uint16_t(LIBUSB_DT_STRING << 8 | index), kLanguageEnglishUs,
               kStringDescriptorLength);
    }

    void submit(libusb_device_handle *handle, uint8_t requestType, uint8_t requestCode,
                uint16_t value, uint16_t index, int length)
    {
        requests.emplace_back();
        Request &request = requests.back();
        request.owner = this;
        request.length = length;
        std::memset(request.buffer, 0, sizeof request.buffer);
        request.transfer = libusb_alloc_transfer(0);
        if (!request.transfer) {
            request.result = LIBUSB_ERROR_NO_MEM;
            return;
        }
        libusb_fill_control_setup(request.buffer, requestType, requestCode, value, index,
                                  uint16_t(length));
        libusb_fill_control_transfer(request.transfer, handle, request.buffer,
                                     &DeviceIdRequests::done, &request, kDeviceIdTimeoutMs);
        const int submitted = libusb_submit_transfer(request.transfer);
        if (submitted != LIBUSB_SUCCESS) {
            request.result = submitted; // a request that never went out failed like any other
            return;
        }
        request.inFlight = true;
        ++inFlight;
        allDone = 0;
    }

    // Runs libusb's events until every submitted request has ended.
    void waitForAll()
    {
        bool cancelled = false;
        while (inFlight > 0) {
            timeval tick{1, 0};
            const int r = libusb_handle_events_timeout_completed(context, &tick, &allDone);
            if (r < 0 && r != LIBUSB_ERROR_INTERRUPTED && !cancelled) {
                // As libusb's own synchronous calls do: give up the requests, still wait
                // for them to come back, since only then may their memory go.
                for (Request &request : requests)
                    if (request.inFlight)
                        libusb_cancel_transfer(request.transfer);
                cancelled = true;
            }
        }
    }

    QByteArray reply(int n) const
    {
        const Request &request = requests.at(size_t(n));
        return deviceIdReply(request.reply, request.result);
    }

    // What a request answered in full; empty when it failed.
    QByteArray answer(int n) const
    {
        const Request &request = requests.at(size_t(n));
        if (request.result < 0)
            return QByteArray();
        return QByteArray(reinterpret_cast<const char *>(request.reply), request.result);
    }

private:
    struct Request
    {
        DeviceIdRequests *owner = nullptr;
        libusb_transfer *transfer = nullptr;
        unsigned char buffer[LIBUSB_CONTROL_SETUP_SIZE + kStringDescriptorLength];
        // What a synchronous request would have left in the caller's zeroed buffer.
        unsigned char reply[kStringDescriptorLength] = {};
        int length = kDeviceIdLength;
        int result = LIBUSB_ERROR_OTHER;
        bool inFlight = false;
    };

    static void LIBUSB_CALL done(libusb_transfer *transfer)
    {
        auto *request = static_cast<Request *>(transfer->user_data);
        // libusb's synchronous control transfer copies what arrived whatever the outcome,
        // and reports any outcome but completion as an error.
        const int arrived = qBound(0, transfer->actual_length, request->length);
        std::memcpy(request->reply, libusb_control_transfer_get_data(transfer), size_t(arrived));
        request->result = transfer->status == LIBUSB_TRANSFER_COMPLETED ? arrived : LIBUSB_ERROR_IO;
        request->inFlight = false;
        DeviceIdRequests *owner = request->owner;
        if (--owner->inFlight == 0)
            owner->allDone = 1;
    }

    libusb_context *context;
    std::deque<Request> requests; // stable addresses: libusb holds pointers into them
    int inFlight = 0;
    int allDone = 1;
};

} // namespace

QString printerEntry(const QByteArray &reply, int vendorId, int productId)
{
    // Latin-1 byte for byte: zero bytes stay characters and do not end the text.
    const QString text = QString::fromLatin1(reply.constData(), reply.size());
    QString manufacturer;
    QString model;
    const QStringList fields = text.split(QLatin1Char(';'));
    for (const QString &field : fields) {
        if (!field.contains(QLatin1Char(':')))
            continue;
        const QStringList parts = field.split(QLatin1Char(':'));
        if (parts[0].contains(QLatin1String("MFG")))
            manufacturer = parts[1];
        if (parts[0].contains(QLatin1String("MDL")))
            model = parts[1];
    }
    // One pass over the format, so a "%1" inside a value is left as it is.
    return QStringLiteral("%3 %4_%1:%2")
        .arg(QString::number(vendorId, 16), QString::number(productId, 16), manufacturer, model);
}

Usb::Usb(QObject *parent)
    : QObject(parent)
{
    // A failure leaves context null: enumerations then find nothing.
    if (libusb_init(&context) != LIBUSB_SUCCESS)
        context = nullptr;
    vendorIds = {CARDTOOL_VENDOR_IDS};
}

Usb::~Usb()
{
    closePorts();
    currentPrinter = -1;
    devices.clear();
    if (context)
        libusb_exit(context);
}

int Usb::enumPrinters()
{
    closePorts();
    devices.clear();
    unopened.clear();
    printerNames.clear();
    currentPrinter = -1;

    if (!context)
        return 0;

    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count <= 0) {
        if (list)
            libusb_free_device_list(list, 1);
        return 0;
    }

    // Printers in enumeration order, with their device ID requests running side by side.
    QVector<usbInfo> opened;
    // Per opened printer, the numbers of its requests (the serial's is -1 when it has none).
    QVector<int> idRequests;
    QVector<int> serialRequests;
    int requestCount = 0;
    DeviceIdRequests deviceIds(context);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device *device = list[i];

        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS)
            continue;
        if (descriptor.bDeviceClass != LIBUSB_CLASS_PER_INTERFACE
            && descriptor.bDeviceClass != LIBUSB_CLASS_PRINTER)
            continue;

        libusb_config_descriptor *config = nullptr;
        if (libusb_get_config_descriptor(device, 0, &config) != LIBUSB_SUCCESS)
            continue;
        if (config->bNumInterfaces == 0 || config->interface[0].num_altsetting < 1
            || config->interface[0].altsetting[0].bInterfaceClass != LIBUSB_CLASS_PRINTER) {
            libusb_free_config_descriptor(config);
            continue;
        }
        const QString vendor =
            QStringLiteral("%1").arg(descriptor.idVendor, 4, 16, QLatin1Char('0'));
        if (!vendorIds.contains(vendor)) {
            libusb_free_config_descriptor(config);
            continue;
        }

        usbInfo info;
        info.productId = descriptor.idProduct;
        info.vendorId = descriptor.idVendor;
        const libusb_interface_descriptor &setting = config->interface[0].altsetting[0];
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor &endpoint = setting.endpoint[e];
            if ((endpoint.bmAttributes & 0x03) != LIBUSB_TRANSFER_TYPE_BULK)
                continue;
            if (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN)
                info.inEndpoint = endpoint.bEndpointAddress;
            else
                info.outEndpoint = endpoint.bEndpointAddress;
        }
        libusb_free_config_descriptor(config);

        info.bus = libusb_get_bus_number(device);
        uint8_t portNumbers[7];
        const int depth = libusb_get_port_numbers(device, portNumbers, int(sizeof portNumbers));
        QStringList ports;
        for (int p = 0; p < depth; ++p)
            ports << QString::number(portNumbers[p]);
        info.ports = ports.join(QLatin1Char('.'));

        const int openResult = libusb_open(device, &info.handle);
        if (openResult != LIBUSB_SUCCESS || !info.handle) {
            unopenedPrinter missed;
            missed.vendorId = info.vendorId;
            missed.productId = info.productId;
            missed.bus = info.bus;
            missed.ports = info.ports;
            missed.reason = QString::fromUtf8(libusb_strerror(libusb_error(openResult)));
            unopened.append(missed);
            continue;
        }

        deviceIds.submit(info.handle);
        idRequests.append(requestCount++);
        // Asked together with the device IDs: a silent printer costs one time-out in all.
        if (descriptor.iSerialNumber != 0) {
            deviceIds.submitString(info.handle, descriptor.iSerialNumber);
            serialRequests.append(requestCount++);
        } else {
            serialRequests.append(-1);
        }
        opened.append(info);
    }
    deviceIds.waitForAll();

    for (int n = 0; n < opened.size(); ++n) {
        usbInfo &info = opened[n];
        printerNames.append(
            printerEntry(deviceIds.reply(idRequests.at(n)), info.vendorId, info.productId));
        if (serialRequests.at(n) >= 0)
            info.serial = stringDescriptorText(deviceIds.answer(serialRequests.at(n)));
        devices.append(info);
        // Not every platform can detach kernel drivers; sends work without it where it fails.
        libusb_set_auto_detach_kernel_driver(info.handle, 1);
    }

    libusb_free_device_list(list, 1);
    return devices.size();
}

bool Usb::sendData(const unsigned char *data, int length)
{
    if (currentPrinter < 0 || currentPrinter >= devices.size() || length < 0
        || (!data && length > 0))
        return false;
    const usbInfo &printer = devices.at(currentPrinter);

    if (libusb_claim_interface(printer.handle, 0) != LIBUSB_SUCCESS)
        return false;
    int transferred = 0;
    // libusb takes a non-const buffer for both directions; an OUT transfer only reads it.
    const int result =
        libusb_bulk_transfer(printer.handle, uint8_t(printer.outEndpoint & 0xff),
                             const_cast<unsigned char *>(data), length, &transferred, kNoTimeout);
    // The outcome is already decided by the transfer; a failed release changes nothing.
    libusb_release_interface(printer.handle, 0);
    return result == LIBUSB_SUCCESS && transferred == length;
}

void Usb::closePorts()
{
    for (const usbInfo &printer : qAsConst(devices))
        libusb_close(printer.handle);
}
