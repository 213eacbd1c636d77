// SPDX-License-Identifier: LGPL-3.0-or-later
// The account's record of firmware uploads: one JSON object per line, a start before the
// first piece and an end after the last, so that an upload cut short (power lost, killed,
// crashed) is known at the next start.
#pragma once

#include "uploadengine.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QVector>

namespace uploadhistory {

struct Printer
{
    QString name;
    int bus = 0;
    QString ports; // port path, "1.4"
    QString serial;
};

// What one upload sends where.
struct Subject
{
    Printer printer;
    QString filePath;
    qint64 fileSize = 0;
    QString sha256; // of the file, hexadecimal
    QString mode; // "normal" or "root"
    qint64 pieces = 0;
    qint64 bytes = 0; // what goes to the printer, header included
    QString node; // the printer's device node, whose lock an upload holds; empty if unknown
};

struct Record
{
    enum State { Running, Ended, Interrupted };

    QString id;
    QDateTime time;
    Subject subject;
    qint64 pid = 0;
    QString bootId;
    qint64 processStart = 0;
    // How far it got: the end's figures, or those last noted while it ran.
    qint64 piecesSent = 0;
    qint64 bytesSent = 0;
    bool ended = false;
    uploadengine::Result result = uploadengine::Result::Sent;
    qint64 piece = 0; // piece that ended it, 0 when sent
    bool reported = false;
};

// Past this size the file is moved aside (one older file is kept) before the next start.
constexpr qint64 kRotateBytes = 1024 * 1024;

// $XDG_STATE_HOME/cardtool/uploads.jsonl, by default under ~/.local/state.
QString defaultPath();

// The records of one upload as it goes. Nothing here ever stops the upload: a history that
// cannot be written only leaves `error()` set.
class Writer
{
public:
    explicit Writer(const QString &path = defaultPath());
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // The start, on disk before this returns.
    bool start(const Subject &subject);
    // Cheap enough for every piece: rewrites two figures of the start in place.
    void progress(qint64 piecesSent, qint64 bytesSent);
    bool finish(const uploadengine::Outcome &outcome);

    QString error() const { return m_error; }

private:
    QString m_path;
    QString m_id;
    QString m_error;
    int m_appendFd = -1;
    int m_patchFd = -1;
    qint64 m_patchOffset = -1;
};

// Every upload in the history (the older file included), newest first.
QVector<Record> read(const QString &path = defaultPath());

// Whether the upload of a record without an end may still be going on.
bool stillWriting(const Record &record);

// Whether some process holds a flock on the file at `path`.
bool lockHeld(const QString &path);

Record::State stateOf(const Record &record);

// Interrupted uploads not yet reported, newest first.
QVector<Record> unreported(const QVector<Record> &records);

// The newest record of the printer, or null.
const Record *lastOf(const QVector<Record> &records, const Printer &printer);

bool markReported(const QString &id, const QString &path = defaultPath());

// "sent", "failed", "stalled", "gone", "interrupted" or "running".
QString outcomeName(const Record &record);

// Whether the record's printer has this name, port ("1-1.4") or serial; empty ones match any.
bool matches(const Record &record, const QString &name, const QString &port, const QString &serial);

// A record as `cardtool-cli history` shows it: an object, or one line of text.
QJsonObject toJson(const Record &record);
QString toLine(const Record &record);

// The warning about an interrupted upload: the window's, and the one for scripts.
QString interruptedText(const QVector<Record> &records);
QString interruptedTextForScripts(const Record &record);

} // namespace uploadhistory
