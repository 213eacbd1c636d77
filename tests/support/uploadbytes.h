// SPDX-License-Identifier: LGPL-3.0-or-later
// What a printer must receive for a firmware upload: in normal mode the upgrade header and
// then the file, in pieces of 4096 bytes, each piece claimed, sent and released on its own.
// Shared by the tests and the upload benchmark.
#pragma once

#include "testfiles.h"
#include "virtualprinter.h"

#include <QByteArray>
#include <QStringList>
#include <QVector>

namespace uploadbytes {

constexpr int kPieceSize = 4096;
constexpr int kHeaderSize = 24;

// 1C 77 46 00, a four-byte length field, "FWUP", twelve zero bytes.
inline QByteArray headerWithLengthField(const QByteArray &lengthField)
{
    return QByteArray("\x1C\x77\x46\x00", 4) + lengthField + QByteArray("FWUP")
        + QByteArray(12, '\0');
}

// The header for a file of `fileSize` bytes: the length field holds what follows it ("FWUP",
// twelve zero bytes and the file), little-endian.
inline QByteArray header(qint64 fileSize)
{
    const quint32 total = quint32(fileSize + 16);
    QByteArray field(4, '\0');
    for (int i = 0; i < 4; ++i)
        field[i] = char((total >> (8 * i)) & 0xFF);
    return headerWithLengthField(field);
}

// The whole buffer sent for `file`.
inline QByteArray expected(bool normalMode, const QByteArray &file)
{
    return normalMode ? header(file.size()) + file : file;
}

// The lengths of the pieces of `total` bytes.
inline QVector<int> pieceLengths(qint64 total)
{
    QVector<int> lengths;
    for (qint64 offset = 0; offset < total; offset += kPieceSize)
        lengths << int(qMin<qint64>(kPieceSize, total - offset));
    return lengths;
}

// Claim, one bulk transfer and release for every piece, as the virtual printer logs them.
inline QStringList trafficFor(const QVector<int> &pieces)
{
    QStringList events;
    for (int length : pieces)
        events << QStringLiteral("claim 0") << QStringLiteral("bulk 01 %1").arg(length)
               << QStringLiteral("release 0");
    return events;
}

// What a printer took, all its bulk transfers joined.
inline QByteArray received(const VirtualPrinterBus &bus, int device)
{
    QByteArray bytes;
    for (const BulkTransfer &t : bus.bulkTransfers(device))
        bytes += t.data;
    return bytes;
}

// A firmware file of `size` bytes that is no S-record: the same bytes for the same size.
inline QByteArray firmwareFile(int size)
{
    return randomBytes(size, quint32(size) + 7);
}

} // namespace uploadbytes
