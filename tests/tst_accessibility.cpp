// SPDX-License-Identifier: LGPL-3.0-or-later
// The window without a mouse and without sight: what Qt's accessibility interfaces tell a
// screen reader about its parts, and the keyboard reaching and pressing every button.
#include "appdirfixture.h"
#include "bmpfixtures.h"
#include "dialogdriver.h"
#include "firmwarepage.h"
#include "testfiles.h"
#include "virtualprinter.h"
#include "widgetinspector.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

namespace {

// The placeholder text makes a comparison fail with a readable value instead of dereferencing a
// null interface.
QString accessibleText(QObject *object, QAccessible::Text kind)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(kind) : QStringLiteral("<no interface>");
}

} // namespace

class tst_Accessibility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void printerRowsToldApart();
    void partsSayWhatTheyAre_data();
    void partsSayWhatTheyAre();
    void modeExplanationsFollowTheirButtons();
    void previewsNameSlotAndStore();
    void enterPressesFocusedButton_data();
    void enterPressesFocusedButton();

private:
    std::unique_ptr<AppDirFixture> appDir;
    // Built with the test object, before any Widget, Usb or page starts libusb.
    VirtualPrinterBus bus;
};

void tst_Accessibility::initTestCase()
{
    appDir = std::make_unique<AppDirFixture>();
    QVERIFY(appDir->isValid());
}

void tst_Accessibility::cleanup()
{
    // After each test every virtual printer is unplugged and the logs forgotten, so the next
    // test's first addDevice returns 0 again.
    bus.reset();
}

// Three printers of one model: the rows read the same, their descriptions do not.
void tst_Accessibility::printerRowsToldApart()
{
    // Two printers with different serial numbers, and a third with the default empty serial, which
    // the device reports as having none.
    VirtualDevice withSerial;
    withSerial.serial = QStringLiteral("SN-0001");
    VirtualDevice otherSerial = withSerial;
    otherSerial.serial = QStringLiteral("SN-0002");
    const int a = bus.addDevice(withSerial);
    const int b = bus.addDevice(otherSerial);
    const int c = bus.addDevice(VirtualDevice{});

    FirmwarePage page;
    page.open();
    page.show();
    QListWidget *list = page.ui()->printerList;
    QCOMPARE(list->count(), 3);

    QAccessibleInterface *listIface = QAccessible::queryAccessibleInterface(list);
    QVERIFY(listIface);
    QStringList rows;
    QStringList descriptions;
    // The list's accessible children need not all be rows, so only ListItem roles are collected.
    for (int i = 0; i < listIface->childCount(); ++i) {
        QAccessibleInterface *row = listIface->child(i);
        if (row->role() != QAccessible::ListItem)
            continue;
        rows << row->text(QAccessible::Name);
        descriptions << row->text(QAccessible::Description);
    }
    QCOMPARE(rows.size(), 3);
    // All three names equal the first, so the names alone cannot tell the printers apart.
    QCOMPARE(rows.count(rows.first()), 3);
    // The ports come from the bus rather than being fixed, and the printer without a serial reads
    // "无".
    QStringList expected{
        QStringLiteral("端口: %1, 序列号: SN-0001").arg(bus.portPath(a)),
        QStringLiteral("端口: %1, 序列号: SN-0002").arg(bus.portPath(b)),
        QStringLiteral("端口: %1, 序列号: 无").arg(bus.portPath(c)),
    };
    // Both lists are sorted, because this test does not fix the order of the rows.
    descriptions.sort();
    expected.sort();
    QCOMPARE(descriptions, expected);
}

void tst_Accessibility::partsSayWhatTheyAre_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("name");

    // The objectName column finds the widget in the window; name is the accessible name it must
    // report.
    QTest::newRow("printer list") << QStringLiteral("printerList") << QStringLiteral("打印机列表");
    QTest::newRow("firmware path field")
        << QStringLiteral("curPrintFWFile") << QStringLiteral("固件文件路径");
    // It stands in the printer list's group box, whose title it would otherwise take.
    QTest::newRow("progress bar") << QStringLiteral("fwUpdateProcessBar")
                                  << QStringLiteral("固件升级进度");
}

void tst_Accessibility::partsSayWhatTheyAre()
{
    QFETCH(QString, objectName);
    QFETCH(QString, name);

    Widget window;
    QWidget *part = window.findChild<QWidget *>(objectName);
    QVERIFY(part);
    QCOMPARE(accessibleText(part, QAccessible::Name), name);
}

void tst_Accessibility::modeExplanationsFollowTheirButtons()
{
    Widget window;
    Ui_Widget *ui = WidgetInspector::ui(window);
    QCOMPARE(accessibleText(ui->stdFWUpdate, QAccessible::Name), QStringLiteral("常规模式更新"));
    QCOMPARE(accessibleText(ui->stdFWUpdate, QAccessible::Description),
             QStringLiteral("打印机待机状态下, 发送版本件进行固件升级. 可以更新"
                            "FPGA, 程序版本,主程版本."));
    QCOMPARE(accessibleText(ui->nonStdFWUpdate, QAccessible::Name), QStringLiteral("ROOT模式更新"));
    QCOMPARE(accessibleText(ui->nonStdFWUpdate, QAccessible::Description),
             QStringLiteral("打印机进入更新模式后, 发送版本文件进行固件升级.可以"
                            "更新子程序ROOT, 主程序BOOT,FPGA, 子程序版本, 主程序版本."));
}

