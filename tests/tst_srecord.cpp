// SPDX-License-Identifier: LGPL-3.0-or-later
// The S-record check: what it accepts, what it refuses and where, what it leaves alone;
// cross-checked against srecord's srec_cat in both directions.
#include "srecord.h"
#include "srecordtext.h"
#include "testfiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using srecord::Problem;
using srecord::Verdict;
using srectext::record;

// QTEST needs Problem as a registered metatype so that refused_data can hold it in a column and
// refused can QFETCH it back.
Q_DECLARE_METATYPE(Problem)

namespace {

// Lines joined by LF, with a final LF.
QByteArray lines(std::initializer_list<QByteArray> list)
{
    // Each element gets its own LF, so lines({"a", "b"}) gives "a\nb\n", an empty element gives a
    // blank line, and an empty list gives an empty array.
    QByteArray text;
    for (const QByteArray &line : list)
        text += line + '\n';
    return text;
}

// The same record with its checksum changed by delta.
QByteArray withChecksum(const QByteArray &line, int delta)
{
    // The last two characters are read as the hex checksum and the sum is wrapped to one byte:
    // "FB" with delta 1 gives 252, written "FC"; "FF" with delta 1 wraps to 0, which
    // rightJustified pads to "00".
    const int checksum = line.right(2).toInt(nullptr, 16);
    return line.left(line.size() - 2)
        + QByteArray::number((checksum + delta) & 0xFF, 16).rightJustified(2, '0').toUpper();
}

// The same record with its count byte changed by delta, checksum left as it was.
QByteArray withCount(const QByteArray &line, int delta)
{
    // The count byte is characters 2 and 3, after the 'S' and the type digit. The rest of the line
    // is kept, so the count no longer matches the bytes that follow it, and the refused rows
    // expect CountMismatch rather than BadChecksum.
    const int count = line.mid(2, 2).toInt(nullptr, 16);
    return line.left(2)
        + QByteArray::number((count + delta) & 0xFF, 16).rightJustified(2, '0').toUpper()
        + line.mid(4);
}

// Lower-case hex digits, the record marks kept.
QByteArray lowerHex(const QByteArray &text)
{
    // toLower also lowers each record mark. The loop puts 'S' back only at the start of the text
    // and after each LF, so only the hex digits stay lower-case.
    QByteArray lower = text.toLower();
    for (int i = 0; i < lower.size(); ++i)
        if (lower[i] == 's' && (i == 0 || lower[i - 1] == '\n'))
            lower[i] = 'S';
    return lower;
}

// The records are built by srectext::record from a type digit, an address and optional data bytes.
// kData1 holds eight bytes at 0x1000, and kData1b follows it directly at 0x1008. Each end record
// matches its data type's address width: S9 for 16 bits, S8 for 24, S7 for 32.
const QByteArray kHeader = record('0', 0, "HDR");
const QByteArray kData1 = record('1', 0x1000, QByteArray::fromHex("0102030405060708"));
const QByteArray kData1b = record('1', 0x1008, QByteArray::fromHex("A0B0C0D0"));
const QByteArray kData2 = record('2', 0x123456, QByteArray::fromHex("DEADBEEF"));
const QByteArray kData3 = record('3', 0x80000000, QByteArray::fromHex("CAFE"));
const QByteArray kEnd9 = record('9', 0);
const QByteArray kEnd8 = record('8', 0x123456);
const QByteArray kEnd7 = record('7', 0x80000000);
// A small intact file of five lines.
const QByteArray kIntact = lines({kHeader, kData1, kData1b, record('5', 2), kEnd9});

} // namespace

// Table-driven checks of srecord::check's three verdicts (Ok, Damaged with a problem and a line,
// NotSRecord), of the name rule and of the reason texts. A large file and srec_cat in both
// directions show that the reader and this suite's generator agree with a public tool.
class tst_SRecord : public QObject
{
    Q_OBJECT

private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void notSRecord_data();
    void notSRecord();
    void names_data();
    void names();
    void reasons();

    // These three need srec_cat on the PATH; srecCat fails the running test when it is absent.
    void largeFile();
    void srecCatOutputAccepted_data();
    void srecCatOutputAccepted();
    void generatorReadBySrecCat_data();
    void generatorReadBySrecCat();

private:
    QString srecCat();
};

