// SPDX-License-Identifier: LGPL-3.0-or-later
// Keeps two uploads off one printer, whatever account, session or TMPDIR starts them.
#include "printerlock.h"

#include <libusb.h>

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

PrinterLock::~PrinterLock()
{
    release();
}

QString PrinterLock::nodePath(libusb_device_handle *handle)
{
    libusb_device *device = handle ? libusb_get_device(handle) : nullptr;
    if (!device)
        return QString();
    return QStringLiteral("/dev/bus/usb/%1/%2")
        .arg(libusb_get_bus_number(device), 3, 10, QLatin1Char('0'))
        .arg(libusb_get_device_address(device), 3, 10, QLatin1Char('0'));
}

bool PrinterLock::acquire(libusb_device_handle *handle)
{
    release();
    const QString path = nodePath(handle);
    if (path.isEmpty())
        return true;
    // Read-only is enough for flock, and never waits or claims anything of the device.
    fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true;
    int r;
    do
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r == 0)
        return true;
    const bool held = errno == EWOULDBLOCK;
    release();
    return !held;
}

void PrinterLock::release()
{
    if (fd >= 0)
        ::close(fd); // closing the last descriptor of the open file lets go of its lock
    fd = -1;
}
