// SPDX-License-Identifier: LGPL-3.0-or-later
// Monochrome BMP decoding without the window: every info header form, and malformed input.
#include "bmpfile.h"
#include "bmpfixtures.h"
#include "testfiles.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>

using fixtures::Picture;

namespace {

// Wraps the result so a decoded bitmap is freed with the test, and gives a null pointer when the
// bytes are refused.
fixtures::BitmapPtr load(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.constData());
    return fixtures::BitmapPtr(bmpfile::loadMonochrome(data, size_t(bytes.size())));
}

// Writes v little-endian, as BMP fields are stored: v = 0x12345678 puts 78 56 34 12 at `at`.
void patch32(QByteArray &b, int at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xff);
}

// The same for a 16-bit field: 0xffff puts ff ff at `at`.
void patch16(QByteArray &b, int at, uint16_t v)
{
    b[at] = char(v & 0xff);
    b[at + 1] = char(v >> 8);
}

// 37 pixels wide needs 5 bytes of bits per row, which BMP's 4-byte row alignment pads to 8, so the
// padding is exercised. The two colours differ from black and white, so a swapped or replaced
// palette shows up.
Picture colouredPicture()
{
    Picture p = fixtures::picture(37, 13, 5);
    // The bytes are in palette order blue, green, red, reserved, as the comparisons against
    // rgbBlue, rgbGreen and rgbRed below read them.
    const uint8_t dark[4] = {0x40, 0x10, 0x90, 0}; // a purple
    const uint8_t light[4] = {0x20, 0xe0, 0xf0, 0}; // a yellow
    std::copy(dark, dark + 4, p.colour0);
    std::copy(light, light + 4, p.colour1);
    // 300 dots per inch divided by 0.0254 metres per inch is about 11811.02.
    p.dotsPerMeter = 11811; // 300 dpi, kept where the header has a field for it
    return p;
}

// Byte offsets in the file of the fields that the malformed cases change.
enum : int {
    kPixelOffset = 10,
    kWidth = 18,
    kHeight = 22,
    kPlanes = 26,
    kBitCount = 28,
    kCompression = 30,
    kColoursUsed = 46
};

} // namespace

class tst_BmpFile : public QObject
{
    Q_OBJECT

private slots:
    void acceptedForms_data();
    void acceptedForms();
    void sameAsFreeImage_data();
    void sameAsFreeImage();
    void refused_data();
    void refused();
    void everyTruncationRefused_data();
    void everyTruncationRefused();
    void fileReading();
    void saveWritesFreeImageEncoding();
};

void tst_BmpFile::acceptedForms_data()
{
    QTest::addColumn<int>("headerSize");
    QTest::addColumn<bool>("topDown");

    QTest::newRow("12-byte OS/2 1.x header") << 12 << false;
    for (int size : {40, 52, 56, 64, 108, 124}) {
        QTest::addRow("%d-byte header, bottom-up", size) << size << false;
        QTest::addRow("%d-byte header, top-down", size) << size << true;
    }
}

