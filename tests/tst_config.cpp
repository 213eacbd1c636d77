// SPDX-License-Identifier: LGPL-3.0-or-later
// Config over configTool.ini files written into a temporary directory.
#include "config.h"
#include "testfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Tests Config against configTool.ini files placed in a fresh temporary directory for each test
// function. Each test writes raw ini bytes with writeFile, builds a Config on the directory path,
// and checks what getValue, getOneValue, setValue, removeValue and removeGroup give back and what
// readFile then finds on disk. Values come back as QVariant holding text, so tests compare them as
// strings or convert them with toInt and toFloat. Writes are checked twice: through a second
// Config on the same directory and through the file's raw bytes.
const QString kGroup = QStringLiteral("CONFIG_PRINTER");

} // namespace

// QTest runs each private slot as a test, feeds the rows of a slot ending in _data to the slot of
// the same name, and calls init before every test.
class tst_Config : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void getValue_data();
    void getValue();
    void missingFileReadsAsInvalid();
    void trailingSlashInDirectory();
    void setValueReachesFileAtOnce();
    void setValueKeepsChineseText();
    void getOneValue_data();
    void getOneValue();
    void removeValue();
    void removeGroup();

private:
    // The tests depend on Config reading exactly this file name inside the directory it is given.
    QString iniPath() const { return dir->filePath(QStringLiteral("configTool.ini")); }

    // Held by unique_ptr so that init can replace it; destroying the old QTemporaryDir removes its
    // directory, so no ini survives from one test to the next.
    std::unique_ptr<QTemporaryDir> dir;
};

void tst_Config::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void tst_Config::getValue_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected"); // invalid: nothing stored

    // MAXL sits in two groups with different values, so a row can show that the group, not just
    // the key, picks the value.
    const QByteArray ini = "[CONFIG_PRINTER]\nMAXL=1016\nSCALE_X=3.2\n"
                           "TITLE=\xe5\x8d\xa1\xe7\x89\x87\xe5\xb7\xa5\xe5\x85\xb7\n"
                           "[OTHER]\nMAXL=7\n";
    QTest::newRow("number as text") << ini << kGroup << "MAXL" << QVariant(QStringLiteral("1016"));
    QTest::newRow("decimal as text")
        << ini << kGroup << "SCALE_X" << QVariant(QStringLiteral("3.2"));
    QTest::newRow("UTF-8 Chinese title")
        << ini << kGroup << "TITLE" << QVariant(QStringLiteral("卡片工具"));
    QTest::newRow("same key, other group") << ini << "OTHER"
                                           << "MAXL" << QVariant(QStringLiteral("7"));
    QTest::newRow("missing key") << ini << kGroup << "MINL" << QVariant();
    QTest::newRow("missing group") << ini << "NONE"
                                   << "MAXL" << QVariant();
    // A key written before any group header does not belong to CONFIG_PRINTER, so the lookup must
    // come back invalid.
    QTest::newRow("key outside any group")
        << QByteArray("MAXL=5\n") << kGroup << "MAXL" << QVariant();
}

void tst_Config::getValue()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, group);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);

    QVERIFY(writeFile(iniPath(), ini));
    const Config config(dir->path());
    const QVariant value = config.getValue(group, key);
    // Validity is compared first because an invalid QVariant and an empty string give the same
    // empty toString; only isValid separates "missing" from "stored empty".
    QCOMPARE(value.isValid(), expected.isValid());
    if (expected.isValid())
        QCOMPARE(value.toString(), expected.toString());
}

void tst_Config::missingFileReadsAsInvalid()
{
    const Config config(dir->path());
    const QVariant value = config.getValue(kGroup, QStringLiteral("MAXL"));
    QVERIFY(!value.isValid());
    // A missing value converts to 0, 0.0 and an empty string, so a caller using toInt on an absent
    // key gets 0 rather than an error.
    QCOMPARE(value.toInt(), 0);
    QCOMPARE(value.toFloat(), 0.0f);
    QCOMPARE(value.toString(), QString());
    // Reading creates nothing.
    QVERIFY(!QFile::exists(iniPath()));
}

void tst_Config::trailingSlashInDirectory()
{
    QVERIFY(writeFile(iniPath(), "[CONFIG_PRINTER]\nMINL=656\n"));
    // Given "/path/" instead of "/path", Config must still find "/path/configTool.ini".
    const Config config(dir->path() + QLatin1Char('/'));
    QCOMPARE(config.getValue(kGroup, QStringLiteral("MINL")).toInt(), 656);
}

