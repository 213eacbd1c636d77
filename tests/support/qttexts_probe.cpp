// SPDX-License-Identifier: LGPL-3.0-or-later
// Starts the window as the tool does (Qt's translations included), picks a file that is no
// template through the print page's front button, and prints the texts that Qt itself puts
// on the file dialog and on the refusal box, one "<where> <text>" a line, for tst_qttexts.
#include "appdirfixture.h"
#include "desktopsetup.h"
#include "dialogdriver.h"
#include "form.h"
#include "widget.h"
#include "widgetinspector.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <cstdio>

namespace {

void print(const char *where, const QString &text)
{
    std::printf("%s %s\n", where, text.toUtf8().constData());
}

void printButtons(const char *where, QWidget *dialog)
{
    for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
        if (button->isVisible() && qobject_cast<QDialogButtonBox *>(button->parentWidget()))
            print(where, button->text());
    }
}

} // namespace

int main(int argc, char **argv)
{
    prepareHighDpi();
    QApplication app(argc, argv);
    setDesktopIdentity();
    installQtTranslations();

    AppDirFixture appDir;
    const QString notATemplate = appDir.filePath(QStringLiteral("notes.txt"));
    QFile file(notATemplate);
    if (!appDir.isValid() || !file.open(QIODevice::WriteOnly) || file.write("no picture\n") < 0)
        return 2;
    file.close();

    Widget window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 20000))
        return 3;

    DialogDriver driver;
    driver
        .then([&](QWidget *dialog) {
            const auto *lookIn = dialog->findChild<QLabel *>(QStringLiteral("lookInLabel"));
            print("filedialog-label", lookIn ? lookIn->text() : QString());
            printButtons("filedialog-button", dialog);
            DialogDriver::chooseFile(notATemplate)(dialog);
        })
        .then([](QWidget *box) {
            printButtons("messagebox-button", box);
            DialogDriver::accept()(box);
        });
    WidgetInspector::ui(window)->pushButtonzm->click();
    std::fflush(stdout);
    return driver.pending() == 0 && driver.seen().size() == 2 ? 0 : 4;
}