// Each form decodes to the same picture, colours and resolution, and is stored as
// FreeImage stores the picture it reads from the plain 40-byte form.
void tst_BmpFile::acceptedForms()
{
    QFETCH(int, headerSize);
    QFETCH(bool, topDown);

    Picture p = colouredPicture();
    // 72 / 0.0254 is about 2834.6, stored as 2835.
    if (headerSize == 12) // no resolution field: FreeImage assumes 72 dpi
        p.dotsPerMeter = 2835;
    const fixtures::BitmapPtr dib = load(fixtures::writeBmp(p, headerSize, topDown));
    QVERIFY(dib.get());

    QCOMPARE(FreeImage_GetImageType(dib.get()), FIT_BITMAP);
    QCOMPARE(FreeImage_GetBPP(dib.get()), 1u);
    QCOMPARE(int(FreeImage_GetWidth(dib.get())), p.width);
    QCOMPARE(int(FreeImage_GetHeight(dib.get())), p.height);
    QCOMPARE(FreeImage_GetDotsPerMeterX(dib.get()), p.dotsPerMeter);
    QCOMPARE(FreeImage_GetDotsPerMeterY(dib.get()), p.dotsPerMeter);
    const RGBQUAD *palette = FreeImage_GetPalette(dib.get());
    QCOMPARE(palette[0].rgbBlue, p.colour0[0]);
    QCOMPARE(palette[0].rgbGreen, p.colour0[1]);
    QCOMPARE(palette[0].rgbRed, p.colour0[2]);
    QCOMPARE(palette[1].rgbBlue, p.colour1[0]);
    QCOMPARE(palette[1].rgbGreen, p.colour1[1]);
    QCOMPARE(palette[1].rgbRed, p.colour1[2]);
    for (int y = 0; y < p.height; ++y) {
        // FreeImage keeps rows bottom-up: scan line 0 is the bottom row.
        const BYTE *line = FreeImage_GetScanLine(dib.get(), unsigned(p.height - 1 - y));
        for (int x = 0; x < p.width; ++x) {
            // Bits are most significant first: x = 10 is tested in byte 1 with mask 0x80 >> 2 =
            // 0x20.
            const bool set = line[x / 8] & (0x80 >> (x % 8));
            if (set != p.bit(x, y))
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 differs").arg(x).arg(y)));
        }
    }
    // Every header form, top-down or not, must re-encode to the very same bytes as the plain form.
    const QByteArray stored = fixtures::freeImageEncode(dib.get());
    QCOMPARE(stored, fixtures::storedForm(p));
}

void tst_BmpFile::sameAsFreeImage_data()
{
    QTest::addColumn<QByteArray>("file");

    const Picture p = colouredPicture();
    QTest::newRow("12-byte header") << fixtures::writeBmp(p, 12);
    QTest::newRow("40-byte header, bottom-up") << fixtures::writeBmp(p, 40);
    QTest::newRow("40-byte header, top-down") << fixtures::writeBmp(p, 40, true);

    // FreeImage reads the colour table from right after the header and the rows from the
    // pixel offset; a gap between them must not shift anything.
    QByteArray gap = fixtures::writeBmp(p, 40);
    // 62 is the 14-byte file header plus the 40-byte info header plus two 4-byte colour entries:
    // the end of the colour table.
    const int offset = 14 + 40 + 8;
    gap.insert(offset, QByteArray(10, '\x55'));
    // The pixel offset moves forward by the 10 inserted bytes, so it points at the rows again.
    patch32(gap, kPixelOffset, uint32_t(offset + 10));
    QTest::newRow("40-byte header, gap before the rows") << gap;

    // FreeImage's rules for an odd colour count: one entry read, or the count ignored.
    for (uint32_t used : {1u, 3u, 256u, 0xffffffffu}) {
        QByteArray f = fixtures::writeBmp(p, 40);
        patch32(f, kColoursUsed, used);
        QTest::addRow("40-byte header, colour count %u", used) << f;
    }
    QByteArray reserved = fixtures::writeBmp(p, 40);
    // 14 + 40 + 3 is the fourth, reserved byte of colour entry 0.
    reserved[14 + 40 + 3] = char(0x7f);
    QTest::newRow("40-byte header, reserved palette byte set") << reserved;
}

// Where FreeImage reads a file itself, the tool's decode stores exactly what FreeImage's does.
void tst_BmpFile::sameAsFreeImage()
{
    QFETCH(QByteArray, file);

    // The expected bytes come from FreeImage's own loader on the same file, so the test compares
    // two decodes rather than a fixed result.
    const fixtures::BitmapPtr direct(fixtures::freeImageLoad(file));
    QVERIFY(direct.get());
    const QByteArray expected = fixtures::freeImageEncode(direct.get());

    const fixtures::BitmapPtr dib = load(file);
    QVERIFY(dib.get());
    const QByteArray actual = fixtures::freeImageEncode(dib.get());
    QCOMPARE(actual, expected);
}

