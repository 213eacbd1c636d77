// SPDX-License-Identifier: LGPL-3.0-or-later
// S-record text for tests, benchmarks and fuzz seeds: single records and whole files.
#pragma once

#include <QByteArray>

namespace srectext {

inline int addressBytes(char type)
{
    switch (type) {
    case '2':
    case '6':
    case '8':
        return 3;
    case '3':
    case '7':
        return 4;
    default:
        return 2;
    }
}

// One record without its line end; the count and checksum are computed.
inline QByteArray record(char type, quint32 address, const QByteArray &data = QByteArray())
{
    const int addressLength = addressBytes(type);
    QByteArray bytes;
    bytes.append(char(addressLength + data.size() + 1));
    for (int i = addressLength - 1; i >= 0; --i)
        bytes.append(char((address >> (8 * i)) & 0xFF));
    bytes.append(data);
    unsigned sum = 0;
    for (char b : bytes)
        sum += static_cast<unsigned char>(b);
    bytes.append(char(0xFF - (sum & 0xFF)));
    return QByteArray("S") + type + bytes.toHex().toUpper();
}

inline char endType(char dataType)
{
    return dataType == '1' ? '9' : dataType == '2' ? '8' : '7';
}

// A whole file: an S0 header, the image as data records of dataType from address 0,
// an S5 (or S6) count and the end record, each line ended by lineEnd.
inline QByteArray file(const QByteArray &image, char dataType = '3', int perRecord = 32,
                       const QByteArray &lineEnd = "\n")
{
    QByteArray text = record('0', 0, "firmware") + lineEnd;
    text.reserve(image.size() * 2 + image.size() / perRecord * (14 + lineEnd.size()) + 100);
    int records = 0;
    for (int offset = 0; offset < image.size(); offset += perRecord, ++records)
        text += record(dataType, quint32(offset), image.mid(offset, perRecord)) + lineEnd;
    text += (records > 0xFFFF ? record('6', quint32(records)) : record('5', quint32(records)))
        + lineEnd;
    text += record(endType(dataType), 0) + lineEnd;
    return text;
}

} // namespace srectext
