// SPDX-License-Identifier: LGPL-3.0-or-later
// The link to the card printers: discovery over libusb and bulk sends to the selected one.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

class BusWatch;
class IdentityCache;
class PrinterPlaces;
struct libusb_context;
struct libusb_device_handle;

struct usbInfo
{
    int productId = 0;
    int vendorId = 0;
    int outEndpoint = 0;
    int inEndpoint = 0;
    libusb_device_handle *handle = nullptr;
    // What tells identical printers apart: the bus, the port path ("1.4") and the serial
    // number (empty when the printer has none or did not give it).
    int bus = 0;
    QString ports;
    QString serial;
    int address = 0; // the device address on its bus, for as long as it stays plugged in
};

// A printer that was found but could not be opened, and why.
struct unopenedPrinter
{
    int productId = 0;
    int vendorId = 0;
    int bus = 0;
    QString ports;
    QString reason; // libusb's text
};

// Builds the list entry "MFG MDL_vid:pid" from a raw IEEE 1284 device ID reply.
// `reply` holds the bytes as the printer sent them (at most 128), length prefix included.
QString printerEntry(const QByteArray &reply, int vendorId, int productId);

class Usb : public QObject
{
    Q_OBJECT

public:
    explicit Usb(QObject *parent = nullptr);
    ~Usb() override;

    int enumPrinters();
    bool sendData(const unsigned char *data, int length);
    void closePorts();

    // The opened printers, in list order; read-only view for callers and tests.
    const QVector<usbInfo> &openedDevices() const { return devices; }

    // The printers of the last enumeration that could not be opened, in enumeration order.
    const QVector<unopenedPrinter> &unopenedPrinters() const { return unopened; }

    // The context the handles of openedDevices() belong to; null when libusb failed to start.
    libusb_context *libusbContext() const { return context; }
    // How long a listing waits for new printers' device IDs; one that answers later (or
    // never, until its time-out) is left out until then and listed by a later listing.
    // -1, the default, waits for every answer.
    void setAnswerWait(int milliseconds) { answerWaitMs = milliseconds; }
    // The watch that says when a listing would change: printers plugged in or unplugged,
    // late answers. Made on first use; owned by this object.
    BusWatch *watchBus();

    QList<QString> printerNames;
    int currentPrinter = -1;

private:
    QVector<usbInfo> devices;
    QVector<unopenedPrinter> unopened;
    libusb_context *context = nullptr;
    QVector<QString> vendorIds;
    // Each printer's device ID and serial number, asked once per connection.
    std::unique_ptr<IdentityCache> identities;
    // Rows stay put across listings: printers are listed in the order first seen.
    std::unique_ptr<PrinterPlaces> places;
    BusWatch *watch = nullptr;
    int answerWaitMs = -1;
};