void tst_Config::setValueReachesFileAtOnce()
{
    QVERIFY(writeFile(iniPath(), "[CONFIG_PRINTER]\nMAXL=1016\n"));
    Config config(dir->path());
    // The int 640 must land in the file as the text "MINL=640" while the existing MAXL line stays.
    config.setValue(kGroup, QStringLiteral("MINL"), 640);

    // Before the Config goes away, the bytes are on disk and another reader sees them.
    const QByteArray onDisk = readFile(iniPath());
    QVERIFY2(onDisk.contains("MINL=640"), onDisk.constData());
    QVERIFY2(onDisk.contains("MAXL=1016"), onDisk.constData());
    const Config other(dir->path());
    QCOMPARE(other.getValue(kGroup, QStringLiteral("MINL")).toInt(), 640);
    // The Config that wrote the value and a new one on the same directory must both read 640.
    QCOMPARE(config.getValue(kGroup, QStringLiteral("MINL")).toInt(), 640);
}

void tst_Config::setValueKeepsChineseText()
{
    const QString title = QStringLiteral("卡片打印机设置工具");
    Config config(dir->path());
    config.setValue(kGroup, QStringLiteral("TITLE"), title);

    // The title must be in the file as its UTF-8 bytes, not escaped, and a new Config must read it
    // back unchanged.
    QVERIFY(readFile(iniPath()).contains(title.toUtf8()));
    const Config other(dir->path());
    QCOMPARE(other.getValue(kGroup, QStringLiteral("TITLE")).toString(), title);
}

void tst_Config::getOneValue_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    // getOneValue returns, as a string, the position of the value in the key's comma-separated
    // list: "green" in "red, green, blue" gives "1". The rows with no match, a wrong case or a
    // missing key all expect "0", the same as the first item.
    QTest::newRow("first of three") << QVariant(QStringLiteral("red")) << "COLOURS"
                                    << "0";
    QTest::newRow("second of three") << QVariant(QStringLiteral("green")) << "COLOURS"
                                     << "1";
    QTest::newRow("third of three") << QVariant(QStringLiteral("blue")) << "COLOURS"
                                    << "2";
    QTest::newRow("not in the list") << QVariant(QStringLiteral("black")) << "COLOURS"
                                     << "0";
    QTest::newRow("case matters") << QVariant(QStringLiteral("Green")) << "COLOURS"
                                  << "0";
    // The int 20 is matched as the text "20", the second entry of "10, 20, 30", so the result is
    // "1".
    QTest::newRow("number compared as text") << QVariant(20) << "SIZES"
                                             << "1";
    QTest::newRow("single value") << QVariant(QStringLiteral("only")) << "ONE"
                                  << "0";
    QTest::newRow("missing key") << QVariant(QStringLiteral("red")) << "NONE"
                                 << "0";
}

void tst_Config::getOneValue()
{
    QFETCH(QVariant, value);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    QVERIFY(
        writeFile(iniPath(), "[LISTS]\nCOLOURS=red, green, blue\nSIZES=10, 20, 30\nONE=only\n"));
    const Config config(dir->path());
    QCOMPARE(config.getOneValue(QStringLiteral("LISTS"), key, value), expected);
}

void tst_Config::removeValue()
{
    QVERIFY(writeFile(iniPath(), "[CONFIG_PRINTER]\nMAXL=1016\nMINL=656\n"));
    {
        Config config(dir->path());
        // The same Config must stop returning the removed key at once, before anything has to
        // reach the disk.
        config.removeValue(kGroup, QStringLiteral("MAXL"));
        QVERIFY(!config.getValue(kGroup, QStringLiteral("MAXL")).isValid());
        QCOMPARE(config.getValue(kGroup, QStringLiteral("MINL")).toInt(), 656);
    }
    // Written at the latest when the Config goes away.
    const QByteArray onDisk = readFile(iniPath());
    QVERIFY2(!onDisk.contains("MAXL"), onDisk.constData());
    QVERIFY2(onDisk.contains("MINL=656"), onDisk.constData());
}

void tst_Config::removeGroup()
{
    QVERIFY(writeFile(iniPath(), "[CONFIG_PRINTER]\nMAXL=1016\nMINL=656\n[KEEP]\nA=1\n"));
    {
        Config config(dir->path());
        // Every key of the group and its header must go, while the KEEP group stays readable.
        config.removeGroup(kGroup);
        QVERIFY(!config.getValue(kGroup, QStringLiteral("MAXL")).isValid());
        QVERIFY(!config.getValue(kGroup, QStringLiteral("MINL")).isValid());
        QCOMPARE(config.getValue(QStringLiteral("KEEP"), QStringLiteral("A")).toInt(), 1);
    }
    const QByteArray onDisk = readFile(iniPath());
    QVERIFY2(!onDisk.contains("CONFIG_PRINTER"), onDisk.constData());
    QVERIFY2(onDisk.contains("A=1"), onDisk.constData());
}

// Runs with a core application only, since Config needs no GUI.
QTEST_GUILESS_MAIN(tst_Config)
#include "tst_config.moc"