// Every row must come back as Ok with Problem::None. Most rows use a .mot name; the rows with
// other names must be recognised by their content.
void tst_SRecord::accepted_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("text");

    const QString mot = QStringLiteral("fw.mot");
    QTest::newRow("S1 data, S5 count, S9 end") << mot << kIntact;
    QTest::newRow("S2 data, S8 end") << mot << lines({kHeader, kData2, kEnd8});
    QTest::newRow("S3 data, S7 end") << mot << lines({kHeader, kData3, kEnd7});
    QTest::newRow("all three data types") << mot << lines({kData1, kData2, kData3, kEnd7});
    // The header and the count record are optional; only an end record, or a matching count record
    // last, closes the file.
    QTest::newRow("no header record") << mot << lines({kData1, kEnd9});
    QTest::newRow("only an end record") << mot << lines({kEnd9});
    QTest::newRow("lower-case hex digits") << mot << lowerHex(kIntact);
    QTest::newRow("CRLF line ends") << mot << QByteArray(kIntact).replace("\n", "\r\n");
    // chopped(1) drops the final LF, so the end record is the last thing in the text.
    QTest::newRow("last line without a line end") << mot << kIntact.chopped(1);
    QTest::newRow("blank lines before, between and after")
        << mot << "\n\r\n" + kHeader + "\n\n" + kData1 + "\r\n\r\n" + kEnd9 + "\n\n\r\n";
    // 0x1A (Ctrl-Z) is tolerated only after the last record, alone or among blank lines.
    QTest::newRow("Ctrl-Z after the last line end") << mot << kIntact + '\x1A';
    QTest::newRow("Ctrl-Z right after the end record") << mot << kIntact.chopped(1) + '\x1A';
    QTest::newRow("Ctrl-Z among blank lines after the end") << mot << kIntact + "\x1A\r\n\x1A\x1A";
    QTest::newRow("S5 of zero, no data record") << mot << lines({kHeader, record('5', 0), kEnd9});
    QTest::newRow("S6 count") << mot << lines({kData1, kData1b, record('6', 2), kEnd9});
    // Count 03 in an S1 is two address bytes plus the checksum, so the record carries no data.
    QTest::newRow("data record without data: count 03") << mot << lines({record('1', 0x10), kEnd9});
    // Count FF (255) is two address bytes, 252 data bytes and one checksum byte, the most one
    // record can hold.
    QTest::newRow("largest count, FF: 252 data bytes in an S1")
        << mot << lines({record('1', 0, randomBytes(252, 1)), kEnd9});
    QTest::newRow("S3 at the highest address")
        << mot << lines({record('3', 0xFFFFFFFF, "\x01"), record('7', 0xFFFFFFFF)});
    // Count 04, address 0000 and data FB sum to 0xFF; the ones' complement of that low byte is 00.
    // In the next row, 04 + FC = 0x100, whose low byte 00 complements to FF.
    QTest::newRow("checksum 00") << mot << lines({"S1040000FB00", kEnd9});
    QTest::newRow("checksum FF") << mot << lines({"S1040000FCFF", kEnd9});
    QTest::newRow("S0 without data") << mot << lines({record('0', 0), kData1, kEnd9});
    // Upper-case extensions and a directory part do not stop the name being taken as S-record
    // text.
    QTest::newRow("every name of S-record text: .S19")
        << QStringLiteral("/tmp/a/FW.S19") << kIntact;
    QTest::newRow("another name, S-record text by content") << QStringLiteral("fw.bin") << kIntact;
    // Before the first record, blank lines, lines of blanks and tabs and a UTF-8 byte-order mark
    // are all skipped when the file is recognised by its content.
    QTest::newRow("another name, first line blank") << QStringLiteral("fw") << "\r\n\n" + kIntact;
    QTest::newRow("a UTF-8 byte-order mark in front") << mot << "\xEF\xBB\xBF" + kIntact;
    QTest::newRow("another name, a UTF-8 byte-order mark in front")
        << QStringLiteral("fw.bin") << "\xEF\xBB\xBF" + kIntact;
    QTest::newRow("another name, first lines of blanks and tabs")
        << QStringLiteral("fw") << " \t \r\n  \n" + kIntact;
    QTest::newRow("another name, byte-order mark, then a line of blanks")
        << QStringLiteral("fw") << "\xEF\xBB\xBF  \n" + kIntact;
    // A count record that matches the data records and comes last stands in for a missing end
    // record, and is also accepted under another name.
    QTest::newRow("no end record: a matching S5 count last")
        << mot << lines({kHeader, kData1, kData1b, record('5', 2)});
    QTest::newRow("no end record: a matching S6 count last, then blank lines and Ctrl-Z")
        << mot << lines({kData1, kData1b, record('6', 2), "", ""}) + "\x1A";
    QTest::newRow("another name, no end record: a matching S5 count last")
        << QStringLiteral("fw.bin") << lines({kData1, record('5', 1)});
}

