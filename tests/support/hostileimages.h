// SPDX-License-Identifier: LGPL-3.0-or-later
// Small files that claim huge pictures: what a careless copy may leave in a template slot.
#pragma once

#include <QByteArray>
#include <QtEndian>

#include <zlib.h>

#include <cstdint>

namespace hostileimages {

namespace detail {

inline void appendBig32(QByteArray &out, uint32_t v)
{
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}

inline void appendLittle(QByteArray &out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

inline void appendChunk(QByteArray &out, const char *type, const QByteArray &data)
{
    appendBig32(out, uint32_t(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    out.append(typed);
    appendBig32(out,
                uint32_t(crc32(0, reinterpret_cast<const Bytef *>(typed.constData()),
                               uInt(typed.size()))));
}

} // namespace detail

// A complete, valid 1-bit greyscale PNG of width x height, all black: a few hundred KiB
// for 50000 x 50000, since the rows compress to almost nothing. Empty on a zlib failure.
inline QByteArray blackPng(uint32_t width, uint32_t height)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr;
    detail::appendBig32(ihdr, width);
    detail::appendBig32(ihdr, height);
    ihdr.append(char(1)); // bit depth
    ihdr.append(char(0)); // greyscale
    ihdr.append(char(0)); // deflate
    ihdr.append(char(0)); // adaptive filtering
    ihdr.append(char(0)); // not interlaced
    detail::appendChunk(png, "IHDR", ihdr);

    // Rows streamed through deflate one at a time: the raw picture never sits in memory.
    const QByteArray row(int(1 + (width + 7) / 8), '\0'); // filter byte, then the pixels
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK)
        return {};
    QByteArray idat;
    char out[65536];
    bool ok = true;
    for (uint32_t y = 0; y <= height && ok; ++y) {
        const bool last = y == height;
        z.next_in = last ? nullptr : reinterpret_cast<Bytef *>(const_cast<char *>(row.constData()));
        z.avail_in = last ? 0 : uInt(row.size());
        do {
            z.next_out = reinterpret_cast<Bytef *>(out);
            z.avail_out = sizeof out;
            const int r = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            if (r == Z_STREAM_ERROR) {
                ok = false;
                break;
            }
            idat.append(out, int(sizeof out - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    if (!ok)
        return {};
    detail::appendChunk(png, "IDAT", idat);
    detail::appendChunk(png, "IEND", QByteArray());
    return png;
}

// A 1-bit BMP whose 40-byte header claims width x height but which holds only `dataBytes`
// bytes of pixels after its two-entry colour table.
inline QByteArray truncatedMonoBmp(uint32_t width, uint32_t height, int dataBytes = 4096)
{
    const uint32_t stride = ((width + 31) / 32) * 4;
    const uint32_t pixelOffset = 14 + 40 + 8;
    QByteArray bmp("BM", 2);
    detail::appendLittle(bmp, pixelOffset + stride * height, 4); // as the header would say
    detail::appendLittle(bmp, 0, 4);
    detail::appendLittle(bmp, pixelOffset, 4);
    detail::appendLittle(bmp, 40, 4);
    detail::appendLittle(bmp, width, 4);
    detail::appendLittle(bmp, height, 4);
    detail::appendLittle(bmp, 1, 2); // planes
    detail::appendLittle(bmp, 1, 2); // bits per pixel
    detail::appendLittle(bmp, 0, 4); // no compression
    detail::appendLittle(bmp, stride * height, 4);
    detail::appendLittle(bmp, 2835, 4);
    detail::appendLittle(bmp, 2835, 4);
    detail::appendLittle(bmp, 2, 4);
    detail::appendLittle(bmp, 0, 4);
    detail::appendLittle(bmp, 0x000000, 4);
    detail::appendLittle(bmp, 0xffffff, 4);
    bmp.append(QByteArray(dataBytes, '\x55'));
    return bmp;
}

} // namespace hostileimages
