// SPDX-License-Identifier: LGPL-3.0-or-later
// Which printer is which across listings: the selection's printer, and the rows' order.
#include "printeridentity.h"
#include "usb.h"

#include <QtTest>

namespace {

// "bus-ports/serial", e.g. "1-3/SN-A"; an empty serial after the slash: none.
usbInfo printer(const QString &where)
{
    usbInfo info;
    // For "1-3/SN-A", place is "1-3", bus is 1, ports is "3", and serial is "SN-A". section() with
    // only a start keeps everything after it, so "1-3-2" gives ports "3-2". "/" gives bus 0 and
    // empty ports and serial.
    const QString place = where.section(QLatin1Char('/'), 0, 0);
    info.bus = place.section(QLatin1Char('-'), 0, 0).toInt();
    info.ports = place.section(QLatin1Char('-'), 1);
    info.serial = where.section(QLatin1Char('/'), 1);
    return info;
}

QVector<usbInfo> printers(const QStringList &where)
{
    // The list keeps the order of the strings, standing for the order the bus reports.
    QVector<usbInfo> list;
    for (const QString &w : where)
        list << printer(w);
    return list;
}

} // namespace

class tst_PrinterIdentity : public QObject
{
    Q_OBJECT

private slots:
    void findPrinter_data();
    void findPrinter();
    void rowsStayPut_data();
    void rowsStayPut();
};

void tst_PrinterIdentity::findPrinter_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QStringList>("listed");
    // found is an index into listed, or -1 when no entry is taken for the chosen printer.
    QTest::addColumn<int>("found");

    QTest::newRow("same port, no serials") << "1-3/" << QStringList{"1-2/", "1-3/"} << 1;
    QTest::newRow("same port, same serial") << "1-3/A" << QStringList{"1-2/B", "1-3/A"} << 1;
    QTest::newRow("moved to another port: its serial") << "1-3/A" << QStringList{"2-1/A"} << 0;
    // A matching port is not enough when both serials exist and differ.
    QTest::newRow("another printer at its port") << "1-3/A" << QStringList{"1-3/B"} << -1;
    // The bus is part of the place, not just the port path.
    QTest::newRow("same port number on another bus") << "1-3/" << QStringList{"2-3/"} << -1;
    QTest::newRow("gone, no serial") << "1-3/" << QStringList{"1-4/"} << -1;
    // When serials tie, the port decides between the two.
    QTest::newRow("two share its serial: the one at its port")
        << "1-4/0000" << QStringList{"1-3/0000", "1-4/0000"} << 1;
    // "/" stands for a default PrinterKey, not for the key of an empty usbInfo.
    QTest::newRow("nothing chosen") << "/" << QStringList{"1-3/"} << -1;
}

void tst_PrinterIdentity::findPrinter()
{
    QFETCH(QString, chosen);
    QFETCH(QStringList, listed);
    QFETCH(int, found);
    const PrinterKey key =
        chosen == QLatin1String("/") ? PrinterKey() : printerKey(printer(chosen));
    // The global qualifier is needed because the slot named findPrinter hides the free function
    // inside the class.
    QCOMPARE(::findPrinter(printers(listed), key), found);
}

void tst_PrinterIdentity::rowsStayPut_data()
{
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("then"); // in the order the bus lists them
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("same printers, other bus order")
        << QStringList{"1-1/", "1-2/", "1-3/"} << QStringList{"1-3/", "1-1/", "1-2/"}
        << QStringList{"1-1/", "1-2/", "1-3/"};
    QTest::newRow("a new printer comes last")
        << QStringList{"1-2/", "1-3/"} << QStringList{"1-1/", "1-3/", "1-2/"}
        << QStringList{"1-2/", "1-3/", "1-1/"};
    QTest::newRow("one left: the others keep their order")
        << QStringList{"1-1/A", "1-2/B", "1-3/C"} << QStringList{"1-3/C", "1-1/A"}
        << QStringList{"1-1/A", "1-3/C"};
    QTest::newRow("back at another port with its serial: its old row")
        << QStringList{"1-1/A", "1-2/B", "1-3/C"} << QStringList{"1-7/B", "1-3/C", "1-1/A"}
        << QStringList{"1-1/A", "1-7/B", "1-3/C"};
    QTest::newRow("another printer at a known port: a new row, last")
        << QStringList{"1-1/A", "1-2/B", "1-3/C"} << QStringList{"1-2/X", "1-3/C", "1-1/A"}
        << QStringList{"1-1/A", "1-3/C", "1-2/X"};
    QTest::newRow("two share a serial: each keeps its row by its port")
        << QStringList{"1-1/0000", "1-2/0000"} << QStringList{"1-2/0000", "1-1/0000"}
        << QStringList{"1-1/0000", "1-2/0000"};
}

void tst_PrinterIdentity::rowsStayPut()
{
    QFETCH(QStringList, first);
    QFETCH(QStringList, then);
    QFETCH(QStringList, rows);

    // A single PrinterPlaces serves both listings, so the second arrange() sees what the first one
    // recorded.
    PrinterPlaces places;
    const QVector<usbInfo> before = printers(first);
    // arrange() returns, row by row, an index into the vector it was given.
    QVector<int> order = places.arrange(before);
    QCOMPARE(order.size(), before.size());
    for (int n = 0; n < order.size(); ++n)
        QCOMPARE(order.at(n), n); // a first listing keeps the bus's order

    const QVector<usbInfo> after = printers(then);
    order = places.arrange(after);
    QStringList shown;
    // Each index picks an entry of after; its "bus-ports/serial" text is rebuilt so it can be
    // compared with the expected rows.
    for (int n : qAsConst(order))
        shown << QStringLiteral("%1-%2/%3")
                     .arg(after.at(n).bus)
                     .arg(after.at(n).ports, after.at(n).serial);
    QCOMPARE(shown, rows);
}

QTEST_MAIN(tst_PrinterIdentity)
#include "tst_printeridentity.moc"
