// SPDX-License-Identifier: LGPL-3.0-or-later
// The window's program answers --help and --version itself; every other argument is Qt's.
#include "windowcommandline.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

bool answeredCommandLine(int argc, char **argv, const QString &version)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    // Qt's own options are single-dash words (-platform, -reverse): never a cluster of letters
    // in which a "v" would read as --version.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Stores the card area templates of rewritable-card printers and sends "
                       "them firmware. Without options it opens its window.\n"
                       "Scripts and remote use: cardtool-cli --help."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    // Anything it does not know is for the application object, as it always was.
    parser.parse(arguments);
    const bool helpAsked = parser.isSet(help) || parser.isSet(QStringLiteral("help-all"));
    if (!helpAsked && !parser.isSet(versionOption))
        return false;

    // The help text names the program from the application object's arguments; no display
    // is needed for that.
    int appArgc = argc;
    QCoreApplication app(appArgc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("cardtool"));
    QCoreApplication::setApplicationVersion(version);
    const QString text =
        helpAsked ? parser.helpText() : QStringLiteral("cardtool %1\n").arg(version);
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
    return true;
}