// check takes the name and a pointer and length, not a QByteArray, so the text is passed as
// constData() and size().
void tst_SRecord::accepted()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, text);

    const Verdict verdict = srecord::check(fileName, text.constData(), text.size());
    QCOMPARE(verdict.problem, Problem::None);
    QCOMPARE(verdict.kind, Verdict::Ok);
    QVERIFY(!verdict.damaged());
}

// line is the 1-based line at which check reports the problem; for a missing end it is the line
// after the last one.
void tst_SRecord::refused_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("line");
    QTest::addColumn<Problem>("problem");

    const QString mot = QStringLiteral("fw.mot");
    // kIntact's lines: 1 header, 2 and 3 data, 4 count, 5 end.
    QTest::newRow("checksum one too high")
        << mot << lines({kHeader, kData1, withChecksum(kData1b, 1), record('5', 2), kEnd9})
        << qint64(3) << Problem::BadChecksum;
    QTest::newRow("checksum one too low")
        << mot << lines({kHeader, withChecksum(kData1, -1), kEnd9}) << qint64(2)
        << Problem::BadChecksum;
    QTest::newRow("a changed data digit")
        << mot << QByteArray(kIntact).replace("0304", "0314") << qint64(2) << Problem::BadChecksum;
    QTest::newRow("end record with a bad checksum")
        << mot << lines({kData1, withChecksum(kEnd9, 0x10)}) << qint64(2) << Problem::BadChecksum;
    QTest::newRow("count one more than the line holds")
        << mot << lines({kHeader, withCount(kData1, 1), kEnd9}) << qint64(2)
        << Problem::CountMismatch;
    QTest::newRow("count one less than the line holds")
        << mot << lines({kHeader, withCount(kData1, -1), kEnd9}) << qint64(2)
        << Problem::CountMismatch;
    // Twelve characters are "S1", the count, four address digits and four data digits, all whole
    // bytes, so the count disagrees. Thirteen characters leave half a byte, which is reported as
    // OddDigits instead.
    QTest::newRow("line cut on a byte boundary")
        << mot << lines({kHeader, kData1.left(12), kEnd9}) << qint64(2) << Problem::CountMismatch;
    QTest::newRow("line cut within a byte")
        << mot << lines({kHeader, kData1.left(13), kEnd9}) << qint64(2) << Problem::OddDigits;
    QTest::newRow("file cut within a byte of its last line")
        << mot << lines({kHeader, kData1}) + "S9030" << qint64(3) << Problem::OddDigits;
    // The two appended digits put 256 bytes behind a count of FF (255).
    QTest::newRow("count FF and 256 bytes behind it")
        << mot << lines({record('1', 0, randomBytes(252, 1)) + "00", kEnd9}) << qint64(1)
        << Problem::CountMismatch;
    QTest::newRow("a line of 1000 hex digits")
        << mot << lines({"S1" + QByteArray(1000, '0'), kEnd9}) << qint64(1)
        << Problem::CountMismatch;
    QTest::newRow("no count at all")
        << mot << lines({kHeader, "S1", kEnd9}) << qint64(2) << Problem::WrongLength;
    // In the next rows the count matches the bytes that follow, but it is below the minimum for
    // the type: the address width plus one checksum byte, that is 3 for S1, 4 for S2 and 5 for S7.
    QTest::newRow("count 00") << mot << lines({"S100", kEnd9}) << qint64(1) << Problem::WrongLength;
    QTest::newRow("count 02: S1 without room for its checksum")
        << mot << lines({"S1020000", kEnd9}) << qint64(1) << Problem::WrongLength;
    QTest::newRow("count 03: S2 without room for its checksum")
        << mot << lines({"S203000000", kEnd8}) << qint64(1) << Problem::WrongLength;
    // S5 and S9 carry no data, so one data byte makes the length wrong even though the count
    // matches it.
    QTest::newRow("S5 with a data byte")
        << mot << lines({kData1, record('5', 1, QByteArray(1, '\0')), kEnd9}) << qint64(2)
        << Problem::WrongLength;
    QTest::newRow("S9 with a data byte")
        << mot << lines({kData1, record('9', 0, QByteArray(1, '\0'))}) << qint64(2)
        << Problem::WrongLength;
    QTest::newRow("S7 one byte short")
        << mot << lines({kData3, "S70400000000"}) << qint64(2) << Problem::WrongLength;
    QTest::newRow("S4 record") << mot << lines({kHeader, record('4', 0, "ab"), kEnd9}) << qint64(2)
                               << Problem::UnknownType;
    QTest::newRow("S followed by a letter")
        << mot << lines({kHeader, "SX0300FC", kEnd9}) << qint64(2) << Problem::UnknownType;
    QTest::newRow("S alone on the last line")
        << mot << lines({kData1}) + "S" << qint64(2) << Problem::UnknownType;
    // A lower-case record mark is not a record at all, whereas lower-case hex digits are accepted.
    QTest::newRow("lower-case s") << mot << lines({kHeader, "s" + kData1.mid(1), kEnd9})
                                  << qint64(2) << Problem::NotARecord;
    // A blank in front means the line does not start as a record (NotARecord); a blank behind
    // means it is a record with a stray character (BadCharacter).
    QTest::newRow("a blank in front of a record")
        << mot << lines({kHeader, " " + kData1, kEnd9}) << qint64(2) << Problem::NotARecord;
    QTest::newRow("a blank behind a record")
        << mot << lines({kHeader, kData1 + " ", kEnd9}) << qint64(2) << Problem::BadCharacter;
    QTest::newRow("a NUL byte in a record")
        << mot << lines({kHeader, kData1.left(10) + '\0' + kData1.mid(10), kEnd9}) << qint64(2)
        << Problem::BadCharacter;
    QTest::newRow("a lone CR as line end") << mot << kHeader + "\r" + kData1 + "\r" + kEnd9 + "\r"
                                           << qint64(1) << Problem::BadCharacter;
    QTest::newRow("a Ctrl-Z before the end record")
        << mot << lines({kHeader, "\x1A", kData1, kEnd9}) << qint64(2) << Problem::NotARecord;
    QTest::newRow("S5 one above the data records")
        << mot << lines({kData1, kData1b, record('5', 3), kEnd9}) << qint64(3)
        << Problem::RecordCountMismatch;
    QTest::newRow("S5 one below the data records")
        << mot << lines({kData1, kData1b, record('5', 1), kEnd9}) << qint64(3)
        << Problem::RecordCountMismatch;
    QTest::newRow("S5 before the last data record")
        << mot << lines({kData1, record('5', 2), kData1b, kEnd9}) << qint64(2)
        << Problem::RecordCountMismatch;
    // 0x10001 and 2 are equal in their low 16 bits, so the count is compared in full, not cut to
    // 16 bits.
    QTest::newRow("S6 off by 0x10000") << mot << lines({kData1, record('6', 0x10001), kEnd9})
                                       << qint64(2) << Problem::RecordCountMismatch;
    QTest::newRow("no end record: cut after a whole line")
        << mot << lines({kHeader, kData1, kData1b}) << qint64(4) << Problem::MissingEnd;
    QTest::newRow("no end record: last line without a line end")
        << mot << lines({kHeader, kData1}) + kData1b << qint64(4) << Problem::MissingEnd;
    QTest::newRow("no end record, Ctrl-Z at the end")
        << mot << lines({kHeader, kData1}) + "\x1A" << qint64(3) << Problem::MissingEnd;
    QTest::newRow("empty file") << mot << QByteArray() << qint64(1) << Problem::MissingEnd;
    QTest::newRow("blank lines and Ctrl-Z only")
        << mot << QByteArray("\n\r\n\x1A") << qint64(3) << Problem::MissingEnd;
    QTest::newRow("a second file joined behind the end")
        << mot << kIntact + kIntact << qint64(6) << Problem::TextAfterEnd;
    QTest::newRow("text after the end and two blank lines") << mot << kIntact + "\n\r\nhello\n"
                                                            << qint64(8) << Problem::TextAfterEnd;
    QTest::newRow("a record behind the end record on its line")
        << mot << lines({kData1, kEnd9 + kData1}) << qint64(2) << Problem::BadCharacter;
    QTest::newRow("an HTML page saved as .mot")
        << mot << QByteArray("<!DOCTYPE html>\n<html><body>404 Not Found</body></html>\n")
        << qint64(1) << Problem::NotARecord;
    // Content that does not start like a record is NotARecord under an S-record name, but
    // NotSRecord under any other name.
    QTest::newRow("a binary named .s19") << QStringLiteral("FW.S19")
                                         << "\x7F"
                                            "ELF"
            + randomBytes(500, 2) << qint64(1)
                                         << Problem::NotARecord;
    QTest::newRow("a binary named .srec, starting S0")
        << QStringLiteral("fw.srec") << QByteArray("S0\0", 3) + randomBytes(500, 3) << qint64(1)
        << Problem::BadCharacter;
    QTest::newRow("CRLF lines: line numbers count each line once")
        << mot
        << QByteArray(lines({kHeader, kData1, "", withChecksum(kData1b, 2), kEnd9}))
               .replace("\n", "\r\n")
        << qint64(4) << Problem::BadChecksum;
    // With another name, a well-formed first record decides that the text is S-records, and later
    // damage is then reported as under a .mot name. A wrong checksum on that first line does not
    // undo this; a wrong count does (see notSRecord_data).
    QTest::newRow("another name: taken by its first line, damaged further down")
        << QStringLiteral("fw.bin") << lines({kHeader, kData1, withChecksum(kData1b, 1), kEnd9})
        << qint64(3) << Problem::BadChecksum;
    QTest::newRow("another name: a well-formed first line with a wrong checksum")
        << QStringLiteral("fw.bin") << lines({withChecksum(kHeader, 1), kData1, kEnd9}) << qint64(1)
        << Problem::BadChecksum;
    QTest::newRow("another name: S4 after a good first line")
        << QStringLiteral("fw.bin") << lines({kData1, record('4', 0), kEnd9}) << qint64(2)
        << Problem::UnknownType;
    QTest::newRow("another name: no end record")
        << QStringLiteral("fw") << lines({kData1}) << qint64(2) << Problem::MissingEnd;
    QTest::newRow("another name: byte-order mark, damaged further down")
        << QStringLiteral("fw.bin")
        << "\xEF\xBB\xBF" + lines({kHeader, withChecksum(kData1, 1), kEnd9}) << qint64(2)
        << Problem::BadChecksum;
    QTest::newRow("another name: a line of blanks, damaged further down")
        << QStringLiteral("fw") << "   \n" + lines({kData1, withChecksum(kData1b, 1), kEnd9})
        << qint64(3) << Problem::BadChecksum;
    QTest::newRow("a byte-order mark in the middle")
        << mot << lines({kHeader, "\xEF\xBB\xBF" + kData1, kEnd9}) << qint64(2)
        << Problem::NotARecord;
    // Without an end record, a last count record that does not match is reported as a count error
    // on its own line; a count record followed by more data still leaves the end missing.
    QTest::newRow("no end record: S5 count last, one above the data records")
        << mot << lines({kData1, kData1b, record('5', 3)}) << qint64(3)
        << Problem::RecordCountMismatch;
    QTest::newRow("no end record: a matching S5 count, then a data record")
        << mot << lines({kData1, record('5', 1), kData1b}) << qint64(4) << Problem::MissingEnd;
}

