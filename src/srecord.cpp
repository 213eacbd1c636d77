// SPDX-License-Identifier: LGPL-3.0-or-later
// Motorola S-record checking: one pass over the text, each byte looked at once.
#include "srecord.h"

#include <array>

namespace srecord {

namespace {

constexpr unsigned char kCtrlZ = 0x1A;

// Editors put a byte-order mark in front of UTF-8 text, and leave lines of blanks about;
// before the first record they are no part of the records. The start of the first line
// that holds more than blanks, with the number of lines passed over.
const unsigned char *firstContentLine(const unsigned char *p, const unsigned char *end,
                                      qint64 *line)
{
    if (end - p >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        p += 3;
    const unsigned char *lineStart = p;
    for (; p < end; ++p) {
        if (*p == '\n') {
            ++*line;
            lineStart = p + 1;
        } else if (*p != ' ' && *p != '\t' && *p != '\r') {
            break;
        }
    }
    return lineStart;
}

constexpr std::array<signed char, 256> makeHexTable()
{
    std::array<signed char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        if (c >= '0' && c <= '9')
            table[c] = static_cast<signed char>(c - '0');
        else if (c >= 'A' && c <= 'F')
            table[c] = static_cast<signed char>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            table[c] = static_cast<signed char>(c - 'a' + 10);
        else
            table[c] = -1;
    }
    return table;
}

constexpr std::array<signed char, 256> kHex = makeHexTable();

// Bytes of the address field by record type; 0 for no valid type.
int addressLength(unsigned char type)
{
    switch (type) {
    case '0':
    case '1':
    case '5':
    case '9':
        return 2;
    case '2':
    case '6':
    case '8':
        return 3;
    case '3':
    case '7':
        return 4;
    default:
        return 0;
    }
}

// Problems that make a line no well-formed record at all, as opposed to a wrong value in one.
bool isMalformed(Problem problem)
{
    switch (problem) {
    case Problem::NotARecord:
    case Problem::UnknownType:
    case Problem::BadCharacter:
    case Problem::OddDigits:
    case Problem::CountMismatch:
    case Problem::WrongLength:
        return true;
    default:
        return false;
    }
}

Verdict damagedAt(qint64 line, Problem problem)
{
    Verdict verdict;
    verdict.kind = Verdict::Damaged;
    verdict.line = line;
    verdict.problem = problem;
    return verdict;
}

} // namespace

QString Verdict::reason() const
{
    switch (problem) {
    case Problem::None:
        break;
    case Problem::NotARecord:
        return QStringLiteral("不是S记录");
    case Problem::UnknownType:
        return QStringLiteral("未知记录类型");
    case Problem::BadCharacter:
        return QStringLiteral("含有非法字符");
    case Problem::OddDigits:
        return QStringLiteral("十六进制位数不成对");
    case Problem::CountMismatch:
        return QStringLiteral("字节数与行长度不符");
    case Problem::WrongLength:
        return QStringLiteral("记录长度与类型不符");
    case Problem::BadChecksum:
        return QStringLiteral("校验和错误");
    case Problem::RecordCountMismatch:
        return QStringLiteral("数据记录数不符");
    case Problem::MissingEnd:
        return QStringLiteral("缺少结束记录");
    case Problem::TextAfterEnd:
        return QStringLiteral("结束记录后有多余内容");
    }
    return QString();
}

bool hasSRecordName(const QString &fileName)
{
    for (const char *suffix : {".mot", ".srec", ".s19", ".s28", ".s37"}) {
        if (fileName.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

Verdict check(const QString &fileName, const char *data, qint64 size)
{
    const bool byName = hasSRecordName(fileName);
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    const unsigned char *end = p + (size > 0 ? size : 0);
    // Old tools end a text file with Ctrl-Z.
    while (end > p && end[-1] == kCtrlZ)
        --end;

    qint64 line = 1;
    qint64 dataRecords = 0;
    bool seenRecord = false;
    // A file that ends with a count record that matches is whole: srec_cat writes no end
    // record when the image has no start address.
    bool lastWasCount = false;
    p = firstContentLine(p, end, &line);
    // Until its first record proves otherwise, a file that is not named as S-record text
    // is any file, and goes as it is.
    const auto refuse = [&](Problem problem) {
        if (!byName && !seenRecord && isMalformed(problem))
            return Verdict{Verdict::NotSRecord, 0, Problem::None};
        return damagedAt(line, problem);
    };

    while (p < end) {
        if (*p == '\n') {
            ++p;
            ++line;
            continue;
        }
        if (*p == '\r' && p + 1 < end && p[1] == '\n') {
            p += 2;
            ++line;
            continue;
        }
        if (*p != 'S')
            return refuse(Problem::NotARecord);
        const unsigned char type = p + 1 < end ? p[1] : 0;
        const int addressBytes = addressLength(type);
        if (addressBytes == 0)
            return refuse(Problem::UnknownType);
        if (!byName && !seenRecord && type > '3')
            return Verdict{Verdict::NotSRecord, 0, Problem::None};

        // Count, address, data and checksum as hex pairs, up to the line end.
        const unsigned char *q = p + 2;
        int bytes = 0;
        unsigned count = 0;
        unsigned sum = 0;
        quint32 address = 0;
        while (q < end) {
            const int high = kHex[*q];
            if (high < 0)
                break;
            if (q + 1 == end)
                return refuse(Problem::OddDigits);
            const int low = kHex[q[1]];
            if (low < 0)
                return refuse(q[1] == '\n' || q[1] == '\r' ? Problem::OddDigits
                                                           : Problem::BadCharacter);
            const unsigned byte = unsigned(high << 4 | low);
            if (bytes == 0)
                count = byte;
            else if (bytes <= addressBytes)
                address = address << 8 | byte;
            sum += byte;
            q += 2;
            // The count byte cannot describe more than 255 bytes behind it.
            if (++bytes > 256)
                return refuse(Problem::CountMismatch);
        }
        if (q < end) {
            if (*q == '\n')
                ++q;
            else if (*q == '\r' && q + 1 < end && q[1] == '\n')
                q += 2;
            else
                return refuse(Problem::BadCharacter);
        }
        if (bytes == 0)
            return refuse(Problem::WrongLength);
        if (count != unsigned(bytes - 1))
            return refuse(Problem::CountMismatch);
        const bool hasData = type <= '3';
        if (int(count) < addressBytes + 1 || (!hasData && int(count) != addressBytes + 1))
            return refuse(Problem::WrongLength);
        if ((sum & 0xFF) != 0xFF)
            return damagedAt(line, Problem::BadChecksum);
        seenRecord = true;

        lastWasCount = type == '5' || type == '6';
        if (type >= '1' && type <= '3') {
            ++dataRecords;
        } else if (lastWasCount) {
            if (address != dataRecords)
                return damagedAt(line, Problem::RecordCountMismatch);
        } else if (type >= '7') {
            // The end record: only blank lines may follow.
            for (++line; q < end; ++q) {
                if (*q == '\n')
                    ++line;
                else if (*q != '\r' && *q != kCtrlZ)
                    return damagedAt(line, Problem::TextAfterEnd);
            }
            return Verdict{Verdict::Ok, 0, Problem::None};
        }
        p = q;
        ++line;
    }
    if (!byName && !seenRecord)
        return Verdict{Verdict::NotSRecord, 0, Problem::None};
    if (lastWasCount)
        return Verdict{Verdict::Ok, 0, Problem::None};
    return damagedAt(line, Problem::MissingEnd);
}

} // namespace srecord
