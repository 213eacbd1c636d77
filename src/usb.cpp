// SPDX-License-Identifier: LGPL-3.0-or-later
// The link to the card printers: discovery over libusb and bulk sends to the selected one.
#include "usb.h"

#include "buswatch.h"
#include "identitycache.h"
#include "printeridentity.h"
#include "vendorids.h"

#include <libusb.h>

#include <QSet>
#include <QStringList>

namespace {

// Bulk sends have no limit: a printer may pause for long while it writes its flash.
constexpr unsigned int kNoTimeout = 0;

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
    identities = std::make_unique<IdentityCache>(context);
    places = std::make_unique<PrinterPlaces>();
}

Usb::~Usb()
{
    // Both use the context, so they go before it.
    delete watch;
    watch = nullptr;
    identities.reset();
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
        identities->keepOnly({});
        return 0;
    }

    // Answers that came since the last listing are listed now; what left the bus is forgotten.
    identities->collect();
    QSet<quint32> present;
    for (ssize_t i = 0; i < count; ++i)
        present.insert(IdentityCache::connection(libusb_get_bus_number(list[i]),
                                                 libusb_get_device_address(list[i])));
    identities->keepOnly(present);

    // Opened printers in enumeration order; the new ones' requests run side by side.
    QVector<usbInfo> opened;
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
        info.address = libusb_get_device_address(device);
        uint8_t portNumbers[7];
        const int depth = libusb_get_port_numbers(device, portNumbers, int(sizeof portNumbers));
        QStringList ports;
        for (int p = 0; p < depth; ++p)
            ports << QString::number(portNumbers[p]);
        info.ports = ports.join(QLatin1Char('.'));

        const quint32 conn = IdentityCache::connection(info.bus, info.address);
        if (identities->isAsking(conn))
            continue; // still asked from an earlier listing: listed once it has answered

        const int openResult = libusb_open(device, &info.handle);
        if (openResult != LIBUSB_SUCCESS || !info.handle) {
            if (identities->mayRetryOpen(conn, openResult)) {
                identities->noteRetry();
                continue;
            }
            unopenedPrinter missed;
            missed.vendorId = info.vendorId;
            missed.productId = info.productId;
            missed.bus = info.bus;
            missed.ports = info.ports;
            missed.reason = QString::fromUtf8(libusb_strerror(libusb_error(openResult)));
            unopened.append(missed);
            continue;
        }

        if (!identities->find(conn))
            identities->ask(conn, info.handle, descriptor.iSerialNumber);
        opened.append(info);
    }
    identities->wait(answerWaitMs);

    QVector<usbInfo> answered;
    QList<QString> names;
    for (usbInfo &info : opened) {
        const quint32 conn = IdentityCache::connection(info.bus, info.address);
        const PrinterIdentity *identity = identities->find(conn);
        if (!identity)
            continue; // the cache keeps the handle until the printer answers
        if (libusb_device_handle *asked = identities->handBack(conn))
            info.handle = asked;
        names.append(printerEntry(identity->deviceId, info.vendorId, info.productId));
        info.serial = identity->serial;
        answered.append(info);
        // Not every platform can detach kernel drivers; sends work without it where it fails.
        libusb_set_auto_detach_kernel_driver(info.handle, 1);
    }
    for (int n : places->arrange(answered)) {
        devices.append(answered.at(n));
        printerNames.append(names.at(n));
    }

    libusb_free_device_list(list, 1);
    return devices.size();
}

BusWatch *Usb::watchBus()
{
    if (!watch) {
        QVector<int> vendors;
        for (const QString &vendor : qAsConst(vendorIds))
            vendors.append(vendor.toInt(nullptr, 16));
        watch = new BusWatch(
            context, vendors, [this] { return identities->collect(); }, this);
    }
    return watch;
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