// A Damaged verdict must report damaged(), and both its problem and its line must match the row.
void tst_SRecord::refused()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, text);
    QFETCH(qint64, line);
    QFETCH(Problem, problem);

    const Verdict verdict = srecord::check(fileName, text.constData(), text.size());
    QCOMPARE(verdict.kind, Verdict::Damaged);
    QVERIFY(verdict.damaged());
    QCOMPARE(verdict.problem, problem);
    QCOMPARE(verdict.line, line);
}

// Each row uses a name that is not an S-record name, so content alone decides, and none of these
// qualifies.
void tst_SRecord::notSRecord_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("text");

    const QString bin = QStringLiteral("fw.bin");
    QTest::newRow("random bytes") << bin << randomBytes(4096, 4);
    QTest::newRow("a binary beginning with S0") << bin << "S0" + randomBytes(4096, 5);
    QTest::newRow("a binary beginning with an S0 line of hex digits")
        << bin << "S00000\n" + randomBytes(4096, 6);
    QTest::newRow("text beginning with S") << bin << QByteArray("Some notes\nS1\n");
    // These first records are well formed but of a type a file cannot start with here. A lone S9
    // is accepted under a .mot name but not under fw.bin.
    QTest::newRow("first record an S5") << bin << lines({record('5', 0), kEnd9});
    QTest::newRow("first record an S9") << bin << lines({kEnd9});
    QTest::newRow("first record an S4") << bin << lines({record('4', 0), kData1, kEnd9});
    QTest::newRow("first line's count disagrees")
        << bin << lines({withCount(kHeader, 1), kData1, kEnd9});
    QTest::newRow("first line with an odd number of digits")
        << bin << lines({kHeader + "0", kEnd9});
    QTest::newRow("first line too short for its type") << bin << lines({"S1020000", kEnd9});
    QTest::newRow("first line with a blank behind it") << bin << lines({kHeader + " ", kEnd9});
    QTest::newRow("first line ends in a lone CR") << bin << kHeader + "\r" + kEnd9;
    // The extra toLower also lowers the record marks that lowerHex kept.
    QTest::newRow("lower-case s") << bin << lowerHex(kIntact).toLower();
    QTest::newRow("empty file") << bin << QByteArray();
    QTest::newRow("blank lines only") << bin << QByteArray("\n\r\n\n");
    QTest::newRow("Ctrl-Z only") << bin << QByteArray("\x1A\x1A");
    // Only the last extension counts, so ".mot.bak" is not an S-record name and the HTML is not
    // judged as a damaged record.
    QTest::newRow("a .mot name followed by more")
        << QStringLiteral("fw.mot.bak") << QByteArray("<html></html>");
    QTest::newRow("a .s38 name") << QStringLiteral("fw.s38") << randomBytes(100, 7);
}

