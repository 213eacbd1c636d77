// SPDX-License-Identifier: LGPL-3.0-or-later
// Keeps two uploads off one printer, whatever account, session or TMPDIR starts them.
#pragma once

#include <QString>

struct libusb_device_handle;

// An exclusive advisory lock on the printer's own device node (/dev/bus/usb/BBB/DDD). Every
// process that can write the printer can open its node, and no environment variable or file
// planted elsewhere changes which node that is. The kernel lets go when the holder ends.
class PrinterLock
{
public:
    PrinterLock() = default;
    ~PrinterLock();
    PrinterLock(const PrinterLock &) = delete;
    PrinterLock &operator=(const PrinterLock &) = delete;

    // False only when another holder has the printer; a node that cannot be opened (the
    // printer just went away) is no reason to refuse, the upload then fails on its own.
    bool acquire(libusb_device_handle *handle);
    void release();

    // The node a lock on `handle` takes.
    static QString nodePath(libusb_device_handle *handle);

private:
    int fd = -1;
};
