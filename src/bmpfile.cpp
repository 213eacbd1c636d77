// SPDX-License-Identifier: LGPL-3.0-or-later
#include "bmpfile.h"

#include "regularfile.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace bmpfile {

namespace {

// The file header is 14 bytes: "BM", the file size at offset 2, reserved bytes at 6 and the pixel
// offset at 10, so the info header and its size field start at offset 14.
constexpr size_t kFileHeaderSize = 14;
// The size of the plain Windows 3.x info header that toInfoHeaderForm always writes, whatever
// header size the input had.
constexpr size_t kInfoHeaderSize = 40;
// The one depth FreeImage may decode here, so its other, riskier decoders never see a file.
constexpr uint32_t kMonochromeEntries = 2;
// FreeImage's own resolution for headers that carry none (72 dpi).
constexpr uint32_t kDefaultDotsPerMeter = 2835;

// Little-endian reads; the caller checks beforehand that the bytes lie inside the buffer.
uint16_t get16(const uint8_t *p)
{
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t get32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void put16(QByteArray &out, uint16_t v)
{
    out.append(char(v & 0xff));
    out.append(char(v >> 8));
}

void put32(QByteArray &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

// FreeImage's write callback: it reports every item written only when all size × count bytes went
// out, and 0 otherwise, so FreeImage sees any short write as a failure.
unsigned DLL_CALLCONV writeToDevice(void *buffer, unsigned size, unsigned count, fi_handle handle)
{
    auto *device = static_cast<QIODevice *>(handle);
    const qint64 total = qint64(size) * count;
    return device->write(static_cast<const char *>(buffer), total) == total ? count : 0;
}

// save only writes, so the read callback reports that no item was read.
unsigned DLL_CALLCONV readNothing(void *, unsigned, unsigned, fi_handle)
{
    return 0;
}

// Turns fseek-style origins into the absolute position QIODevice::seek takes (SEEK_SET uses the
// offset as it is), and returns 0 or -1 as fseek does.
int DLL_CALLCONV seekDevice(fi_handle handle, long offset, int origin)
{
    auto *device = static_cast<QIODevice *>(handle);
    qint64 to = offset;
    if (origin == SEEK_CUR)
        to += device->pos();
    else if (origin == SEEK_END)
        to += device->size();
    return device->seek(to) ? 0 : -1;
}

long DLL_CALLCONV tellDevice(fi_handle handle)
{
    return long(static_cast<QIODevice *>(handle)->pos());
}

} // namespace

// The checks before any field is read: the first 18 bytes must be present, which covers the pixel
// offset at 10 and the header size at 14.
QByteArray toInfoHeaderForm(const uint8_t *data, size_t size)
{
    if (!data || size < kFileHeaderSize + 4 || data[0] != 'B' || data[1] != 'M')
        return {};

    const uint32_t pixelOffset = get32(data + 10);
    const uint32_t headerSize = get32(data + 14);
    // Only these header sizes are accepted; any other size returns empty.
    switch (headerSize) {
    case 12: // OS/2 1.x, also written by Windows
    case 40: // Windows 3.x
    case 52: // undocumented V2, V3
    case 56:
    case 64: // OS/2 2.x
    case 108: // V4: ImageMagick and most editors by default
    case 124: // V5
        break;
    default:
        return {};
    }
    // The whole info header must lie in the buffer, which makes every field read below fall within
    // it.
    if (size < kFileHeaderSize + headerSize)
        return {};

    const uint8_t *info = data + kFileHeaderSize;
    int64_t width = 0;
    int64_t height = 0;
    unsigned planes = 0;
    unsigned bitCount = 0;
    uint32_t compression = 0;
    uint32_t dotsPerMeterX = kDefaultDotsPerMeter;
    uint32_t dotsPerMeterY = kDefaultDotsPerMeter;
    // Two entries unless the header names a smaller count that is not zero; the 12-byte header has
    // no such field and keeps 2.
    uint32_t entries = kMonochromeEntries;
    size_t entrySize = 4;
    // OS/2 1.x stores width and height as unsigned 16-bit values and has no compression or
    // resolution fields, and its palette entries are 3-byte triples.
    if (headerSize == 12) {
        width = get16(info + 4);
        height = get16(info + 6);
        planes = get16(info + 8);
        bitCount = get16(info + 10);
        entrySize = 3;
    } else {
        // The first 40 bytes of every longer header have the Windows 3.x layout.
        width = int32_t(get32(info + 4));
        // Cast through int32_t so that a negative (top-down) height keeps its sign in the 64-bit
        // variable.
        height = int32_t(get32(info + 8));
        planes = get16(info + 12);
        bitCount = get16(info + 14);
        compression = get32(info + 16);
        dotsPerMeterX = get32(info + 24);
        dotsPerMeterY = get32(info + 28);
        const uint32_t used = get32(info + 32);
        // FreeImage reads that many entries and ignores the count when it is out of range.
        if (used != 0 && used < kMonochromeEntries)
            entries = used;
    }
    // Only uncompressed, single-plane, 1-bit pictures get through.
    if (planes != 1 || bitCount != 1 || compression != 0)
        return {};
    // A negative height means rows stored top-down.
    const int64_t rows = height < 0 ? -height : height;
    // rows > INT_MAX catches a height of -2147483648, whose magnitude 2147483648 does not fit an
    // int.
    if (width < 1 || rows < 1 || rows > INT_MAX)
        return {};

    // Rows are padded to whole 32-bit words. For example, width 100 gives (100 + 31) / 32 = 4
    // words, which is 16 bytes a row.
    const uint64_t stride = uint64_t((width + 31) / 32) * 4;
    // Done in 64 bits: the stride is at most about 2^28 and rows at most 2^31, so the product
    // cannot wrap.
    const uint64_t pixelBytes = stride * uint64_t(rows);
    const uint64_t paletteEnd = kFileHeaderSize + headerSize + uint64_t(entries) * entrySize;
    // The pixels must fit the size limit, the palette must end inside the data, and the pixels
    // must start after the palette and end inside the data. Because pixelOffset > size is tested
    // first, size - pixelOffset cannot underflow.
    if (pixelBytes > uint64_t(kMaxFileSize) || paletteEnd > size || pixelOffset < paletteEnd
        || pixelOffset > size || pixelBytes > size - pixelOffset)
        return {};

    // The new layout is 14 + 40 + 4 bytes per entry; with 2 entries the pixels start at 62.
    const uint32_t outPixelOffset = uint32_t(kFileHeaderSize + kInfoHeaderSize + entries * 4);
    QByteArray out;
    // The int cast holds because pixelBytes was capped at kMaxFileSize above.
    out.reserve(int(outPixelOffset + pixelBytes));
    out.append("BM", 2);
    put32(out, uint32_t(outPixelOffset + pixelBytes));
    put32(out, 0);
    put32(out, outPixelOffset);

    put32(out, kInfoHeaderSize);
    put32(out, uint32_t(width));
    // The original signed height is written back, so top-down files stay top-down.
    put32(out, uint32_t(int32_t(height)));
    put16(out, 1);
    put16(out, 1);
    put32(out, 0); // no compression
    put32(out, uint32_t(pixelBytes));
    put32(out, dotsPerMeterX);
    put32(out, dotsPerMeterY);
    // The colour count is the number of entries kept, and the count of important colours is 0.
    put32(out, entries);
    put32(out, 0);

    // The palette sits directly after the original info header, whatever its size.
    const uint8_t *palette = data + kFileHeaderSize + headerSize;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t *entry = palette + i * entrySize;
        out.append(reinterpret_cast<const char *>(entry), 3);
        // Four-byte entries keep their fourth byte; OS/2 triples get a zero byte.
        out.append(entrySize == 4 ? char(entry[3]) : '\0');
    }
    // Only the pixel rows are copied, so any gap before pixelOffset and any bytes after the rows
    // are dropped.
    out.append(reinterpret_cast<const char *>(data + pixelOffset), int(pixelBytes));
    return out;
}

FIBITMAP *loadMonochrome(const uint8_t *data, size_t size)
{
    QByteArray plain = toInfoHeaderForm(data, size);
    if (plain.isEmpty())
        return nullptr;
    // A FreeImage memory stream over `plain`; it is closed before `plain` goes out of scope.
    FIMEMORY *memory =
        FreeImage_OpenMemory(reinterpret_cast<BYTE *>(plain.data()), DWORD(plain.size()));
    if (!memory)
        return nullptr;
    // The format is set to BMP, so FreeImage does not guess it from the bytes.
    FIBITMAP *bitmap = FreeImage_LoadFromMemory(FIF_BMP, memory, BMP_DEFAULT);
    FreeImage_CloseMemory(memory);
    return bitmap;
}

FIBITMAP *loadMonochromeFile(const QString &path, bool *unreadable)
{
    bool cannotRead = false;
    // A local fallback lets the code below write *unreadable without null checks.
    if (!unreadable)
        unreadable = &cannotRead;
    *unreadable = false;

    // Only regular files: reading a pipe or a device could block or never end.
    const QFileInfo info(path);
    if (!info.exists()) {
        *unreadable = true; // gone, or a link to nothing
        return nullptr;
    }
    // An existing non-regular file returns null with unreadable left false.
    if (!info.isFile())
        return nullptr;
    // Without waiting, in case a pipe took the file's place since the look above.
    bool notRegular = false;
    const int fd = regularfile::open(QFile::encodeName(path), 0, AT_FDCWD, &notRegular);
    QFile file;
    // When QFile cannot adopt the descriptor, it is closed here. A non-regular file found at open
    // time leaves unreadable false, and any other open failure sets it.
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        *unreadable = !notRegular;
        return nullptr;
    }
    // Reading one byte past the limit tells a file of exactly kMaxFileSize bytes apart from a
    // larger one.
    const QByteArray bytes = file.read(kMaxFileSize + 1);
    if (file.error() != QFileDevice::NoError) {
        *unreadable = true;
        return nullptr;
    }
    // A file that is too large is refused but counts as readable.
    if (bytes.size() > kMaxFileSize)
        return nullptr;
    return loadMonochrome(reinterpret_cast<const uint8_t *>(bytes.constData()),
                          size_t(bytes.size()));
}

// The callbacks make FreeImage write, seek and tell through the device's own position, so the
// bitmap goes where the device currently stands.
bool save(FIBITMAP *bitmap, QIODevice *device)
{
    FreeImageIO io;
    io.read_proc = readNothing;
    io.write_proc = writeToDevice;
    io.seek_proc = seekDevice;
    io.tell_proc = tellDevice;
    return FreeImage_SaveToHandle(FIF_BMP, bitmap, &io, static_cast<fi_handle>(device),
                                  BMP_DEFAULT);
}

} // namespace bmpfile