void tst_SRecord::notSRecord()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, text);

    const Verdict verdict = srecord::check(fileName, text.constData(), text.size());
    QCOMPARE(verdict.kind, Verdict::NotSRecord);
    QVERIFY(!verdict.damaged());
}

// The accepted extensions are mot, srec, s19, s28 and s37 in any case, with or without a stem. A
// directory named .mot and an empty name do not count.
void tst_SRecord::names_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("sRecordName");

    // The file names themselves serve as row names.
    for (const char *name : {"fw.mot", "FW.MOT", "a.Srec", "/b/c.s19", "c.S28", "d.s37", ".mot"})
        QTest::newRow(name) << QString::fromLatin1(name) << true;
    for (const char *name :
         {"fw.bin", "fw.mot.bak", "fw.s38", "fwmot", "fw.mo", "/x.mot/fw.bin", "fw.hex", ""})
        QTest::newRow(name) << QString::fromLatin1(name) << false;
}

void tst_SRecord::names()
{
    QFETCH(QString, fileName);
    QFETCH(bool, sRecordName);
    QCOMPARE(srecord::hasSRecordName(fileName), sRecordName);
}

// Each problem has its own text for the operator.
void tst_SRecord::reasons()
{
    // Ten problems each need a non-empty text, and the set ends up as large as the list only if no
    // two texts are equal.
    const QVector<Problem> problems{Problem::NotARecord,    Problem::UnknownType,
                                    Problem::BadCharacter,  Problem::OddDigits,
                                    Problem::CountMismatch, Problem::WrongLength,
                                    Problem::BadChecksum,   Problem::RecordCountMismatch,
                                    Problem::MissingEnd,    Problem::TextAfterEnd};
    QSet<QString> texts;
    for (Problem problem : problems) {
        Verdict verdict;
        verdict.kind = Verdict::Damaged;
        verdict.problem = problem;
        QVERIFY(!verdict.reason().isEmpty());
        texts.insert(verdict.reason());
    }
    QCOMPARE(texts.size(), problems.size());
    // These two Verdicts leave kind unset; the two exact operator texts are pinned only through
    // problem.
    Verdict checksum;
    checksum.problem = Problem::BadChecksum;
    QCOMPARE(checksum.reason(), QStringLiteral("校验和错误"));
    Verdict end;
    end.problem = Problem::MissingEnd;
    QCOMPARE(end.reason(), QStringLiteral("缺少结束记录"));
}

