// SPDX-License-Identifier: LGPL-3.0-or-later
#include "uploadhistory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace uploadhistory {

namespace {

// Reading stops this far from a file's end, whatever was written into it.
constexpr qint64 kReadLimit = 4 * kRotateBytes;
// Wide enough for any qint64, so that the figures are rewritten in place.
constexpr int kFigureWidth = 20;

// Names the rotated file: start() renames the current file to this, replacing any earlier one, so
// at most two files exist; read() goes through this one first.
QString olderPath(const QString &path)
{
    return path + QStringLiteral(".1");
}

// Must run straight after the failing system call, before anything else can change errno.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Yields an empty string when the file cannot be read.
QString bootId()
{
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.readAll().trimmed());
}

// When the process started, in clock ticks since boot: a pid used again later has another.
qint64 processStart(qint64 pid)
{
    // The same /proc stat line is read for the current process in start() and for a recorded pid
    // in stillWriting(); 0 means unreadable, and stillWriting() treats that as not running.
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = file.readAll();
    // The command name may hold blanks and parentheses; the fields follow the last ')'.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // Skipping ") " makes the process state field 0, so index 19 is the stat line's 22nd field,
    // the start time; for "42 (a) b) S 1 ..." the split begins at "S".
    return fields.size() > 19 ? fields.at(19).toLongLong() : 0;
}

// Pads on the left to a fixed width, so 0 becomes nineteen blanks then "0" and every value fills
// the same 20 bytes; JSON allows blanks before a number, so the line still parses.
QByteArray figure(qint64 value)
{
    return QByteArray::number(value).rightJustified(kFigureWidth, ' ');
}

