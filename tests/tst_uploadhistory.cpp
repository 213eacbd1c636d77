// SPDX-License-Identifier: LGPL-3.0-or-later
// The upload history file: what a start and an end leave, how far an upload got while it
// ran, which uploads count as interrupted, the mark of a reported one, and rotation.
#include "uploadhistory.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using uploadengine::Outcome;
using uploadengine::Result;
using uploadhistory::Record;

// Exercises the JSONL upload history: uploadhistory::Writer writes a start line, updates it with
// progress and appends an end line, and the reading side turns what is on disk into records,
// states and texts. Each test gets a fresh temporary directory whose state/cardtool path does not
// exist yet, so the writer must create it. Interrupted uploads are made by rewriting a start
// line's pid to one of a finished process, and rotation by padding the file with lines the reader
// skips until it passes kRotateBytes.
Q_DECLARE_METATYPE(uploadengine::Outcome)

namespace {

// Fixture upload: bus 1 and port path 3.1, shown as 1-3.1 in the interrupted text, a serial
// defaulting to SN-A, a non-ASCII folder in the path, a 64-character hash, and 7 pieces of 25024
// bytes, which is the 25000-byte file plus a 24-byte header.
uploadhistory::Subject subject(const QString &serial = QStringLiteral("SN-A"))
{
    uploadhistory::Subject s;
    s.printer = {QStringLiteral("ACME CP500_2867:12"), 1, QStringLiteral("3.1"), serial};
    s.filePath = QStringLiteral("/home/op/固件/fw.mot");
    s.fileSize = 25000;
    s.sha256 = QStringLiteral("ab").repeated(32);
    s.mode = QStringLiteral("normal");
    s.pieces = 7;
    s.bytes = 25024;
    return s;
}

// A pid that no process has any more.
qint64 goneProcess()
{
    // Runs true and waits for it to exit, so the pid it returns belongs to no running child; 0 if
    // it cannot start.
    QProcess child;
    child.start(QStringLiteral("true"), QStringList());
    if (!child.waitForStarted())
        return 0;
    const qint64 pid = child.processId();
    child.waitForFinished();
    return pid;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // Empty when the file cannot be opened.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool append(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Creates the file if needed; false unless every byte was written.
    return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(bytes) == bytes.size();
}

// Lines that any reader skips, up to past the rotation size.
bool fillPastRotation(const QString &path)
{
    // Each line is whole JSON of about 240 bytes; the loop stops once the text passes
    // kRotateBytes, so this append alone pushes the file over.
    const QByteArray line =
        "{\"id\":\"filler\",\"event\":\"other\",\"pad\":\"" + QByteArray(200, 'x') + "\"}\n";
    QByteArray bytes;
    while (bytes.size() <= uploadhistory::kRotateBytes)
        bytes += line;
    return append(path, bytes);
}

} // namespace

class tst_UploadHistory : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void startAndEnd_data();
    void startAndEnd();
    void progressWhileRunning();
    void stillWriting_data();
    void stillWriting();
    void interruptedIsReportedOnce();
    void lastUploadOfAPrinter_data();
    void lastUploadOfAPrinter();
    void rotatesPastOneMebibyte();
    void unwritableHistory();
    void defaultPath_data();
    void defaultPath();

private:
    // Below directories that do not exist when a test starts.
    QString path() const { return dir->filePath(QStringLiteral("state/cardtool/uploads.jsonl")); }
    // Replaced in init, so each test gets an empty directory and the previous one is removed when
    // its QTemporaryDir is destroyed.
    std::unique_ptr<QTemporaryDir> dir;
};

void tst_UploadHistory::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void tst_UploadHistory::startAndEnd_data()
{
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("name");
    // Fields are result, failing piece, pieces sent and bytes sent; a sent upload reports piece 0.
    QTest::newRow("sent") << Outcome{Result::Sent, 0, 7, 25024} << "sent";
    QTest::newRow("failed at the first piece") << Outcome{Result::Failed, 1, 0, 0} << "failed";
    QTest::newRow("stalled at piece 3") << Outcome{Result::Stalled, 3, 2, 8192} << "stalled";
    QTest::newRow("gone at the last piece") << Outcome{Result::Gone, 7, 6, 24576} << "gone";
}