// An intact multi-megabyte firmware, then the same with one fault at a time deep inside.
void tst_SRecord::largeFile()
{
    // 4 MiB of random data, written as S3 records of 32 bytes each with CRLF ends.
    const QByteArray image = randomBytes(4 * 1024 * 1024, 8);
    const QByteArray text = srectext::file(image, '3', 32, "\r\n");
    // 131072 data lines of 80 bytes are exactly 10 MiB; the header, count and end lines take the
    // text above that.
    QVERIFY(text.size() > 10 * 1024 * 1024);
    // 4194304 / 32 = 131072 data records.
    const qint64 dataLines = image.size() / 32;

    QElapsedTimer timer;
    timer.start();
    const Verdict intact = srecord::check(QStringLiteral("big.mot"), text.constData(), text.size());
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(intact.kind, Verdict::Ok);
    // Generous for sanitizer builds on a loaded machine; a plain build takes a few tens of ms.
    QVERIFY2(elapsed < 5000, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));

    // The line of data record n (0-based) is n + 2; each line is 78 + 2 bytes long.
    const qint64 lineSize = 80;
    // 65536 + 17 = 65553; searching from 80 * target and stepping past the next LF lands on a line
    // start, which the next check confirms is an S3 record.
    const qint64 target = dataLines / 2 + 17;
    const qint64 at = text.indexOf('\n', int(lineSize * target)) + 1;
    QCOMPARE(text.mid(int(at), 2), QByteArray("S3"));
    // 65553 + 2 = 65555, the file line of data record 65553.
    const qint64 targetLine = target + 2;

    QByteArray flipped = text;
    // Offset 40 is inside the data digits, which run from 12 to 75 after "S3", the count and eight
    // address digits. Toggling one digit between '0' and '1' leaves only the checksum wrong.
    flipped[int(at + 40)] = flipped.at(int(at + 40)) == '0' ? '1' : '0';
    Verdict verdict =
        srecord::check(QStringLiteral("big.mot"), flipped.constData(), flipped.size());
    QCOMPARE(verdict.kind, Verdict::Damaged);
    QCOMPARE(verdict.problem, Problem::BadChecksum);
    QCOMPARE(verdict.line, targetLine);

    // Cutting at the start of the target line makes that line the one after the last, which is
    // where MissingEnd is reported.
    const QByteArray cut = text.left(int(at));
    verdict = srecord::check(QStringLiteral("big.mot"), cut.constData(), cut.size());
    QCOMPARE(verdict.problem, Problem::MissingEnd);
    QCOMPARE(verdict.line, targetLine);

    // S6 holds the number of data records, which no longer fits an S5.
    QVERIFY(dataLines > 0xFFFF);
    QByteArray miscounted = text;
    const QByteArray s6 = srectext::record('6', quint32(dataLines));
    const int s6At = miscounted.lastIndexOf(s6);
    QVERIFY(s6At > 0);
    miscounted.replace(s6At, s6.size(), srectext::record('6', quint32(dataLines - 1)));
    verdict = srecord::check(QStringLiteral("big.mot"), miscounted.constData(), miscounted.size());
    QCOMPARE(verdict.problem, Problem::RecordCountMismatch);
    QCOMPARE(verdict.line, dataLines + 2);
}