// Loops over partial writes and retries EINTR; a zero-byte write or any other error gives false.
bool writeAll(int fd, const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The reverse of uploadengine::resultName(); "failed", a missing field or any unknown word gives
// Failed.
uploadengine::Result resultOf(const QString &name)
{
    if (name == QLatin1String("sent"))
        return uploadengine::Result::Sent;
    if (name == QLatin1String("stalled"))
        return uploadengine::Result::Stalled;
    if (name == QLatin1String("gone"))
        return uploadengine::Result::Gone;
    return uploadengine::Result::Failed;
}

// Takes the object by value, so the caller's copy keeps none of these keys; compact output has no
// trailing newline and ends in '}', which start() relies on.
QByteArray lineOf(QJsonObject object, const QString &id, const QString &event)
{
    object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("event"), event);
    object.insert(QStringLiteral("time"),
                  QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The lines of the last kReadLimit bytes of a file; a line cut by that limit is dropped.
QList<QByteArray> linesOf(const QString &path)
{
    // A missing file, such as no rotated one yet, gives no lines; a trailing newline leaves a last
    // empty element, which read() skips since it has no id.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const bool cut = file.size() > kReadLimit;
    if (cut)
        file.seek(file.size() - kReadLimit);
    // After a seek, the first line usually begins mid-line, so it is dropped below.
    QList<QByteArray> lines = file.read(kReadLimit).split('\n');
    if (cut && !lines.isEmpty())
        lines.removeFirst();
    return lines;
}

QString serialText(const QString &serial, const QString &none)
{
    return serial.isEmpty() ? none : serial;
}

// Builds the "bus-ports" form that matches() compares against, e.g. bus 3 and ports "1.2" give
// "3-1.2".
QString portOf(const Printer &printer)
{
    return QStringLiteral("%1-%2").arg(printer.bus).arg(printer.ports);
}

} // namespace

// Empty or relative XDG_STATE_HOME falls back to ~/.local/state.
QString defaultPath()
{
    QString state = QFile::decodeName(qgetenv("XDG_STATE_HOME"));
    // Relative paths are to be ignored, as for the other XDG base directories.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/cardtool/uploads.jsonl");
}

// Opens nothing; the file is touched only by start().
Writer::Writer(const QString &path)
    : m_path(path)
{
}

// Closes whatever start() opened and finish() did not close; no end line is written, so read()
// later finds the upload without an end, and stateOf() judges it Running or Interrupted.
Writer::~Writer()
{
    if (m_appendFd >= 0)
        ::close(m_appendFd);
    if (m_patchFd >= 0)
        ::close(m_patchFd);
}

// Must be called before progress() and finish(); on false, m_error says why.
bool Writer::start(const Subject &subject)
{
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath())) {
        m_error =
            QStringLiteral("cannot make the directory %1").arg(QFileInfo(m_path).absolutePath());
        return false;
    }
    // A missing file has size 0 and is not rotated; a failed rename is ignored, and the line then
    // goes onto the large file.
    if (QFileInfo(m_path).size() >= kRotateBytes) {
        ::rename(QFile::encodeName(m_path).constData(),
                 QFile::encodeName(olderPath(m_path)).constData());
    }
    // O_APPEND puts each write at the current end even while another process appends too; a new
    // file is readable only by its owner.
    m_appendFd = ::open(QFile::encodeName(m_path).constData(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (m_appendFd < 0) {
        m_error = QStringLiteral("%1: %2").arg(m_path, systemError());
        return false;
    }

    // This random id ties the start, end and "reported" lines of one upload together in read().
    m_id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QJsonObject printer;
    printer.insert(QStringLiteral("name"), subject.printer.name);
    printer.insert(QStringLiteral("bus"), subject.printer.bus);
    printer.insert(QStringLiteral("ports"), subject.printer.ports);
    printer.insert(QStringLiteral("serial"), subject.printer.serial);
    QJsonObject file;
    file.insert(QStringLiteral("path"), subject.filePath);
    file.insert(QStringLiteral("size"), subject.fileSize);
    file.insert(QStringLiteral("sha256"), subject.sha256);
    QJsonObject start;
    start.insert(QStringLiteral("node"), subject.node);
    start.insert(QStringLiteral("printer"), printer);
    start.insert(QStringLiteral("file"), file);
    start.insert(QStringLiteral("mode"), subject.mode);
    start.insert(QStringLiteral("pieces"), subject.pieces);
    start.insert(QStringLiteral("bytes"), subject.bytes);
    // The pid, boot id and process start let stillWriting() tell later whether the writing process
    // is still the one that runs.
    start.insert(QStringLiteral("pid"), qint64(::getpid()));
    start.insert(QStringLiteral("bootId"), bootId());
    start.insert(QStringLiteral("processStart"), processStart(::getpid()));
    QByteArray line = lineOf(start, m_id, QStringLiteral("start"));
    // The figures must sit at a fixed offset for progress(): with 300 bytes left after the chop
    // and the 19-byte taken prefix, they begin at byte 319 of the line and span 49 bytes, two
    // 20-byte figures around ",\"bytes\":".
    line.chop(1); // the closing brace: the figures of progress go last, at a known place
    const QByteArray taken = ",\"taken\":{\"pieces\":";
    const qint64 figuresAt = line.size() + taken.size();
    line += taken + figure(0) + ",\"bytes\":" + figure(0) + "}}\n";

    // Synced so that the start line survives a power cut that follows it; on failure the
    // descriptor is closed so finish() returns false.
    if (!writeAll(m_appendFd, line) || ::fsync(m_appendFd) != 0) {
        m_error = QStringLiteral("%1: %2").arg(m_path, systemError());
        ::close(m_appendFd);
        m_appendFd = -1;
        return false;
    }
    // O_APPEND leaves the offset at the end of what this write added, whatever others append.
    const off_t end = ::lseek(m_appendFd, 0, SEEK_CUR);
    // pwrite() appends on an O_APPEND descriptor: the figures need one of their own.
    m_patchFd = ::open(QByteArray("/proc/self/fd/" + QByteArray::number(m_appendFd)).constData(),
                       O_WRONLY | O_CLOEXEC);
    // The line's start is its end minus its length; only when both the offset and the second
    // descriptor are good is a patch offset set, and the upload is still logged without one.
    if (end >= line.size() && m_patchFd >= 0)
        m_patchOffset = end - line.size() + figuresAt;
    return true;
}

// Does nothing unless start() set a patch offset; rewrites both figures in place inside the start
// line.
void Writer::progress(qint64 piecesSent, qint64 bytesSent)
{
    if (m_patchFd < 0 || m_patchOffset < 0)
        return;
    const QByteArray figures = figure(piecesSent) + ",\"bytes\":" + figure(bytesSent);
    // Not synced: it outlives a killed process, and a lost figure after a power cut only
    // understates how far the upload got.
    if (::pwrite(m_patchFd, figures.constData(), size_t(figures.size()), m_patchOffset)
        != figures.size())
        m_patchOffset = -1;
}

// Returns false without writing when start() failed or finish() already ran, since the append
// descriptor is then closed.
bool Writer::finish(const uploadengine::Outcome &outcome)
{
    if (m_appendFd < 0)
        return false;
    // Leaves the final figures in the start line too, for a reader whose range lacks the end line.
    progress(outcome.piecesSent, outcome.bytesSent);
    QJsonObject end;
    end.insert(QStringLiteral("result"), uploadengine::resultName(outcome.result));
    end.insert(QStringLiteral("piece"), outcome.piece);
    end.insert(QStringLiteral("piecesSent"), outcome.piecesSent);
    end.insert(QStringLiteral("bytesSent"), outcome.bytesSent);
    const bool written = writeAll(m_appendFd, lineOf(end, m_id, QStringLiteral("end")) + '\n')
        && ::fsync(m_appendFd) == 0;
    if (!written)
        m_error = QStringLiteral("%1: %2").arg(m_path, systemError());
    ::close(m_appendFd);
    m_appendFd = -1;
    if (m_patchFd >= 0)
        ::close(m_patchFd);
    m_patchFd = -1;
    return written;
}

// Reads the rotated file first so lines come in write order, and returns the records newest first.
QVector<Record> read(const QString &path)
{
    QVector<Record> records;
    QHash<QString, int> byId;
    for (const QString &file : {olderPath(path), path}) {
        for (const QByteArray &line : linesOf(file)) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            const QString id = object.value(QStringLiteral("id")).toString();
            const QString event = object.value(QStringLiteral("event")).toString();
            // A torn or non-JSON line parses to an empty object and so has no id.
            if (id.isEmpty())
                continue; // torn or foreign
            if (event == QLatin1String("start")) {
                Record record;
                record.id = id;
                record.time = QDateTime::fromString(object.value(QStringLiteral("time")).toString(),
                                                    Qt::ISODateWithMs);
                const QJsonObject printer = object.value(QStringLiteral("printer")).toObject();
                record.subject.printer.name = printer.value(QStringLiteral("name")).toString();
                record.subject.printer.bus = printer.value(QStringLiteral("bus")).toInt();
                record.subject.printer.ports = printer.value(QStringLiteral("ports")).toString();
                record.subject.printer.serial = printer.value(QStringLiteral("serial")).toString();
                const QJsonObject file = object.value(QStringLiteral("file")).toObject();
                record.subject.filePath = file.value(QStringLiteral("path")).toString();
                record.subject.fileSize =
                    file.value(QStringLiteral("size")).toVariant().toLongLong();
                record.subject.sha256 = file.value(QStringLiteral("sha256")).toString();
                record.subject.mode = object.value(QStringLiteral("mode")).toString();
                record.subject.pieces =
                    object.value(QStringLiteral("pieces")).toVariant().toLongLong();
                record.subject.bytes =
                    object.value(QStringLiteral("bytes")).toVariant().toLongLong();
                record.pid = object.value(QStringLiteral("pid")).toVariant().toLongLong();
                record.bootId = object.value(QStringLiteral("bootId")).toString();
                record.processStart =
                    object.value(QStringLiteral("processStart")).toVariant().toLongLong();
                // These figures hold the latest progress() values; an end line overwrites them
                // below.
                const QJsonObject taken = object.value(QStringLiteral("taken")).toObject();
                record.piecesSent = taken.value(QStringLiteral("pieces")).toVariant().toLongLong();
                record.bytesSent = taken.value(QStringLiteral("bytes")).toVariant().toLongLong();
                // A repeated id points the map at the newer record; later end or reported lines
                // then update only that one.
                byId.insert(id, records.size());
                records.append(record);
                continue;
            }
            const auto found = byId.constFind(id);
            // An end or reported line whose start lies outside the read range is dropped.
            if (found == byId.constEnd())
                continue; // its start went with a rotated file
            Record &record = records[found.value()];
            if (event == QLatin1String("end")) {
                record.ended = true;
                record.result = resultOf(object.value(QStringLiteral("result")).toString());
                record.piece = object.value(QStringLiteral("piece")).toVariant().toLongLong();
                record.piecesSent =
                    object.value(QStringLiteral("piecesSent")).toVariant().toLongLong();
                record.bytesSent =
                    object.value(QStringLiteral("bytesSent")).toVariant().toLongLong();
            } else if (event == QLatin1String("reported")) {
                record.reported = true;
            }
        }
    }
    std::reverse(records.begin(), records.end());
    return records;
}