void tst_UploadHistory::startAndEnd()
{
    QFETCH(Outcome, outcome);
    QFETCH(QString, name);
    {
        // The earlier upload starts, finishes and its writer is destroyed before the tested one
        // starts.
        uploadhistory::Writer earlier(path());
        QVERIFY(earlier.start(subject(QStringLiteral("SN-EARLIER"))));
        QVERIFY(earlier.finish({Result::Sent, 0, 7, 25024}));
    }
    uploadhistory::Writer writer(path());
    QVERIFY2(writer.start(subject()), qPrintable(writer.error()));
    QVERIFY(writer.finish(outcome));

    const QVector<Record> records = uploadhistory::read(path());
    QCOMPARE(records.size(), 2);
    // read returns records newest first, so SN-A comes first and SN-EARLIER last.
    const Record &last = records.first(); // newest first
    QCOMPARE(last.subject.printer.serial, QStringLiteral("SN-A"));
    QCOMPARE(last.subject.printer.ports, QStringLiteral("3.1"));
    QCOMPARE(last.subject.filePath, subject().filePath);
    QCOMPARE(last.subject.sha256, subject().sha256);
    QCOMPARE(last.subject.pieces, 7);
    // The start records the writing process's own pid.
    QCOMPARE(last.pid, qint64(::getpid()));
    QVERIFY(last.ended);
    QCOMPARE(int(last.result), int(outcome.result));
    QCOMPARE(last.piece, outcome.piece);
    QCOMPARE(last.piecesSent, outcome.piecesSent);
    QCOMPARE(last.bytesSent, outcome.bytesSent);
    QCOMPARE(uploadhistory::outcomeName(last), name);
    QCOMPARE(records.last().subject.printer.serial, QStringLiteral("SN-EARLIER"));
    // One object per line, each a whole JSON object.
    const QList<QByteArray> lines = readAll(path()).trimmed().split('\n');
    QCOMPARE(lines.size(), 4);
    for (const QByteArray &line : lines)
        QVERIFY2(QJsonDocument::fromJson(line).isObject(), line.constData());
}

// The start shows how far a running upload got, and stays one valid line.
void tst_UploadHistory::progressWhileRunning()
{
    uploadhistory::Writer writer(path());
    QVERIFY(writer.start(subject()));
    // progress rewrites the start line in place rather than appending: after two calls there is
    // still one line, holding 3 and 12288.
    writer.progress(1, 4096);
    writer.progress(3, 12288);
    QVector<Record> records = uploadhistory::read(path());
    QCOMPARE(records.size(), 1);
    QVERIFY(!records.first().ended);
    QCOMPARE(records.first().piecesSent, 3);
    QCOMPARE(records.first().bytesSent, 12288);
    // Its own process still runs: not interrupted.
    QCOMPARE(uploadhistory::stateOf(records.first()), Record::Running);
    QCOMPARE(uploadhistory::outcomeName(records.first()), QStringLiteral("running"));
    // A running upload is never offered as interrupted.
    QVERIFY(uploadhistory::unreported(records).isEmpty());
    const QByteArray text = readAll(path());
    QCOMPARE(text.count('\n'), 1);
    QVERIFY(QJsonDocument::fromJson(text).isObject());
}

void tst_UploadHistory::stillWriting_data()
{
    // 0 leaves the record as written, 1 gives it a finished pid, 2 another boot id, 3 a process
    // start one tick off, 4 and 5 a device node, locked or not.
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("writing");
    QTest::newRow("its process runs") << 0 << true;
    QTest::newRow("its process is gone") << 1 << false;
    QTest::newRow("written before the last boot") << 2 << false;
    QTest::newRow("its pid now another process's") << 3 << false;
    QTest::newRow("its process runs, holding the printer's lock") << 4 << true;
    QTest::newRow("its process runs, the printer's lock free") << 5 << false;
}