void tst_BmpFile::refused_data()
{
    QTest::addColumn<QByteArray>("file");

    const Picture p = fixtures::picture(40, 12);
    const QByteArray good = fixtures::writeBmp(p, 40);
    // Each call copies `good`, so every row changes exactly one field of an otherwise valid file.
    auto with32 = [&](int at, uint32_t v) {
        QByteArray f = good;
        patch32(f, at, v);
        return f;
    };
    auto with16 = [&](int at, uint16_t v) {
        QByteArray f = good;
        patch16(f, at, v);
        return f;
    };

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("signature only") << QByteArray("BM");
    QTest::newRow("file header only") << good.left(14);
    QTest::newRow("other signature") << QByteArray("BA").append(good.mid(2));
    QTest::newRow("PNG signature") << QByteArray("\x89PNG\r\n\x1a\n", 8).append(good.mid(8));
    QTest::newRow("unknown header size 20") << with32(14, 20);
    QTest::newRow("unknown header size 200") << with32(14, 200);
    // The header claims 124 bytes, but only 100 follow the file header.
    QTest::newRow("header size larger than the file") << with32(14, 124).left(14 + 100);
    QTest::newRow("width 0") << with32(kWidth, 0);
    QTest::newRow("negative width") << with32(kWidth, uint32_t(-40));
    QTest::newRow("height 0") << with32(kHeight, 0);
    // With a height of INT_MIN, the height cannot be negated within int.
    QTest::newRow("height INT_MIN") << with32(kHeight, 0x80000000u);
    QTest::newRow("2 planes") << with16(kPlanes, 2);
    QTest::newRow("4 bits per pixel") << with16(kBitCount, 4);
    QTest::newRow("8 bits per pixel") << with16(kBitCount, 8);
    QTest::newRow("24 bits per pixel") << with16(kBitCount, 24);
    QTest::newRow("run-length compression") << with32(kCompression, 1);
    QTest::newRow("bit fields") << with32(kCompression, 3);
    QTest::newRow("pixel offset past the end") << with32(kPixelOffset, uint32_t(good.size() + 1));
    // The colour table spans bytes 54 to 61, so 58 points into its second entry.
    QTest::newRow("pixel offset inside the colour table") << with32(kPixelOffset, 14 + 40 + 4);
    QTest::newRow("pixel offset huge") << with32(kPixelOffset, 0xffffffffu);
    QTest::newRow("rows one byte short") << good.left(good.size() - 1);
    QTest::newRow("width far beyond the data") << with32(kWidth, 0x7fffffffu);
    QTest::newRow("height far beyond the data") << with32(kHeight, 0x7fffffffu);
    QTest::newRow("top-down height far beyond the data") << with32(kHeight, uint32_t(-0x7fffffff));
    QTest::newRow("8-bit BMP from FreeImage") << fixtures::writeDeepBmp(40, 12, 8);
    QTest::newRow("24-bit BMP from FreeImage") << fixtures::writeDeepBmp(40, 12, 24);
    QByteArray core = fixtures::writeBmp(p, 12);
    patch16(core, 22, 8);
    QTest::newRow("12-byte header, 8 bits per pixel") << core;
    QByteArray coreWide = fixtures::writeBmp(p, 12);
    // In the 12-byte header the width is a 16-bit field at 18: 65535 pixels need far more rows
    // than the file holds.
    patch16(coreWide, 18, 0xffff);
    QTest::newRow("12-byte header, width beyond the data") << coreWide;
}

void tst_BmpFile::refused()
{
    QFETCH(QByteArray, file);
    // Both entry points must refuse the same file: the conversion gives an empty array and the
    // decoder gives null.
    QVERIFY(bmpfile::toInfoHeaderForm(reinterpret_cast<const uint8_t *>(file.constData()),
                                      size_t(file.size()))
                .isEmpty());
    QVERIFY(!load(file));
}