QString tst_SRecord::srecCat()
{
    const QString path = QStandardPaths::findExecutable(QStringLiteral("srec_cat"));
    // qFail only records the failure and returns, so the empty path still comes back and each
    // caller must test currentTestFailed before using it.
    if (path.isEmpty())
        QTest::qFail("srec_cat is missing: scripts/deps.sh test installs srecord", __FILE__,
                     __LINE__);
    return path;
}

void tst_SRecord::srecCatOutputAccepted_data()
{
    QTest::addColumn<QStringList>("options");

    // With a start address srec_cat writes an end record; the row without one relies on its count
    // record being last.
    const QString start = QStringLiteral("-execution-start-address=0x100");
    // "-o -" writes to standard output; address-length selects S1, S2 or S3 data with the matching
    // end type.
    QTest::newRow("S1/S9") << QStringList{start, "-o", "-", "-Motorola", "-address-length=2"};
    QTest::newRow("S2/S8, CRLF") << QStringList{
        start, "-o", "-", "-Motorola", "-address-length=3", "-line-termination=crlf"};
    QTest::newRow("S3/S7, long lines") << QStringList{
        start, "-o", "-", "-Motorola", "-address-length=4", "-output-block-size=250"};
    QTest::newRow("S1/S5, no start address: no end record")
        << QStringList{"-o", "-", "-Motorola", "-address-length=2"};
    // With both header and count disabled, only data and end records remain.
    QTest::newRow("S3/S7, no header and no count") << QStringList{start,
                                                                  "-o",
                                                                  "-",
                                                                  "-Motorola",
                                                                  "-address-length=4",
                                                                  "-disable=header",
                                                                  "-disable=data-count"};
}

