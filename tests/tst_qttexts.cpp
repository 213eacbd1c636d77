// SPDX-License-Identifier: LGPL-3.0-or-later
// Qt's own texts (file dialog, standard buttons) follow the desktop's language, on an X
// server under zh_CN.UTF-8 and under C; the tool's own texts are its own either way.
#include "xvfbserver.h"

#include <QProcess>
#include <QtTest>

class tst_QtTexts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void qtTextsFollowLocale_data();
    void qtTextsFollowLocale();

private:
    // The test is started once in initTestCase and shared by every row; each probe runs as its
    // client.
    XvfbServer xvfb;
};

void tst_QtTexts::initTestCase()
{
    QVERIFY2(!XvfbServer::program().isEmpty(), "Xvfb is needed (scripts/deps.sh test installs it)");
    // An empty result from start() counts as a failed start.
    QVERIFY(!xvfb.start().isEmpty());
}

void tst_QtTexts::qtTextsFollowLocale_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("zh_CN.UTF-8") << QStringLiteral("zh_CN.UTF-8")
                                 << QStringList{QStringLiteral("filedialog-label 查找范围："),
                                                QStringLiteral("filedialog-button 打开(&O)"),
                                                QStringLiteral("filedialog-button 取消"),
                                                QStringLiteral("messagebox-button 确定")};
    const QStringList english{QStringLiteral("filedialog-label Look in:"),
                              QStringLiteral("filedialog-button &Open"),
                              QStringLiteral("filedialog-button Cancel"),
                              QStringLiteral("messagebox-button OK")};
    // C and en_US.UTF-8 must both give Qt's untranslated English.
    QTest::newRow("C") << QStringLiteral("C") << english;
    QTest::newRow("en_US.UTF-8") << QStringLiteral("en_US.UTF-8") << english;
}

void tst_QtTexts::qtTextsFollowLocale()
{
    QFETCH(QString, lang);
    QFETCH(QStringList, expected);

    // The environment starts from the X server's client environment, so the probe reaches the
    // virtual display.
    QProcessEnvironment env = xvfb.clientEnvironment();
    // LC_ALL, LC_MESSAGES and LANGUAGE all override LANG for message language. Removing them
    // leaves LANG alone to decide.
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LANG"), lang);
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(QTTEXTS_PROBE_EXE), QStringList());
    // A timeout fails here rather than hanging the suite.
    QVERIFY(probe.waitForFinished(60000));
    const QByteArray errors = probe.readAllStandardError();
    // The probe's standard error becomes the failure message.
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0,
             errors.constData());

    QStringList seen = QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'));
    // Splitting output that ends in '\n' leaves a trailing empty string, and any blank lines would
    // add more; removeAll drops them all.
    seen.removeAll(QString());
    QCOMPARE(seen, expected);
}

// No GUI in this process; only the child probe draws on the X server.
QTEST_GUILESS_MAIN(tst_QtTexts)
#include "tst_qttexts.moc"