void tst_UploadHistory::stillWriting()
{
    QFETCH(int, change);
    QFETCH(bool, writing);
    uploadhistory::Writer writer(path());
    QVERIFY(writer.start(subject()));
    Record record = uploadhistory::read(path()).first();
    // Besides the pid, the start keeps the process start time and the boot id, which rows 2 and 3
    // alter to show a record of another boot or of a reused pid.
    QVERIFY(record.processStart > 0);
    QVERIFY(!record.bootId.isEmpty());
    if (change == 1)
        record.pid = goneProcess();
    else if (change == 2)
        record.bootId = QStringLiteral("0bad0bad-0000-0000-0000-000000000000");
    else if (change == 3)
        record.processStart -= 1;
    // A file standing in for the printer's device node.
    const QString node = dir->filePath(QStringLiteral("node"));
    QVERIFY(append(node, "node"));
    // The descriptor is what flock locks; closing it below releases the lock.
    const int fd = ::open(QFile::encodeName(node).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    if (change == 4)
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // With a node set the lock decides: row 5 is not writing although its process runs, while row
    // 0, with no node, is.
    if (change >= 4)
        record.subject.node = node;
    QCOMPARE(uploadhistory::stillWriting(record), writing);
    QCOMPARE(uploadhistory::lockHeld(node), change == 4);
    ::close(fd);
    // Closing the only descriptor dropped the flock.
    QVERIFY(!uploadhistory::lockHeld(node));
}

// An interrupted upload is found until it is marked as reported, then never again.
void tst_UploadHistory::interruptedIsReportedOnce()
{
    {
        uploadhistory::Writer writer(path());
        QVERIFY(writer.start(subject()));
        // The writer is destroyed without finish, leaving its start alone with 2 of 7 pieces.
        writer.progress(2, 8192);
    }
    // As if another process had written it and died.
    QString text = QString::fromUtf8(readAll(path()));
    // Puts a finished pid into the start line, so the record reads as written by a process that
    // died.
    text.replace(QRegularExpression(QStringLiteral("\"pid\":\\d+")),
                 QStringLiteral("\"pid\":%1").arg(goneProcess()));
    // Removed and written anew with the edited text, so the file holds only that line.
    QFile::remove(path());
    QVERIFY(append(path(), text.toUtf8()));
    {
        uploadhistory::Writer ended(path());
        // A finished upload of another printer, which must not count as interrupted.
        QVERIFY(ended.start(subject(QStringLiteral("SN-B"))));
        QVERIFY(ended.finish({Result::Sent, 0, 7, 25024}));
    }

    QVector<Record> interrupted = uploadhistory::unreported(uploadhistory::read(path()));
    QCOMPARE(interrupted.size(), 1);
    QCOMPARE(interrupted.first().subject.printer.serial, QStringLiteral("SN-A"));
    QCOMPARE(interrupted.first().piecesSent, 2);
    QCOMPARE(uploadhistory::outcomeName(interrupted.first()), QStringLiteral("interrupted"));
    const QString box = uploadhistory::interruptedText(interrupted);
    // The text names the port as bus and ports joined, 1-3.1, and progress as pieces sent over
    // pieces, 2/7.
    for (const QString &part : {QStringLiteral("ACME CP500_2867:12"), QStringLiteral("1-3.1"),
                                QStringLiteral("SN-A"), subject().filePath, QStringLiteral("2/7")})
        QVERIFY2(box.contains(part), qPrintable(box));

    // Marked by id in the file itself; a fresh read then finds nothing unreported.
    QVERIFY(uploadhistory::markReported(interrupted.first().id, path()));
    QVERIFY(uploadhistory::unreported(uploadhistory::read(path())).isEmpty());
    // Still listed as it ended.
    QCOMPARE(uploadhistory::outcomeName(uploadhistory::read(path()).last()),
             QStringLiteral("interrupted"));
}

void tst_UploadHistory::lastUploadOfAPrinter_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("ports");
    QTest::addColumn<QString>("expectedFile"); // empty: none
    QTest::newRow("same serial, moved to another port") << "SN-A"
                                                        << "4"
                                                        << "a.mot";
    QTest::newRow("other serial, other port") << "SN-X"
                                              << "4"
                                              << "";
    // A printer that gave no serial is known by its port alone.
    QTest::newRow("other serial, port of one without") << "SN-X"
                                                       << "3.1"
                                                       << "b.mot";
    QTest::newRow("no serial, same port") << ""
                                          << "3.1"
                                          << "b.mot";
    QTest::newRow("no serial, other port") << ""
                                           << "4"
                                           << "";
}

void tst_UploadHistory::lastUploadOfAPrinter()
{
    QFETCH(QString, serial);
    QFETCH(QString, ports);
    QFETCH(QString, expectedFile);
    // Two finished uploads, both on port 3.1: a.mot with serial SN-A, then b.mot without a serial;
    // the rows show a serial match wins over a port, and a port matches only a record without
    // serial.
    for (const QString &serialOfUpload : {QStringLiteral("SN-A"), QString()}) {
        uploadhistory::Writer writer(path());
        uploadhistory::Subject s = subject(serialOfUpload);
        s.filePath = serialOfUpload.isEmpty() ? QStringLiteral("b.mot") : QStringLiteral("a.mot");
        QVERIFY(writer.start(s));
        QVERIFY(writer.finish({Result::Sent, 0, 7, 25024}));
    }
    uploadhistory::Printer printer = subject().printer;
    printer.serial = serial;
    printer.ports = ports;
    const QVector<Record> records = uploadhistory::read(path());
    // Null when no record matches, compared as an empty file name.
    const Record *last = uploadhistory::lastOf(records, printer);
    QCOMPARE(last ? last->subject.filePath : QString(), expectedFile);
}