void tst_BmpFile::everyTruncationRefused_data()
{
    QTest::addColumn<int>("headerSize");
    QTest::addColumn<bool>("topDown");
    for (int size : {12, 40, 64, 108, 124})
        QTest::addRow("%d-byte header", size) << size << false;
    // A single top-down case, so cutting inside reversed rows is covered too.
    QTest::newRow("124-byte header, top-down") << 124 << true;
}

// A file cut anywhere is refused; only the whole file is read.
void tst_BmpFile::everyTruncationRefused()
{
    QFETCH(int, headerSize);
    QFETCH(bool, topDown);

    const QByteArray whole = fixtures::writeBmp(fixtures::picture(20, 5), headerSize, topDown);
    // Every prefix from 0 bytes up to one byte short of the whole file.
    for (int length = 0; length < whole.size(); ++length) {
        if (load(whole.left(length)))
            QFAIL(qPrintable(
                QStringLiteral("accepted the first %1 of %2 bytes").arg(length).arg(whole.size())));
    }
    // The whole file must load, so the refusals above are not from a decoder that refuses
    // everything.
    const fixtures::BitmapPtr dib = load(whole);
    QVERIFY(dib.get());
}

void tst_BmpFile::fileReading()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    const Picture p = fixtures::picture(1016, 656);
    const QString good = dir.filePath(QStringLiteral("good.bmp"));
    {
        QFile f(good);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(fixtures::writeBmp(p, 124));
    }
    const fixtures::BitmapPtr dib(bmpfile::loadMonochromeFile(good));
    QVERIFY(dib.get());
    QCOMPARE(fixtures::freeImageEncode(dib.get()), fixtures::storedForm(p));

    // Only a file that cannot be opened at all counts as unreadable.
    bool unreadable = false;
    QVERIFY(!fixtures::BitmapPtr(
        bmpfile::loadMonochromeFile(dir.filePath(QStringLiteral("missing.bmp")), &unreadable)));
    QVERIFY(unreadable);
    QVERIFY(!fixtures::BitmapPtr(bmpfile::loadMonochromeFile(dir.path(), &unreadable)));
    QVERIFY(!unreadable);
    const QString notBmp = dir.filePath(QStringLiteral("text.bmp"));
    QVERIFY(writeFile(notBmp, "not a picture"));
    QVERIFY(!fixtures::BitmapPtr(bmpfile::loadMonochromeFile(notBmp, &unreadable)));
    QVERIFY(!unreadable);

    // A file past the limit is refused even if it starts like a good BMP.
    const QString huge = dir.filePath(QStringLiteral("huge.bmp"));
    QVERIFY(QFile::copy(good, huge));
    QVERIFY(QFile::resize(huge, bmpfile::kMaxFileSize + 1)); // sparse: costs no disk space
    QVERIFY(!fixtures::BitmapPtr(bmpfile::loadMonochromeFile(huge, &unreadable)));
    QVERIFY(!unreadable);
}

void tst_BmpFile::saveWritesFreeImageEncoding()
{
    const Picture p = colouredPicture();
    // A 108-byte top-down input still saves in the one stored form.
    const fixtures::BitmapPtr dib = load(fixtures::writeBmp(p, 108, true));
    QVERIFY(dib.get());

    QBuffer buffer;
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY(bmpfile::save(dib.get(), &buffer));
    QCOMPARE(buffer.data(), fixtures::storedForm(p));

    // A device that takes no bytes makes the save fail.
    QBuffer closed;
    // Also makes the test fail if the expected warning is not emitted.
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): device not open");
    QVERIFY(!bmpfile::save(dib.get(), &closed));
}

// Runs without a GUI application object, since no window is built here.
QTEST_GUILESS_MAIN(tst_BmpFile)
#include "tst_bmpfile.moc"