// Files written by a public tool pass.
void tst_SRecord::srecCatOutputAccepted()
{
    QFETCH(QStringList, options);
    const QString tool = srecCat();
    if (QTest::currentTestFailed())
        return;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString input = dir.filePath(QStringLiteral("image.bin"));
    QFile file(input);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 40000 random bytes become at least 80000 hex digits, which the size check below relies on.
    QCOMPARE(file.write(randomBytes(40000, 9)), qint64(40000));
    file.close();

    QProcess process;
    // The input name is followed by its format, "-binary", then the output options of the row.
    process.start(tool, QStringList{input, QStringLiteral("-binary")} + options);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray text = process.readAllStandardOutput();
    QVERIFY(text.size() > 80000);

    const Verdict verdict = srecord::check(QStringLiteral("fw.mot"), text.constData(), text.size());
    QCOMPARE(verdict.problem, Problem::None);
    QCOMPARE(verdict.kind, Verdict::Ok);
    // One changed digit in the middle makes it damaged.
    QByteArray damaged = text;
    // An offset of 20 past an LF in the second half lands inside a record, and toggling that digit
    // between 'A' and 'B' must make check report damage.
    const int at = damaged.indexOf('\n', damaged.size() / 2) + 20;
    damaged[at] = damaged.at(at) == 'A' ? 'B' : 'A';
    QVERIFY(
        srecord::check(QStringLiteral("fw.mot"), damaged.constData(), damaged.size()).damaged());
}

void tst_SRecord::generatorReadBySrecCat_data()
{
    QTest::addColumn<char>("dataType");
    QTest::addColumn<bool>("endRecord"); // without: the count record is last
    QTest::newRow("S1") << '1' << true;
    QTest::newRow("S2") << '2' << true;
    QTest::newRow("S3") << '3' << true;
    QTest::newRow("S1, count record last") << '1' << false;
    QTest::newRow("S3, count record last") << '3' << false;
}

// The records this suite builds are read by a public tool as the image they came from, so
// the tables above do not share a mistake with the reader.
void tst_SRecord::generatorReadBySrecCat()
{
    QFETCH(char, dataType);
    QFETCH(bool, endRecord);
    const QString tool = srecCat();
    if (QTest::currentTestFailed())
        return;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray image = randomBytes(30000, 10);
    const QString input = dir.filePath(QStringLiteral("fw.mot"));
    // The same generator as largeFile: 32 data bytes per record and CRLF ends.
    QByteArray text = srectext::file(image, dataType, 32, "\r\n");
    // Chopping the size of an end record plus its CRLF removes the last line, so the count record
    // is last.
    if (!endRecord)
        text.chop(srectext::record(srectext::endType(dataType), 0).size() + 2);
    // check must accept the text before srec_cat reads it, so both readers see a file this suite
    // calls intact.
    QCOMPARE(srecord::check(input, text.constData(), text.size()).kind, Verdict::Ok);
    QFile file(input);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();

    QProcess process;
    process.start(tool,
                  {input, QStringLiteral("-Motorola"), QStringLiteral("-o"), QStringLiteral("-"),
                   QStringLiteral("-binary")});
    QVERIFY(process.waitForFinished(30000));
    // Without an end record srec_cat only says that the start address is missing.
    const QByteArray warnings = process.readAllStandardError().simplified();
    if (endRecord)
        QCOMPARE(warnings, QByteArray());
    else
        QVERIFY2(warnings.count("srec_cat:") == 1
                     && warnings.endsWith("warning: no execution start address record"),
                 warnings.constData());
    QCOMPARE(process.exitCode(), 0);
    // The binary that srec_cat writes must equal the random image byte for byte.
    QVERIFY(process.readAllStandardOutput() == image);
}

// No application object is created; nothing in these tests needs one.
QTEST_APPLESS_MAIN(tst_SRecord)

#include "tst_srecord.moc"