// The file is moved aside once past 1 MiB, one older file is kept, and an upload whose
// start was moved aside still gets its end.
void tst_UploadHistory::rotatesPastOneMebibyte()
{
    // Started before the filler, so its start lands in the file that gets rotated.
    uploadhistory::Writer running(path());
    QVERIFY(running.start(subject(QStringLiteral("SN-RUNNING"))));
    QVERIFY(fillPastRotation(path()));
    {
        // Starting with the file past the limit moves it to .1; this upload's lines go into a new
        // file.
        uploadhistory::Writer next(path());
        QVERIFY(next.start(subject(QStringLiteral("SN-NEXT"))));
        QVERIFY(next.finish({Result::Sent, 0, 7, 25024}));
    }
    // The end of the earlier upload is written after the rotation, into the new file.
    QVERIFY(running.finish({Result::Gone, 4, 3, 12288}));
    QVERIFY(QFileInfo(path()).size() < 4096);
    QVERIFY(QFileInfo(path() + QStringLiteral(".1")).size() > uploadhistory::kRotateBytes);
    QVector<Record> records = uploadhistory::read(path());
    // Filler lines give no records; SN-RUNNING is still read as one record ending gone, its start
    // in .1 and its end in the new file.
    QCOMPARE(records.size(), 2);
    QCOMPARE(records.last().subject.printer.serial, QStringLiteral("SN-RUNNING"));
    QCOMPARE(uploadhistory::outcomeName(records.last()), QStringLiteral("gone"));

    // Past the limit again: the oldest file goes, the size stays bounded.
    QVERIFY(fillPastRotation(path()));
    {
        uploadhistory::Writer last(path());
        QVERIFY(last.start(subject(QStringLiteral("SN-LAST"))));
        QVERIFY(last.finish({Result::Sent, 0, 7, 25024}));
    }
    records = uploadhistory::read(path());
    QStringList serials;
    for (const Record &record : records)
        serials << record.subject.printer.serial;
    // The second rotation dropped the old .1 and with it SN-RUNNING's start, so only the two later
    // uploads remain.
    QCOMPARE(serials, QStringList({QStringLiteral("SN-LAST"), QStringLiteral("SN-NEXT")}));
    // Both files together stay within twice the limit plus a little.
    QVERIFY(QFileInfo(path()).size() + QFileInfo(path() + QStringLiteral(".1")).size()
            < 2 * uploadhistory::kRotateBytes + 8192);
}

// Where the history cannot be: a regular file stands where its directory should (root
// itself cannot make a directory there).
void tst_UploadHistory::unwritableHistory()
{
    // A regular file named state blocks creating state/cardtool below it.
    QVERIFY(append(dir->filePath(QStringLiteral("state")), "a file\n"));
    uploadhistory::Writer writer(path());
    QVERIFY(!writer.start(subject()));
    QVERIFY(!writer.error().isEmpty());
    // progress on a writer that failed to start must not create anything; finish reports false.
    writer.progress(1, 4096);
    QVERIFY(!writer.finish({Result::Sent, 0, 7, 25024}));
    QVERIFY(uploadhistory::read(path()).isEmpty());
}

void tst_UploadHistory::defaultPath_data()
{
    QTest::addColumn<QByteArray>("stateHome");
    QTest::addColumn<QString>("expected");
    const QString home = QDir::homePath();
    // An absolute XDG_STATE_HOME is used as given.
    QTest::newRow("set") << QByteArray("/var/tmp/state") << "/var/tmp/state/cardtool/uploads.jsonl";
    // An empty value falls back to .local/state in the home directory.
    QTest::newRow("unset") << QByteArray() << home + "/.local/state/cardtool/uploads.jsonl";
    QTest::newRow("relative, so ignored")
        << QByteArray("state") << home + "/.local/state/cardtool/uploads.jsonl";
}

void tst_UploadHistory::defaultPath()
{
    QFETCH(QByteArray, stateHome);
    QFETCH(QString, expected);
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", stateHome);
    const QString path = uploadhistory::defaultPath();
    // Restored at once so later rows and tests see the original value.
    qputenv("XDG_STATE_HOME", saved);
    QCOMPARE(path, expected);
}

QTEST_GUILESS_MAIN(tst_UploadHistory)
#include "tst_uploadhistory.moc"
