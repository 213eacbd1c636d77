// SPDX-License-Identifier: LGPL-3.0-or-later
// The printer entry built from a raw IEEE 1284 device ID reply, without any USB.
#include "usb.h"

#include <QtTest>

namespace {
// Two big-endian length bytes counting themselves, then the fields.
QByteArray withLength(const QByteArray &fields)
{
    // The count includes the two length bytes themselves: "MFG:ACME;" is 9 bytes, so total is 11
    // and the prefix is 0x00 0x0B.
    const int total = fields.size() + 2;
    // The high byte comes first, then the low byte. Only the low 16 bits of total can be written,
    // which is ample for these fixtures.
    return QByteArray(1, char(total >> 8)) + char(total & 0xff) + fields;
}
} // namespace

class tst_PrinterEntry : public QObject
{
    Q_OBJECT

private slots:
    void entry_data();
    void entry();
};

void tst_PrinterEntry::entry_data()
{
    // Each row gives a raw reply, the two USB ids, and the expected entry: the MFG value, a space,
    // the MDL value, an underscore, then the vendor and product in hex joined by a colon.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("vendorId");
    QTest::addColumn<int>("productId");
    QTest::addColumn<QString>("entry");

    // The id-only rows at the end reuse this reply, so only the ids vary there.
    const QByteArray acme = withLength("MFG:ACME;MDL:CP500;CMD:X;");
    QTest::newRow("MFG and MDL behind the length bytes")
        << acme << 0x2867 << 0x12 << "ACME CP500_2867:12";
    // "AZ" stands where the length bytes would be, so the first key reads "AZMFG". It still sets
    // MFG because a key merely containing MFG counts (see the XMDL and MFGMDL rows).
    QTest::newRow("length bytes that are printable stay part of the first key")
        << QByteArray("AZMFG:ACME;MDL:CP500;") << 0x2867 << 0x12 << "ACME CP500_2867:12";
    QTest::newRow("MDL before MFG")
        << withLength("MDL:CP500;MFG:ACME;") << 0x2867 << 0x12 << "ACME CP500_2867:12";
    // With neither key found, both names are empty and only the separating space remains before
    // the underscore.
    QTest::newRow("empty reply") << QByteArray() << 0x2867 << 0x12 << " _2867:12";
    // The explicit size keeps the zero bytes; without it the array would end at the first zero.
    QTest::newRow("only the length bytes")
        << QByteArray("\x00\x02", 2) << 0x2867 << 0x12 << " _2867:12";
    QTest::newRow("only MFG") << withLength("MFG:ACME;") << 0x2867 << 0x12 << "ACME _2867:12";
    QTest::newRow("only MDL") << withLength("MDL:CP500;") << 0x2867 << 0x12 << " CP500_2867:12";
    // The last field runs to the end of the reply.
    QTest::newRow("no closing semicolon")
        << withLength("MFG:ACME;MDL:CP500") << 0x2867 << 0x12 << "ACME CP500_2867:12";
    QTest::newRow("empty fields and fields without a colon are passed over")
        << withLength(";;MFG:ACME;;JUNK;MDL:CP500;;") << 0x2867 << 0x12 << "ACME CP500_2867:12";
    QTest::newRow("repeated key: the last wins") << withLength("MFG:OLD;MDL:M1;MFG:ACME;MDL:CP500;")
                                                 << 0x2867 << 0x12 << "ACME CP500_2867:12";
    QTest::newRow("a later empty value replaces an earlier one")
        << withLength("MFG:ACME;MDL:CP500;MFG:;") << 0x2867 << 0x12 << " CP500_2867:12";
    // Only the text between the key's colon and the next colon is kept: "ACME:EU:X" yields "ACME".
    QTest::newRow("a value is cut at its own colon")
        << withLength("MFG:ACME:EU:X;MDL:CP500;") << 0x2867 << 0x12 << "ACME CP500_2867:12";
    // The spaces stay, so the entry holds " ACME " and "CP500 ".
    QTest::newRow("values are not trimmed")
        << withLength("MFG: ACME ;MDL:CP500 ;") << 0x2867 << 0x12 << " ACME  CP500 _2867:12";
    QTest::newRow("keys are case-sensitive")
        << withLength("Mfg:acme;mdl:cp500;") << 0x2867 << 0x12 << " _2867:12";
    QTest::newRow("long forms MANUFACTURER and MODEL are not keys")
        << withLength("MANUFACTURER:ACME;MODEL:CP500;") << 0x2867 << 0x12 << " _2867:12";
    QTest::newRow("a key containing MDL counts")
        << withLength("MFG:ACME;XMDL:CP9;") << 0x2867 << 0x12 << "ACME CP9_2867:12";
    QTest::newRow("a key containing both sets both")
        << withLength("MFGMDL:SAME;") << 0x2867 << 0x12 << "SAME SAME_2867:12";
    QTest::newRow("a key with spaces around it still counts")
        << withLength(" MFG :ACME;") << 0x2867 << 0x12 << "ACME _2867:12";
    // The size 15 keeps both embedded zeros. The '_' in the expected text is only a placeholder,
    // overwritten at index 1 with QChar(0). The zero after ';' becomes part of the next key,
    // "\0MDL", which still contains MDL.
    QTest::newRow("zero bytes are characters, not ends")
        << withLength(QByteArray("MFG:A\0B;\0MDL:C;", 15)) << 0x2867 << 0x12
        << QString::fromLatin1("A_B C_2867:12").replace(1, 1, QChar(0));
    // Each byte maps to the code point of the same value, so 0xE9 is é and 0xFF is ÿ. The expected
    // text spells these in UTF-8.
    QTest::newRow("bytes above 0x7F are Latin-1")
        << withLength("MFG:\xe9"
                      "T\xe9;MDL:\xff;")
        << 0x2867 << 0x12 << QString::fromUtf8("\xc3\xa9T\xc3\xa9 \xc3\xbf_2867:12");
    // Sequences such as "%1" must come out literally, not be treated as placeholders.
    QTest::newRow("percent signs in values are kept")
        << withLength("MFG:A%1;MDL:%2%3;") << 0x2867 << 0x12 << "A%1 %2%3_2867:12";
    // Ids print as lower-case hex without zero padding: 0x08bd gives "8bd" and 0x0001 gives "1".
    QTest::newRow("vendor 0x08BD without the leading zero")
        << acme << 0x08bd << 0x0001 << "ACME CP500_8bd:1";
    QTest::newRow("vendor 0x20D1, product in lower case")
        << acme << 0x20d1 << 0xabcd << "ACME CP500_20d1:abcd";
    // A zero product still prints as "0", never as an empty field.
    QTest::newRow("product 0") << acme << 0x2867 << 0 << "ACME CP500_2867:0";
}

void tst_PrinterEntry::entry()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, vendorId);
    QFETCH(int, productId);
    QFETCH(QString, entry);

    QCOMPARE(printerEntry(reply, vendorId, productId), entry);
}

// No QApplication is created; printerEntry is a plain function of bytes and ints.
QTEST_APPLESS_MAIN(tst_PrinterEntry)
#include "tst_printerentry.moc"
