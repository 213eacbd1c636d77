// SPDX-License-Identifier: LGPL-3.0-or-later
// A firmware file read for upload: the refusals, the upgrade header and the pieces.
#pragma once

#include "srecord.h"

#include <QByteArray>
#include <QString>

namespace firmwarefile {

constexpr int kHeaderSize = 24;
constexpr int kPieceSize = 4096;

struct Upload
{
    enum Outcome {
        Ready,
        NotRegular, // missing, unreadable, or not a regular file: nothing was read
        TooLarge,
        ReadFailed, // a read error part-way: half a firmware must never be sent
        Damaged,
    };
    Outcome outcome = NotRegular;
    QByteArray buffer; // header (normal mode) followed by the file; empty unless Ready
    qint64 fileBytes = 0; // bytes of the file inside the buffer
    srecord::Verdict verdict; // what the S-record check found (Damaged)

    qint64 pieces() const { return (qint64(buffer.size()) + kPieceSize - 1) / kPieceSize; }
};

// Reads `path` whole for an upload, with the upgrade header in front when `withHeader`.
// `name` says by its extension whether the file holds S-records, where `path` cannot (a
// /proc/self/fd path); empty: `path` says it.
Upload read(const QString &path, bool withHeader, const QString &name = QString());

// The window's texts for the refusals that it reports.
QString tooLargeText();
QString damagedText(const srecord::Verdict &verdict);

} // namespace firmwarefile
