// SPDX-License-Identifier: LGPL-3.0-or-later
// Usb end to end: the real libusb against virtual printers on an emulated bus.
#include "usb.h"
#include "virtualprinter.h"

#include <libusb.h>

#include <QElapsedTimer>
#include <QtTest>

#include <dlfcn.h>

#include <chrono>
#include <thread>

// Exercises Usb end to end: real libusb calls from Usb land in the extern "C" wrappers below,
// which record contexts, handle opens and closes, and can fail an init or a control submit before
// forwarding to the next definition of each symbol. Each test describes devices as VirtualDevice
// values, plugs them into the shared bus, constructs a Usb, then drives enumPrinters and sendData
// and compares printerNames, openedDevices, currentPrinter and the bus's per-device event logs.
// init() resets only the bus before each test; the file-scope recording globals are cleared or
// restored by the tests that use them. Q_DECLARE_METATYPE lets VirtualDevice and Fault be
// data-table columns.
Q_DECLARE_METATYPE(VirtualDevice)
Q_DECLARE_METATYPE(Fault)

// Some libusb calls are wrapped here, so that the tests see which contexts Usb creates and
// ends, can make the creation fail, and see opens and closes in the order they were made
// (the emulator learns of a close a moment later, on its own thread).
namespace {
// One-shot: libusb_init clears it when it fires, so only the next context creation fails.
bool failNextInit = false;
// Only contexts whose init succeeded with a non-null out pointer; init() does not clear this, the
// tests that compare it do.
QVector<libusb_context *> createdContexts;
// Recorded before the real exit runs, null contexts included, so any call at all shows up.
QVector<libusb_context *> endedContexts;
QStringList handleCalls; // "open" and "close", in call order
// -1 switches the refusal off; nothing but the test that sets it puts it back, since init() only
// resets the bus.
int refuseControlSubmitsOfProduct = -1; // a product whose control transfers cannot be submitted

template <typename Function>
Function next(const char *name)
{
    // RTLD_NEXT finds the next definition after this executable in the lookup order, that is
    // libusb's own, so each wrapper can forward to the real function.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
} // namespace

// With dynamic linking these C-linkage definitions in the executable are found before libusb's, so
// Usb's calls arrive here first.
extern "C" int libusb_init(libusb_context **context)
{
    // Static, so the symbol is looked up once, on the first call, and reused afterwards.
    static const auto real = next<int (*)(libusb_context **)>("libusb_init");
    // The failure is returned without calling libusb, so no context exists, *context is not
    // written and nothing is recorded.
    if (failNextInit) {
        failNextInit = false;
        return LIBUSB_ERROR_OTHER;
    }
    const int result = real(context);
    if (result == LIBUSB_SUCCESS && context)
        createdContexts << *context;
    return result;
}

extern "C" void libusb_exit(libusb_context *context)
{
    static const auto real = next<void (*)(libusb_context *)>("libusb_exit");
    endedContexts << context;
    real(context);
}

extern "C" int libusb_open(libusb_device *device, libusb_device_handle **handle)
{
    static const auto real = next<int (*)(libusb_device *, libusb_device_handle **)>("libusb_open");
    const int result = real(device, handle);
    // Only successful opens are logged, so the list matches the handles that actually exist.
    if (result == LIBUSB_SUCCESS)
        handleCalls << QStringLiteral("open");
    return result;
}

extern "C" void libusb_close(libusb_device_handle *handle)
{
    static const auto real = next<void (*)(libusb_device_handle *)>("libusb_close");
    handleCalls << QStringLiteral("close");
    real(handle);
}

extern "C" int libusb_submit_transfer(libusb_transfer *transfer)
{
    static const auto real = next<int (*)(libusb_transfer *)>("libusb_submit_transfer");
    // Bulk transfers and other products always pass through; only control transfers of the chosen
    // product are refused.
    if (refuseControlSubmitsOfProduct >= 0 && transfer->type == LIBUSB_TRANSFER_TYPE_CONTROL) {
        libusb_device_descriptor descriptor;
        // LIBUSB_ERROR_IO is returned without the real submit, so the emulator never sees the
        // request; if the descriptor cannot be read, the transfer goes through.
        if (libusb_get_device_descriptor(libusb_get_device(transfer->dev_handle), &descriptor) == 0
            && descriptor.idProduct == refuseControlSubmitsOfProduct)
            return LIBUSB_ERROR_IO;
    }
    return real(transfer);
}

namespace {

// Sets only vendor and product; every other field keeps VirtualDevice's defaults, which the plain
// rows below show to be a listed printer.
VirtualDevice printer(quint16 vendorId = 0x2867, quint16 productId = 0x0012)
{
    VirtualDevice device;
    device.vendorId = vendorId;
    device.productId = productId;
    return device;
}

// One alternate setting; an interface is a list of these, so {{setting(0xff)},
// {VirtualAltSetting{}}} means two interfaces with one setting each.
VirtualAltSetting setting(quint8 interfaceClass, QVector<VirtualEndpoint> endpoints = {})
{
    VirtualAltSetting s;
    s.interfaceClass = interfaceClass;
    s.endpoints = endpoints;
    return s;
}

// Transfer-type values of the USB endpoint attributes: 1 isochronous, 2 bulk, 3 interrupt.
constexpr quint8 kBulk = 2;
constexpr quint8 kInterrupt = 3;
constexpr quint8 kIsochronous = 1;

QString idSuffix(int vendorId, int productId)
{
    // Lower-case hex without padding: vendor 0x08bd and product 0x0005 give "_8bd:5".
    return QStringLiteral("_%1:%2").arg(vendorId, 0, 16).arg(productId, 0, 16);
}

// Returns the position in openedDevices, which the tests also use as the index into printerNames
// and as currentPrinter; -1 when no opened device matches.
int indexOfDevice(const Usb &usb, int vendorId, int productId)
{
    for (int i = 0; i < usb.openedDevices().size(); ++i) {
        const usbInfo &info = usb.openedDevices()[i];
        if (info.vendorId == vendorId && info.productId == productId)
            return i;
    }
    return -1;
}

QByteArray pattern(int length)
{
    // A negative length gives an empty array, so a test can pass -1 as the length while holding a
    // valid pointer.
    QByteArray bytes(qMax(length, 0), '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + i / 256) & 0xff);
    return bytes;
}

// An IEEE 1284 device ID: two length bytes, big-endian, counting themselves, then the fields.
QByteArray withLength(const QByteArray &fields)
{
    // For 19 field bytes the total is 21, written as 0x00 0x15; any total below 256 starts with a
    // zero byte.
    const int total = fields.size() + 2;
    return QByteArray(1, char(total >> 8)) + char(total & 0xff) + fields;
}

const unsigned char *bytesOf(const QByteArray &bytes)
{
    // Points into the array's own storage, so it is valid only while that QByteArray lives
    // unchanged.
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

} // namespace

// Qt Test runs each private slot as a test, with init() before each and initTestCase() once before
// all; the bus member lives for the whole run, so every Usb created in a test talks to the same
// emulated bus.
class tst_Usb : public QObject
{
    Q_OBJECT

    VirtualPrinterBus bus; // exists before the first libusb_init of the process

private slots:
    void initTestCase();
    void init();

    void withoutDevicesNothingIsListed();
    void listsOnlyCardPrinters_data();
    void listsOnlyCardPrinters();
    void entriesFollowTheOrderOfTheOpenedDevices();
    void listsPrintersPluggedInAfterConstruction();
    void endpointsOfInterfaceZeroSettingZero_data();
    void endpointsOfInterfaceZeroSettingZero();
    void deviceIdIsAskedOfInterfaceZeroWithoutClaiming();
    void printerEntryFromTheDeviceIdReply_data();
    void printerEntryFromTheDeviceIdReply();
    void enumeratingAgainClosesTheFirstRunFirst();
    void silentPrintersWaitOutOneTimeOutTogether();
    void everyDeviceIdOutcomeKeepsItsEntryInOneListing();

    void sendData_data();
    void sendData();
    void sendReachesOnlyTheSelectedPrinter();
    void sendToAPrinterWithoutBulkOutFails();
    void failedSendLeavesEverythingForAnotherTry();
    void unpluggedPrinterStaysListedUntilTheNextEnumeration();
    void sendBlockedInATransferEndsWhenThePrinterIsUnplugged();

    void destructionClosesEveryHandleAndEndsTheContext();
    void withoutAContextNothingIsListedNorEnded();
};

void tst_Usb::initTestCase()
{
    // Above the product's 5 s device ID time-out, below the test time-out: a request left
    // without any limit shows up as a late answer, not as a hang.
    bus.setHeldTransferLimit(20000);
}

void tst_Usb::init()
{
    // Device indexes restart with each reset, which the tests rely on when they address the first
    // added device as 0.
    bus.reset();
}

void tst_Usb::withoutDevicesNothingIsListed()
{
    Usb usb;
    QCOMPARE(usb.enumPrinters(), 0);
    QVERIFY(usb.printerNames.isEmpty());
    QVERIFY(usb.openedDevices().isEmpty());
    QCOMPARE(usb.currentPrinter, -1);
    // Forcing a selection with no entries checks that sendData refuses it instead of indexing an
    // empty list.
    usb.currentPrinter = 0;
    const QByteArray data = pattern(16);
    QVERIFY(!usb.sendData(bytesOf(data), data.size()));
}

void tst_Usb::listsOnlyCardPrinters_data()
{
    QTest::addColumn<VirtualDevice>("device");
    QTest::addColumn<bool>("listed");

    // All three accepted vendors are listed whatever the product, as the 0xFFFF and 0 rows show;
    // only the vendor decides here.
    QTest::newRow("vendor 0x2867") << printer(0x2867) << true;
    QTest::newRow("vendor 0x08BD") << printer(0x08bd) << true;
    QTest::newRow("vendor 0x20D1") << printer(0x20d1) << true;
    QTest::newRow("foreign vendor 0x0867") << printer(0x0867) << false;
    QTest::newRow("any product of an accepted vendor: 0xFFFF") << printer(0x20d1, 0xffff) << true;
    QTest::newRow("any product of an accepted vendor: 0") << printer(0x08bd, 0x0000) << true;

    VirtualDevice classPrinter = printer();
    classPrinter.deviceClass = 7;
    QTest::newRow("device class 7") << classPrinter << true;
    VirtualDevice classVendor = printer();
    classVendor.deviceClass = 0xff;
    // A device-level class of 0xFF rejects the device before its interfaces count, while class 7
    // at device level is accepted.
    QTest::newRow("device class 0xFF despite a printer interface") << classVendor << false;

    VirtualDevice second = printer();
    // Interface 0 carries a vendor class (0xff) and the printer interface sits only at index 1, so
    // nothing is listed.
    second.interfaces = {{setting(0xff)}, {VirtualAltSetting{}}};
    QTest::newRow("printer interface only at interface 1") << second << false;
    VirtualDevice alternate = printer();
    alternate.interfaces = {{setting(0xff), VirtualAltSetting{}}};
    QTest::newRow("printer class only in alternate setting 1") << alternate << false;
    VirtualDevice firstOfTwo = printer();
    firstOfTwo.interfaces = {{VirtualAltSetting{}, setting(0xff)}, {setting(0xff)}};
    // Only interface 0 setting 0 is checked, so a vendor-class setting after it does not stop the
    // listing.
    QTest::newRow("printer at interface 0 setting 0, others after it") << firstOfTwo << true;
    VirtualDevice noInterface = printer();
    noInterface.interfaces = {};
    QTest::newRow("no interface at all") << noInterface << false;

    VirtualDevice noNode = printer();
    noNode.hasDeviceNode = false;
    QTest::newRow("no device node: cannot be opened") << noNode << false;
}

void tst_Usb::listsOnlyCardPrinters()
{
    QFETCH(VirtualDevice, device);
    QFETCH(bool, listed);
    bus.addDevice(device);

    Usb usb;
    const int count = usb.enumPrinters();

    QCOMPARE(count, listed ? 1 : 0);
    QCOMPARE(usb.printerNames.size(), count);
    QCOMPARE(usb.openedDevices().size(), count);
    QCOMPARE(usb.currentPrinter, -1);
    // A device that does not match is not even opened.
    QCOMPARE(bus.opens(0), count);
    if (listed) {
        const usbInfo &info = usb.openedDevices().first();
        QCOMPARE(info.vendorId, int(device.vendorId));
        QCOMPARE(info.productId, int(device.productId));
        QVERIFY(info.handle);
        // The full name is printed on failure to ease diagnosis.
        QVERIFY2(usb.printerNames.first().endsWith(idSuffix(device.vendorId, device.productId)),
                 qPrintable(usb.printerNames.first()));
    }
}

void tst_Usb::entriesFollowTheOrderOfTheOpenedDevices()
{
    // Three rejected devices, each for a different reason, are interleaved with the two that
    // match, so skipping must not shift later entries.
    VirtualDevice foreign = printer(0x0867, 0x0001);
    VirtualDevice vendorClass = printer(0x2867, 0x0002);
    vendorClass.deviceClass = 0xff;
    VirtualDevice noNode = printer(0x20d1, 0x0003);
    noNode.hasDeviceNode = false;
    VirtualDevice first = printer(0x2867, 0x0004);
    first.deviceId = QByteArrayLiteral("\x00\x12MFG:ONE;MDL:A1;");
    VirtualDevice second = printer(0x08bd, 0x0005);
    second.deviceId = QByteArrayLiteral("\x00\x12MFG:TWO;MDL:B2;");
    for (const VirtualDevice &d : {foreign, first, vendorClass, noNode, second})
        bus.addDevice(d);

    Usb usb;
    QCOMPARE(usb.enumPrinters(), 2);
    QCOMPARE(usb.printerNames.size(), 2);
    // Looked up by ids, so the check holds in any enumeration order; what matters is that the name
    // at each position belongs to the device at that position.
    const int one = indexOfDevice(usb, 0x2867, 0x0004);
    const int two = indexOfDevice(usb, 0x08bd, 0x0005);
    QVERIFY(one >= 0 && two >= 0);
    QCOMPARE(usb.printerNames[one], QStringLiteral("ONE A1_2867:4"));
    QCOMPARE(usb.printerNames[two], QStringLiteral("TWO B2_8bd:5"));
    QVERIFY(usb.openedDevices()[one].handle != usb.openedDevices()[two].handle);
    // Only the two listed printers hold handles; the three others were never left open.
    QCOMPARE(bus.openHandles(), 2);
}

void tst_Usb::listsPrintersPluggedInAfterConstruction()
{
    Usb usb;
    QCOMPARE(usb.enumPrinters(), 0);

    const int plugged = bus.addDevice(printer(0x20d1, 0x0042));
    // enumPrinters reads the bus afresh on each call, so a device plugged in after construction is
    // found.
    QCOMPARE(usb.enumPrinters(), 1);
    QCOMPARE(usb.openedDevices().first().productId, 0x42);

    bus.unplug(plugged);
    // An unplugged device disappears at the next enumeration and its name goes with it.
    QCOMPARE(usb.enumPrinters(), 0);
    QVERIFY(usb.printerNames.isEmpty());
}

void tst_Usb::endpointsOfInterfaceZeroSettingZero_data()
{
    QTest::addColumn<VirtualDevice>("device");
    QTest::addColumn<int>("outEndpoint");
    QTest::addColumn<int>("inEndpoint");

    // One interface with one class-7 setting, so only the endpoint list varies between rows.
    auto withEndpoints = [](QVector<VirtualEndpoint> endpoints) {
        VirtualDevice d = printer();
        d.interfaces = {{setting(7, endpoints)}};
        return d;
    };
    QTest::newRow("one bulk pair")
        << withEndpoints({{0x01, kBulk, 512}, {0x81, kBulk, 512}}) << 0x01 << 0x81;
    // Each matching endpoint overwrites the earlier one of its direction, so the last bulk OUT and
    // the last bulk IN win.
    QTest::newRow("two bulk OUT: the second wins")
        << withEndpoints({{0x01, kBulk, 512}, {0x81, kBulk, 512}, {0x03, kBulk, 512}}) << 0x03
        << 0x81;
    QTest::newRow("two bulk IN: the second wins")
        << withEndpoints({{0x82, kBulk, 512}, {0x02, kBulk, 512}, {0x84, kBulk, 512}}) << 0x02
        << 0x84;
    // A printer without usable endpoints is still listed, with 0 for both directions.
    QTest::newRow("no endpoints: listed with 0") << withEndpoints({}) << 0 << 0;
    QTest::newRow("only a bulk IN") << withEndpoints({{0x81, kBulk, 512}}) << 0 << 0x81;
    QTest::newRow("interrupt and isochronous passed over")
        << withEndpoints({{0x01, kBulk, 512},
                          {0x82, kBulk, 512},
                          {0x03, kInterrupt, 64},
                          {0x83, kInterrupt, 64},
                          {0x05, kIsochronous, 1024},
                          {0x85, kIsochronous, 1024}})
        << 0x01 << 0x82;
    QTest::newRow("only interrupt endpoints")
        << withEndpoints({{0x01, kInterrupt, 64}, {0x81, kInterrupt, 64}}) << 0 << 0;

    VirtualDevice otherSetting = printer();
    otherSetting.interfaces = {{setting(7, {{0x01, kBulk, 512}, {0x81, kBulk, 512}}),
                                setting(7, {{0x02, kBulk, 512}, {0x82, kBulk, 512}})}};
    // Only setting 0 is read; the endpoints of setting 1 never replace 0x01 and 0x81.
    QTest::newRow("alternate setting 1 not looked at") << otherSetting << 0x01 << 0x81;
    VirtualDevice otherInterface = printer();
    otherInterface.interfaces = {{setting(7, {{0x01, kBulk, 512}})},
                                 {setting(7, {{0x02, kBulk, 512}, {0x82, kBulk, 512}})}};
    // Interface 1's bulk IN is ignored, so the IN endpoint stays 0.
    QTest::newRow("interface 1 not looked at") << otherInterface << 0x01 << 0;
}

void tst_Usb::endpointsOfInterfaceZeroSettingZero()
{
    QFETCH(VirtualDevice, device);
    QFETCH(int, outEndpoint);
    QFETCH(int, inEndpoint);
    bus.addDevice(device);

    Usb usb;
    QCOMPARE(usb.enumPrinters(), 1);
    QCOMPARE(usb.openedDevices().first().outEndpoint, outEndpoint);
    QCOMPARE(usb.openedDevices().first().inEndpoint, inEndpoint);
}

void tst_Usb::deviceIdIsAskedOfInterfaceZeroWithoutClaiming()
{
    bus.addDevice(printer());
    Usb usb;
    QCOMPARE(usb.enumPrinters(), 1);
    // Class request IN to interface 0, GET_DEVICE_ID, configuration 0, room for 128 bytes.
    QCOMPARE(bus.events(0), QStringList({"open", "control a1 00 0000 0000 128"}));
}

void tst_Usb::printerEntryFromTheDeviceIdReply_data()
{
    QTest::addColumn<QByteArray>("deviceId");
    QTest::addColumn<int>("reply"); // VirtualDevice::DeviceIdReply
    QTest::addColumn<int>("vendorId");
    QTest::addColumn<QString>("entry");

    // Expected entries have the form "MFG MDL_vendor:product" in lower-case hex, with product 0x12
    // written as "12".
    const int answer = int(VirtualDevice::DeviceIdReply::Answer);
    QTest::newRow("MFG first, behind the two length bytes")
        << withLength("MFG:ACME;MDL:CP500;CMD:X;") << answer << 0x2867 << "ACME CP500_2867:12";
    QTest::newRow("MFG later") << withLength("CMD:X;MDL:CP500;MFG:ACME;") << answer << 0x2867
                               << "ACME CP500_2867:12";
    // Duplicate keys do not stop the scan; the later value replaces the earlier one.
    QTest::newRow("repeated key: the last wins")
        << withLength("MFG:OLD;MDL:CP500;MFG:ACME;MDL:CP600;") << answer << 0x2867
        << "ACME CP600_2867:12";
    QTest::newRow("a value holding a colon is cut there")
        << withLength("MFG:ACME:EU;MDL:CP500:2;") << answer << 0x2867 << "ACME CP500_2867:12";
    // Keys that are not found leave empty parts, giving a leading space and an empty model: "
    // _2867:12".
    QTest::newRow("lower-case keys are not taken")
        << withLength("mfg:acme;mdl:cp500;") << answer << 0x2867 << " _2867:12";
    QTest::newRow("MANUFACTURER and MODEL are not taken")
        << withLength("MANUFACTURER:ACME;MODEL:CP500;") << answer << 0x2867 << " _2867:12";
    QTest::newRow("XMDL is taken as MDL")
        << withLength("MFG:ACME;XMDL:CP9;") << answer << 0x2867 << "ACME CP9_2867:12";

    // The device sends up to 160 bytes; only the first 128 are asked for.
    QByteArray beyond = "MFG:ACME;CMD:";
    // 13 + 110 filler + 11 field bytes, plus 2 length bytes, make 136; within the 128 bytes asked
    // for, ";MDL:" ends after "MD" at byte 127, so MDL is never found.
    beyond += QByteArray(125 - 2 - beyond.size(), 'X') + ";MDL:CP500;";
    QTest::newRow("a key beyond the 128th byte is not found")
        << withLength(beyond) << answer << 0x2867 << "ACME _2867:12";
    QByteArray across = "MFG:ACME;CMD:";
    // With 105 filler bytes, "MDL:" fills reply bytes 121 to 124 and "CP5" fills 125 to 127, so
    // the model is cut to CP5.
    across += QByteArray(120 - 2 - across.size(), 'X') + ";MDL:CP500;";
    QTest::newRow("a value across the 128th byte is cut")
        << withLength(across) << answer << 0x2867 << "ACME CP5_2867:12";

    // 22 bytes: the zero inside "AC\0ME" stays at index 2 of the maker, and the empty field
    // holding only a zero adds nothing.
    QTest::newRow("embedded zero bytes stay in the text")
        << withLength(QByteArray("MFG:AC\0ME;\0;MDL:CP500;", 22)) << answer << 0x2867
        << QString::fromLatin1("ACME CP500_2867:12").insert(2, QChar(0));
    // The literal is split so that the hex escape \xc4 does not swallow the following C as another
    // hex digit; 0xC4 read as Latin-1 is the character whose UTF-8 form is C3 84.
    QTest::newRow("bytes above 0x7F read as Latin-1") << withLength("MFG:\xc4"
                                                                    "CME;MDL:CP500;")
                                                      << answer << 0x2867
                                                      << QString::fromUtf8("\xc3\x84"
                                                                           "CME CP500_2867:12");
    // A failed request is still listed, with empty maker and model.
    QTest::newRow("failed request")
        << QByteArray() << int(VirtualDevice::DeviceIdReply::Fail) << 0x2867 << " _2867:12";
    QTest::newRow("request never answered: listed after the time-out")
        << QByteArray() << int(VirtualDevice::DeviceIdReply::NeverAnswer) << 0x2867 << " _2867:12";
    QTest::newRow("vendor 0x08BD written as 8bd")
        << withLength("MFG:ACME;MDL:CP500;CMD:X;") << answer << 0x08bd << "ACME CP500_8bd:12";
}

void tst_Usb::printerEntryFromTheDeviceIdReply()
{
    QFETCH(QByteArray, deviceId);
    QFETCH(int, reply);
    QFETCH(int, vendorId);
    QFETCH(QString, entry);

    // Only the vendor varies per row; the product is always 0x12, hence ":12" in every entry.
    VirtualDevice device = printer(quint16(vendorId), 0x0012);
    device.deviceId = deviceId;
    device.deviceIdReply = VirtualDevice::DeviceIdReply(reply);
    bus.addDevice(device);

    Usb usb;
    // Only enumPrinters is timed, so the check below measures the device ID wait alone.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(usb.enumPrinters(), 1);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(usb.printerNames.first(), entry);

    if (device.deviceIdReply == VirtualDevice::DeviceIdReply::NeverAnswer) {
        // Waited for the 5 s limit, and not for the emulator's own 20 s back-stop.
        QVERIFY2(elapsed >= 4900 && elapsed < 15000, qPrintable(QString::number(elapsed)));
        // A device that never answers keeps its handle open after the time-out, like any listed
        // printer.
        QCOMPARE(bus.openHandles(), 1);
    }
}

void tst_Usb::enumeratingAgainClosesTheFirstRunFirst()
{
    bus.addDevice(printer(0x2867, 1));
    bus.addDevice(printer(0x20d1, 2));

    Usb usb;
    QCOMPARE(usb.enumPrinters(), 2);
    const QList<QString> firstNames = usb.printerNames;
    usb.currentPrinter = 1;
    // Cleared so the list holds only the second enumeration's calls.
    handleCalls.clear();

    QCOMPARE(usb.enumPrinters(), 2);

    QCOMPARE(usb.currentPrinter, -1);
    QCOMPARE(usb.printerNames, firstNames);
    // Both handles from the first run are closed before either device is opened again.
    QCOMPARE(handleCalls, QStringList({"close", "close", "open", "open"}));
    QCOMPARE(bus.openHandles(), 2);
    for (int device : {0, 1}) {
        // Two opens and one close per device: the first handle is gone, the second still open.
        QCOMPARE(bus.opens(device), 2);
        QCOMPARE(bus.closes(device), 1);
    }
}

// Device indexes in the order the enumeration opened them, from the bus-wide event log.
QVector<int> openingOrder(const QStringList &events)
{
    QVector<int> order;
    for (const QString &event : events)
        if (event.endsWith(QLatin1String(" open")))
            order << event.section(QLatin1Char(' '), 0, 0).toInt();
    return order;
}

void tst_Usb::silentPrintersWaitOutOneTimeOutTogether()
{
    QVector<VirtualDevice> added;
    for (quint16 product : {1, 2, 3}) {
        VirtualDevice silent = printer(0x2867, product);
        silent.deviceIdReply = VirtualDevice::DeviceIdReply::NeverAnswer;
        added << silent;
    }
    // Inserting at 2 gives bus indexes 0, 1, 3 for the silent products 1, 2, 3 and index 2 for the
    // answering product 4, matching positions in added.
    added.insert(2, printer(0x08bd, 4)); // answers, between the silent ones
    for (const VirtualDevice &d : added)
        bus.addDevice(d);

    Usb usb;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(usb.enumPrinters(), 4);
    const qint64 elapsed = clock.elapsed();

    // One 5 s limit for all three, not one after another (15 s).
    QVERIFY2(elapsed >= 4900 && elapsed < 10000, qPrintable(QString::number(elapsed)));
    // order maps each list position to the bus index opened at that point, so entries are checked
    // in opening order.
    const QVector<int> order = openingOrder(bus.events());
    QCOMPARE(order.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const VirtualDevice &d = added.at(order.at(i));
        QCOMPARE(usb.openedDevices()[i].productId, int(d.productId));
        // The answering device keeps printer()'s default device ID, which is expected to read as
        // ACME CP500.
        const QString entry = d.deviceIdReply == VirtualDevice::DeviceIdReply::Answer
            ? QStringLiteral("ACME CP500_8bd:4")
            : QStringLiteral(" _2867:%1").arg(d.productId);
        QCOMPARE(usb.printerNames[i], entry);
        // Each device saw exactly one open and one request, so no silent printer was asked twice.
        QCOMPARE(bus.events(order.at(i)), QStringList({"open", "control a1 00 0000 0000 128"}));
    }
    QCOMPARE(bus.openHandles(), 4);
}

void tst_Usb::everyDeviceIdOutcomeKeepsItsEntryInOneListing()
{
    using Reply = VirtualDevice::DeviceIdReply;
    struct Case
    {
        Reply reply;
        QByteArray deviceId;
        QString entry;
    };
    // Products 1 to 8 take cases 0 to 7 in order, so each entry is found again by product - 1.
    const Case cases[] = {
        {Reply::Answer, withLength("MFG:ACME;MDL:CP500;"), "ACME CP500_2867:1"},
        {Reply::NeverAnswer, withLength("MFG:ACME;MDL:CP500;"), " _2867:2"},
        {Reply::Answer, withLength("MFG:ACME;MDL:CP5"), "ACME CP5_2867:3"}, // cut short
        {Reply::Fail, withLength("MFG:ACME;MDL:CP500;"), " _2867:4"},
        // A failed request keeps what arrived up to its first zero byte.
        {Reply::FailAfterReply, QByteArray("MFG:ACME;MDL:CP500;\0MDL:X;", 26), "ACME CP500_2867:5"},
        {Reply::FailAfterReply, withLength("MFG:ACME;MDL:CP500;"), " _2867:6"},
        {Reply::Answer, withLength("MFG:ACME;MDL:CP500;"), " _2867:7"}, // its submit fails
        {Reply::Answer, QByteArray("MFG:ACME;MDL:CP500;\0MDL:X;", 26), "ACME X_2867:8"},
    };
    for (int i = 0; i < 8; ++i) {
        VirtualDevice d = printer(0x2867, quint16(i + 1));
        d.deviceIdReply = cases[i].reply;
        d.deviceId = cases[i].deviceId;
        bus.addDevice(d);
    }
    // Set after the devices are added and before the enumeration that sends the requests; product
    // 7 gets its request refused.
    refuseControlSubmitsOfProduct = 7;

    Usb usb;
    QElapsedTimer clock;
    clock.start();
    const int count = usb.enumPrinters();
    const qint64 elapsed = clock.elapsed();
    // Restored at once, since init() does not reset it and later tests would otherwise inherit the
    // refusal.
    refuseControlSubmitsOfProduct = -1;

    QCOMPARE(count, 8);
    // Only product 2 never answers; the one 5 s wait must cover it without adding further waits
    // for the failing cases.
    QVERIFY2(elapsed < 10000, qPrintable(QString::number(elapsed)));
    for (int i = 0; i < 8; ++i) {
        const int product = usb.openedDevices()[i].productId;
        QCOMPARE(usb.printerNames[i], cases[product - 1].entry);
        // One request per printer; the one that could not be submitted never went out.
        const QStringList controls = bus.events(product - 1).filter(QStringLiteral("control"));
        QCOMPARE(controls.size(), product == 7 ? 0 : 1);
    }
    QCOMPARE(openingOrder(bus.events()).size(), 8);
    QCOMPARE(bus.openHandles(), 8);
}

void tst_Usb::sendData_data()
{
    QTest::addColumn<int>("selection");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QStringList>("events");

    const QStringList none;
    // Selections outside 0 to count-1, and a negative length, are refused before any claim, so the
    // log stays empty.
    QTest::newRow("no selection: no traffic") << -1 << Fault::None << 4096 << false << none;
    QTest::newRow("selection equal to the number of printers: no traffic")
        << 1 << Fault::None << 4096 << false << none;
    QTest::newRow("selection below -1: no traffic") << -2 << Fault::None << 4096 << false << none;
    QTest::newRow("negative length: no traffic") << 0 << Fault::None << -1 << false << none;

    // A claim that fails leaves nothing to release and no transfer is attempted.
    QTest::newRow("interface busy: nothing released")
        << 0 << Fault::InterfaceBusy << 4096 << false << QStringList{"claim 0 busy"};
    QTest::newRow("stall: released") << 0 << Fault::Stall << 4096 << false
                                     << QStringList{"claim 0", "bulk 02 4096 stall", "release 0"};
    QTest::newRow("device gone: released")
        << 0 << Fault::DeviceGone << 4096 << false
        << QStringList{"claim 0", "bulk 02 4096 gone", "release 0"};
    // A short write, 2048 of 4096 bytes, counts as a failed send, and the interface is still
    // released.
    QTest::newRow("short write: released")
        << 0 << Fault::ShortWrite << 4096 << false
        << QStringList{"claim 0", "bulk 02 4096 short 2048", "release 0"};

    QTest::newRow("a 4096-byte piece")
        << 0 << Fault::None << 4096 << true << QStringList{"claim 0", "bulk 02 4096", "release 0"};
    QTest::newRow("one byte") << 0 << Fault::None << 1 << true
                              << QStringList{"claim 0", "bulk 02 1", "release 0"};
    // 65536 bytes go out as one bulk transfer, not split into pieces.
    QTest::newRow("64 KiB still in one transfer")
        << 0 << Fault::None << 65536 << true
        << QStringList{"claim 0", "bulk 02 65536", "release 0"};
}

void tst_Usb::sendData()
{
    QFETCH(int, selection);
    QFETCH(Fault, fault);
    QFETCH(int, length);
    QFETCH(bool, sent);
    QFETCH(QStringList, events);

    // Bulk OUT at 0x02, behind the IN endpoint, so a wrong endpoint would show.
    VirtualDevice device = printer();
    device.interfaces = {{setting(7, {{0x81, kBulk, 512}, {0x02, kBulk, 512}})}};
    bus.addDevice(device);
    Usb usb;
    QCOMPARE(usb.enumPrinters(), 1);
    const QList<QString> names = usb.printerNames;
    libusb_device_handle *const handle = usb.openedDevices().first().handle;
    // Clears the enumeration's open and control events so only the send shows in the log.
    bus.clearLogs();
    if (fault != Fault::None)
        bus.injectFault(0, 1, fault);

    usb.currentPrinter = selection;
    const QByteArray data = pattern(length);
    // The length column is passed as is, so the -1 row reaches sendData with an empty buffer.
    QCOMPARE(usb.sendData(bytesOf(data), length), sent);

    QCOMPARE(bus.events(0), events);
    const QVector<BulkTransfer> transfers = bus.bulkTransfers(0);
    // Only a successful send is checked for payload; the endpoint must be the OUT 0x02, not the IN
    // listed first.
    if (sent) {
        QCOMPARE(transfers.size(), 1);
        QCOMPARE(int(transfers.first().endpoint), 0x02);
        QCOMPARE(transfers.first().length, length);
        QCOMPARE(transfers.first().data, data);
    }
    // A send changes neither the lists, nor the selection, nor the handles.
    QCOMPARE(usb.currentPrinter, selection);
    QCOMPARE(usb.printerNames, names);
    QCOMPARE(usb.openedDevices().first().handle, handle);
    QCOMPARE(bus.openHandles(), 1);
}

void tst_Usb::sendReachesOnlyTheSelectedPrinter()
{
    VirtualDevice first = printer(0x2867, 1);
    VirtualDevice second = printer(0x20d1, 2);
    // The second printer's only endpoint is bulk OUT 0x05, so the log shows which device and
    // endpoint the data reached.
    second.interfaces = {{setting(7, {{0x05, kBulk, 512}})}};
    const int a = bus.addDevice(first);
    const int b = bus.addDevice(second);

    Usb usb;
    QCOMPARE(usb.enumPrinters(), 2);
    bus.clearLogs();
    usb.currentPrinter = indexOfDevice(usb, 0x20d1, 2);
    const QByteArray data = pattern(300);
    QVERIFY(usb.sendData(bytesOf(data), data.size()));

    // The unselected printer saw no claim, transfer or release at all.
    QVERIFY(bus.events(a).isEmpty());
    QCOMPARE(bus.events(b), QStringList({"claim 0", "bulk 05 300", "release 0"}));
    QCOMPARE(bus.bulkTransfers().size(), 1);
    QCOMPARE(bus.bulkTransfers().first().device, b);
    QCOMPARE(bus.bulkTransfers().first().data, data);
}

void tst_Usb::sendToAPrinterWithoutBulkOutFails()
{
    VirtualDevice device = printer();
    device.interfaces = {{setting(7, {{0x81, kBulk, 512}})}};
    bus.addDevice(device);
    Usb usb;
    QCOMPARE(usb.enumPrinters(), 1);
    // Without a bulk OUT the stored endpoint is 0, and a send still claims and tries endpoint 0,
    // which the bus refuses.
    QCOMPARE(usb.openedDevices().first().outEndpoint, 0);
    usb.currentPrinter = 0;
    bus.clearLogs();

    const QByteArray data = pattern(4096);
    QVERIFY(!usb.sendData(bytesOf(data), data.size()));
    QCOMPARE(bus.events(0), QStringList({"claim 0", "bulk 00 4096 refused", "release 0"}));
    QVERIFY(bus.bulkTransfers().isEmpty());
}

void tst_Usb::failedSendLeavesEverythingForAnotherTry()
{
    bus.addDevice(printer());
    Usb usb;
    QCOMPARE(usb.enumPrinters(), 1);
    usb.currentPrinter = 0;
    // The stall hits the first send; the second send runs without a fault.
    bus.injectFault(0, 1, Fault::Stall);
    const QByteArray data = pattern(4096);

    QVERIFY(!usb.sendData(bytesOf(data), data.size()));
    QVERIFY(usb.sendData(bytesOf(data), data.size()));

    // Each send claims and releases once, the failed one included, so nothing stays claimed
    // between tries.
    QCOMPARE(bus.claims(0), 2);
    QCOMPARE(bus.releases(0), 2);
    const QVector<BulkTransfer> transfers = bus.bulkTransfers(0);
    QCOMPARE(transfers.size(), 2);
    // The stalled transfer is logged without data; only the second carries the payload.
    QVERIFY(transfers[0].data.isEmpty());
    QCOMPARE(transfers[1].data, data);
}

void tst_Usb::unpluggedPrinterStaysListedUntilTheNextEnumeration()
{
    bus.addDevice(printer());
    Usb usb;
    QCOMPARE(usb.enumPrinters(), 1);
    usb.currentPrinter = 0;
    // The handle stays in openedDevices after the unplug, so the send fails at the device rather
    // than at the selection checks.
    bus.unplug(0);

    const QByteArray data = pattern(64);
    QVERIFY(!usb.sendData(bytesOf(data), data.size()));
    QCOMPARE(usb.printerNames.size(), 1);
    QCOMPARE(usb.openedDevices().size(), 1);
    QCOMPARE(usb.currentPrinter, 0);

    // Re-enumerating drops the entry and closes its handle, leaving no handles open.
    QCOMPARE(usb.enumPrinters(), 0);
    QVERIFY(usb.printerNames.isEmpty());
    QCOMPARE(bus.openHandles(), 0);
}

void tst_Usb::sendBlockedInATransferEndsWhenThePrinterIsUnplugged()
{
    bus.addDevice(printer());
    Usb usb;
    QCOMPARE(usb.enumPrinters(), 1);
    usb.currentPrinter = 0;
    bus.injectFault(0, 1, Fault::NeverCompletes);

    // The send blocks this thread without a time limit; the printer goes away meanwhile.
    std::thread unplugger([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        bus.unplug(0);
    });
    QElapsedTimer clock;
    clock.start();
    const QByteArray data = pattern(4096);
    const bool sent = usb.sendData(bytesOf(data), data.size());
    unplugger.join();

    QVERIFY(!sent);
    // At least 250 ms shows the send waited for the unplug at about 300 ms instead of returning
    // early.
    QVERIFY2(clock.elapsed() >= 250 && clock.elapsed() < 10000,
             qPrintable(QString::number(clock.elapsed())));
    // The held event shows the transfer was really in flight when the printer went away.
    QVERIFY(bus.events(0).contains("bulk 01 4096 held"));
}

void tst_Usb::destructionClosesEveryHandleAndEndsTheContext()
{
    bus.addDevice(printer(0x2867, 1));
    bus.addDevice(printer(0x08bd, 2));
    // Cleared after the devices are added so only this Usb's context is recorded.
    createdContexts.clear();
    endedContexts.clear();

    auto *usb = new Usb;
    // The context is created in the constructor, before any enumeration.
    QCOMPARE(createdContexts.size(), 1);
    QCOMPARE(usb->enumPrinters(), 2);
    QCOMPARE(bus.openHandles(), 2);
    QVERIFY(endedContexts.isEmpty());

    delete usb;

    QCOMPARE(bus.openHandles(), 0);
    QCOMPARE(bus.closes(0), 1);
    QCOMPARE(bus.closes(1), 1);
    // The destructor closes each handle once and ends exactly the context it created.
    QCOMPARE(endedContexts, createdContexts);
}

void tst_Usb::withoutAContextNothingIsListedNorEnded()
{
    bus.addDevice(printer());
    createdContexts.clear();
    endedContexts.clear();
    // The constructor's context creation fails; no context is recorded, so the checks show Usb
    // works on without one.
    failNextInit = true;
    {
        Usb usb;
        QVERIFY(createdContexts.isEmpty());
        QCOMPARE(usb.enumPrinters(), 0);
        QVERIFY(usb.printerNames.isEmpty());
        QCOMPARE(usb.currentPrinter, -1);
        usb.currentPrinter = 0;
        const QByteArray data = pattern(16);
        QVERIFY(!usb.sendData(bytesOf(data), data.size()));
    }
    // No libusb_exit call at all, not even with a null context, and the device was never opened.
    QVERIFY(endedContexts.isEmpty());
    QCOMPARE(bus.opens(0), 0);
}

// Runs the tests under a QCoreApplication without a GUI; the moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(tst_Usb)
#include "tst_usb.moc"
