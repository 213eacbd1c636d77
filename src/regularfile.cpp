// SPDX-License-Identifier: LGPL-3.0-or-later
#include "regularfile.h"

#include <sys/stat.h>
#include <unistd.h>

namespace regularfile {

int open(const QByteArray &name, int flags, int directory, bool *notRegular)
{
    if (notRegular)
        *notRegular = false;
    // O_NONBLOCK lets open return at once even when a FIFO has no writer.
    const int fd =
        ::openat(directory, name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags);
    if (fd < 0)
        return -1;
    struct stat st
    {
    };
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const int status = ::fcntl(fd, F_GETFL);
    // O_NONBLOCK is cleared only once the file is known to be regular, so the caller's reads block
    // as usual.
    if (!regular || status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        // Stays false when the file was regular and only fcntl failed.
        if (notRegular)
            *notRegular = !regular;
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace regularfile
