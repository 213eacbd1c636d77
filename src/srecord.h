// SPDX-License-Identifier: LGPL-3.0-or-later
// Checks Motorola S-record text, so that a damaged firmware file is refused before it is sent.
#pragma once

#include <QString>

namespace srecord {

// What is wrong with the first bad line.
enum class Problem {
    None,
    NotARecord, // does not start with "S"
    UnknownType, // S4, or no type digit at all
    BadCharacter, // a character that is no hex digit and no line end
    OddDigits, // the hex digits do not make whole bytes
    CountMismatch, // the byte count disagrees with the line's length
    WrongLength, // too short for its address, or an S5-S9 record with data
    BadChecksum,
    RecordCountMismatch, // an S5/S6 record disagrees with the number of data records before it
    MissingEnd, // no S7, S8 or S9 record, and no S5/S6 count record last
    TextAfterEnd, // more than blank lines and Ctrl-Z after the end record
};

struct Verdict
{
    enum Kind {
        Ok, // intact S-record text
        NotSRecord, // not S-record text at all: sent as it is
        Damaged, // S-record text that must not be sent
    };
    Kind kind = NotSRecord;
    qint64 line = 0; // 1-based number of the first bad line when Damaged
    Problem problem = Problem::None;

    bool damaged() const { return kind == Damaged; }
    // What is wrong, for the operator.
    QString reason() const;
};

// Whether the name says the file holds S-records (.mot, .srec, .s19, .s28, .s37, any case).
bool hasSRecordName(const QString &fileName);

// Checks the size bytes at data, read from fileName, in one pass. A file named as S-record
// text must be S-record text; any other is taken as such only when its first non-blank line
// (after a UTF-8 byte-order mark, if any) is a well-formed S0-S3 record.
Verdict check(const QString &fileName, const char *data, qint64 size);

} // namespace srecord