// Print front and erase back stored, the other two not; then the print back is stored
// through its button.
void tst_Accessibility::previewsNameSlotAndStore()
{
    // kValid.bmp fills slot 0 (print front) and erasing_custom_r.bmp slot 3 (erase back);
    // candidate.bmp is the file later chosen for slot 1.
    const QByteArray bmp = fixtures::writeBmp(fixtures::picture(1016, 656), 40);
    QVERIFY(writeFile(appDir->filePath(QStringLiteral("kValid.bmp")), bmp));
    QVERIFY(writeFile(appDir->filePath(QStringLiteral("erasing_custom_r.bmp")), bmp));
    const QString candidate = appDir->filePath(QStringLiteral("candidate.bmp"));
    QVERIFY(writeFile(candidate, bmp));

    // The window is built after the files exist, so its labels reflect them.
    Widget window;
    QStringList names;
    for (int slot = 0; slot < 4; ++slot)
        names << accessibleText(WidgetInspector::slotLabel(window, slot), QAccessible::Name);
    QCOMPARE(names,
             QStringList({QStringLiteral("黑色有效区域正面预览: 已存储模板"),
                          QStringLiteral("黑色有效区域反面预览: 未存储模板"),
                          QStringLiteral("擦写区域正面预览: 未存储模板"),
                          QStringLiteral("擦写区域反面预览: 已存储模板")}));

    // The driver answers the next dialogs in turn: first choose candidate.bmp, then press 确认;
    // pending() 0 shows both steps were used.
    DialogDriver driver;
    driver.then(DialogDriver::chooseFile(candidate))
        .then(DialogDriver::clickButton(QStringLiteral("确认")));
    WidgetInspector::slotButton(window, 1)->click();
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(accessibleText(WidgetInspector::slotLabel(window, 1), QAccessible::Name),
             QStringLiteral("黑色有效区域反面预览: 已存储模板"));

    // The three stored templates are removed again, kValidR.bmp among them, which storing slot 1
    // wrote; QVERIFY fails if any is missing, and later tests start with no stored templates.
    for (const char *name : {"kValid.bmp", "kValidR.bmp", "erasing_custom_r.bmp"})
        QVERIFY(QFile::remove(appDir->filePath(QString::fromLatin1(name))));
}

void tst_Accessibility::enterPressesFocusedButton_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("dialogTitle");

    // The four template-slot buttons open a picture chooser, detectbutton the firmware chooser.
    const struct
    {
        const char *button;
        const char *title;
    } buttons[] = {
        {"pushButtonzm", "选择图片"},       {"pushButtonbm", "选择图片"},
        {"pushButtonzm1", "选择图片"},      {"pushButtonbm1", "选择图片"},
        {"detectbutton", "选择打印机固件"},
    };
    // Each button is tried with Return (main keyboard) and Enter (keypad): five buttons, ten rows,
    // named like "pushButtonzm, Return".
    for (const auto &b : buttons) {
        for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(b.button),
                                                                  key == Qt::Key_Return
                                                                      ? QStringLiteral("Return")
                                                                      : QStringLiteral("Enter"))))
                << QString::fromLatin1(b.button) << key << QString::fromUtf8(b.title);
        }
    }
}

// From the page's tab, Tab reaches the button and Enter opens its dialog.
void tst_Accessibility::enterPressesFocusedButton()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(QString, dialogTitle);

    Widget window;
    auto *target = window.findChild<QPushButton *>(button);
    QVERIFY(target);
    QTabWidget *tabs = WidgetInspector::ui(window)->tabWidget;
    // Climbs the button's ancestors to the tab page that holds it and selects that page, so that
    // the button is shown and Tab can reach it.
    for (QWidget *page = target->parentWidget(); page; page = page->parentWidget()) {
        if (tabs->indexOf(page) >= 0)
            tabs->setCurrentWidget(page);
    }
    window.show();
    window.activateWindow();
    // The window must be active for the application's focus widget to follow the keyboard.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    tabs->tabBar()->setFocus();

    // At most 20 Tab presses, so a button that is never reached fails the comparison instead of
    // looping for ever.
    for (int presses = 0; presses < 20 && QApplication::focusWidget() != target; ++presses)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), target);

    // The driver cancels the first dialog; seen() then records exactly one dialog, whose title
    // must match the row's.
    DialogDriver driver;
    driver.then(DialogDriver::cancel());
    QTest::keyClick(target, Qt::Key(key));
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().at(0).title, dialogTitle);
}

// QTEST_MAIN creates the QApplication and runs the slots; the moc file is included because the
// Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(tst_Accessibility)
#include "tst_accessibility.moc"
