// SPDX-License-Identifier: LGPL-3.0-or-later
// How the application presents itself to the desktop: screen scale, icon, desktop entry,
// language of Qt's own texts.
#include "desktopsetup.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

// The resources are compiled into a static library: registered by hand.
static void initIconResources()
{
    Q_INIT_RESOURCE(resources);
}

void prepareHighDpi()
{
    // The form places its widgets in pixels and its fonts in points: only scaling the whole
    // window keeps text and geometry in step. Unrounded, so that at 125 % or 150 % the text
    // is not enlarged on its own (Qt would make up for a rounded factor through the font
    // DPI), and the reported DPI stays 96 in logical pixels.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

void setDesktopIdentity()
{
    initIconResources();
    const QString id = QString::fromLatin1(kAppId);
    // The installed icon follows the desktop's theme; the built-in copy serves a tool run
    // from its build directory.
    QGuiApplication::setWindowIcon(
        QIcon::fromTheme(id, QIcon(QStringLiteral(":/icons/%1.svg").arg(id))));
    QGuiApplication::setDesktopFileName(id);
}

void installQtTranslations()
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    // Under C or English no file matches, and Qt's texts stay as they are built in.
    if (translator->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}
