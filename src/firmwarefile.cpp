// SPDX-License-Identifier: LGPL-3.0-or-later
// A firmware file read for upload: the refusals, the upgrade header and the pieces.
#include "firmwarefile.h"

#include <QFile>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <new>

namespace firmwarefile {

namespace {

// Sizes and offsets of the upload are ints, so the whole buffer must stay below 2^31 bytes.
constexpr qint64 kMaxUploadSize = INT_MAX;

// Writes the upgrade header for a file of fileSize bytes at dst (kHeaderSize bytes).
void writeUpgradeHeader(char *dst, quint32 fileSize)
{
    const quint32 length = fileSize + 16; // bytes behind the length field
    const char fixed[] = {0x1C, 0x77, 0x46, 0x00};
    std::memcpy(dst, fixed, 4);
    for (int i = 0; i < 4; ++i)
        dst[4 + i] = char((length >> (8 * i)) & 0xFF);
    std::memcpy(dst + 8, "FWUP", 4);
    std::memset(dst + 12, 0, 12);
}

// Kernel interface files: their size says nothing of what a read returns.
bool onKernelFileSystem(int fd)
{
    struct statfs fs
    {
    };
    if (::fstatfs(fd, &fs) != 0)
        return true;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

// Opens the firmware only if it is a regular file (links followed). The open never waits: a
// named pipe would block it until a writer came, and the descriptor is checked rather than
// the name, which could be swapped for a pipe in between.
bool openRegularFile(const QString &path, QFile &file)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st
    {
    };
    // Devices are not opened at all: opening some has effects of its own.
    if (name.isEmpty() || ::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || onKernelFileSystem(fd) || flags < 0
        || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

} // namespace

Upload read(const QString &path, bool withHeader, const QString &name)
{
    Upload upload;
    QFile file(path);
    if (!openRegularFile(path, file))
        return upload;

    const int headerSize = withHeader ? kHeaderSize : 0;
    // Taken from the file system, so a huge file is refused before any of it is read.
    const qint64 fileSize = file.size();
    if (fileSize + headerSize > kMaxUploadSize) {
        upload.outcome = Upload::TooLarge;
        return upload;
    }

    // One buffer for the whole upload: the header goes in front, the file right behind it.
    QByteArray buffer;
    try {
        buffer = QByteArray(int(headerSize + fileSize), Qt::Uninitialized);
    } catch (const std::bad_alloc &) {
        // QByteArray cannot hold quite 2^31 - 1 bytes, and memory may run out before that.
        upload.outcome = Upload::TooLarge;
        return upload;
    }

    qint64 got = 0;
    while (got < fileSize) {
        const qint64 n = file.read(buffer.data() + headerSize + got, fileSize - got);
        if (n < 0) {
            upload.outcome = Upload::ReadFailed;
            return upload;
        }
        if (n == 0)
            break; // the file shrank since its size was taken: send what it holds now
        got += n;
    }
    file.close();
    if (got < fileSize)
        buffer.truncate(int(headerSize + got));
    upload.verdict =
        srecord::check(name.isEmpty() ? path : name, buffer.constData() + headerSize, got);
    if (upload.verdict.damaged()) {
        upload.outcome = Upload::Damaged;
        return upload;
    }
    if (withHeader)
        writeUpgradeHeader(buffer.data(), quint32(got));
    upload.outcome = Upload::Ready;
    upload.buffer = std::move(buffer);
    upload.fileBytes = got;
    return upload;
}

QString tooLargeText()
{
    return QStringLiteral("固件文件太大, 无法发送!");
}

QString damagedText(const srecord::Verdict &verdict)
{
    return QStringLiteral("固件文件已损坏(第%1行: %2), 未发送任何数据!")
        .arg(verdict.line)
        .arg(verdict.reason());
}

} // namespace firmwarefile