// False when the record's boot id differs from this boot, when no start time was recorded, or when
// the pid now belongs to a process that started at another time.
bool stillWriting(const Record &record)
{
    // The process that wrote the start, if it still runs: the same boot, and the same
    // process rather than a later one under the same pid.
    if (record.bootId != bootId() || record.processStart == 0
        || processStart(record.pid) != record.processStart)
        return false;
    // An upload holds its printer's lock from before the start to after the end; a process
    // that runs without it has left that upload behind.
    return record.subject.node.isEmpty() || lockHeld(record.subject.node);
}

// Looks for a held flock() on the file at `path` in /proc/locks; false when the path cannot be
// stat'ed or the table cannot be read.
bool lockHeld(const QString &path)
{
    struct stat node;
    if (::stat(QFile::encodeName(path).constData(), &node) != 0)
        return false;
    // Read from the kernel's table rather than tried: a lock taken to try it would turn
    // away an upload starting at that moment.
    const QByteArray id = QByteArray::number(major(node.st_dev), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(minor(node.st_dev), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(qulonglong(node.st_ino));
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    // "1: FLOCK  ADVISORY  WRITE 4657 fe:00:10956485 0 EOF"; "->" marks a waiting request.
    for (const QByteArray &line : locks.readAll().split('\n')) {
        // On a waiting request field 1 is "->", so only held FLOCK locks match; POSIX locks on the
        // same file are not counted.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 5 && fields.at(1) == "FLOCK" && fields.at(5) == id)
            return true;
    }
    return false;
}

// An end line decides the state; without one, stillWriting() chooses between Running and
// Interrupted, which reads /proc each time.
Record::State stateOf(const Record &record)
{
    if (record.ended)
        return Record::Ended;
    return stillWriting(record) ? Record::Running : Record::Interrupted;
}

// Keeps the input order, so with read()'s output the newest interrupted upload comes first.
QVector<Record> unreported(const QVector<Record> &records)
{
    QVector<Record> found;
    for (const Record &record : records)
        if (!record.reported && stateOf(record) == Record::Interrupted)
            found.append(record);
    return found;
}

// With read()'s newest-first order, the first match is the latest upload to that printer; the
// pointer stays valid only while `records` is unchanged.
const Record *lastOf(const QVector<Record> &records, const Printer &printer)
{
    for (const Record &record : records) {
        const Printer &other = record.subject.printer;
        // Serials decide only when both sides have one; otherwise name, bus and ports must all
        // agree.
        const bool same = !printer.serial.isEmpty() && !other.serial.isEmpty()
            ? printer.serial == other.serial
            : printer.name == other.name && printer.bus == other.bus
                && printer.ports == other.ports;
        if (same)
            return &record;
    }
    return nullptr;
}

// Appends a line that read() turns into reported=true for the record with that id; it is flushed
// but not synced, and does no rotation.
bool markReported(const QString &id, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QByteArray line = lineOf(QJsonObject(), id, QStringLiteral("reported")) + '\n';
    return file.write(line) == line.size() && file.flush();
}

// For an ended record, gives the result word; otherwise "running" or "interrupted".
QString outcomeName(const Record &record)
{
    switch (stateOf(record)) {
    case Record::Ended:
        return uploadengine::resultName(record.result);
    case Record::Running:
        return QStringLiteral("running");
    case Record::Interrupted:
        break;
    }
    return QStringLiteral("interrupted");
}

// An empty filter matches every record; `port` must be in portOf()'s "bus-ports" form.
bool matches(const Record &record, const QString &name, const QString &port, const QString &serial)
{
    const Printer &printer = record.subject.printer;
    return (name.isEmpty() || printer.name == name) && (port.isEmpty() || portOf(printer) == port)
        && (serial.isEmpty() || printer.serial == serial);
}

// The outcome is worked out at call time through stateOf(), so the same record can read "running"
// now and "interrupted" later.
QJsonObject toJson(const Record &record)
{
    QJsonObject printer;
    printer.insert(QStringLiteral("name"), record.subject.printer.name);
    printer.insert(QStringLiteral("bus"), record.subject.printer.bus);
    printer.insert(QStringLiteral("ports"), record.subject.printer.ports);
    printer.insert(QStringLiteral("serial"), record.subject.printer.serial);
    QJsonObject file;
    file.insert(QStringLiteral("path"), record.subject.filePath);
    file.insert(QStringLiteral("size"), record.subject.fileSize);
    file.insert(QStringLiteral("sha256"), record.subject.sha256);
    QJsonObject object;
    object.insert(QStringLiteral("id"), record.id);
    object.insert(QStringLiteral("time"), record.time.toString(Qt::ISODateWithMs));
    object.insert(QStringLiteral("printer"), printer);
    object.insert(QStringLiteral("file"), file);
    object.insert(QStringLiteral("mode"), record.subject.mode);
    object.insert(QStringLiteral("pieces"), record.subject.pieces);
    object.insert(QStringLiteral("bytes"), record.subject.bytes);
    object.insert(QStringLiteral("outcome"), outcomeName(record));
    object.insert(QStringLiteral("piece"), record.piece);
    object.insert(QStringLiteral("piecesSent"), record.piecesSent);
    object.insert(QStringLiteral("bytesSent"), record.bytesSent);
    object.insert(QStringLiteral("pid"), record.pid);
    return object;
}

// One tab-separated line per record, with pieces sent over pieces planned and "-" for no serial.
QString toLine(const Record &record)
{
    const Printer &printer = record.subject.printer;
    return QStringLiteral("%1\t%2\t%3\tport %4\tserial %5\t%6/%7 pieces\t%8\t%9")
        .arg(record.time.toString(Qt::ISODate), outcomeName(record), printer.name, portOf(printer),
             serialText(printer.serial, QStringLiteral("-")))
        .arg(record.piecesSent)
        .arg(record.subject.pieces)
        .arg(record.subject.mode, record.subject.filePath);
}

// Builds the window's message: one block per record, blocks split by a blank line, "无" for no
// serial, then one closing request to send the firmware again.
QString interruptedText(const QVector<Record> &records)
{
    QStringList parts;
    for (const Record &record : records) {
        const Printer &printer = record.subject.printer;
        parts << QStringLiteral("上次固件升级被中断:\n打印机: %1\n端口: %2\n序列号: %3\n固件: %4\n"
                                "已发送 %5/%6 块。")
                     .arg(printer.name, portOf(printer),
                          serialText(printer.serial, QStringLiteral("无")), record.subject.filePath)
                     .arg(record.piecesSent)
                     .arg(record.subject.pieces);
    }
    return parts.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n请重新发送固件!");
}

// The same facts for one record in English, with "-" for no serial.
QString interruptedTextForScripts(const Record &record)
{
    const Printer &printer = record.subject.printer;
    return QStringLiteral("the last upload to %1 (port %2, serial %3) was interrupted: %4 had "
                          "sent %5 of %6 pieces; send the firmware again")
        .arg(printer.name, portOf(printer), serialText(printer.serial, QStringLiteral("-")),
             record.subject.filePath)
        .arg(record.piecesSent)
        .arg(record.subject.pieces);
}

} // namespace uploadhistory
