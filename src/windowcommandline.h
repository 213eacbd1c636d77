// SPDX-License-Identifier: LGPL-3.0-or-later
// The window's program answers --help and --version itself; every other argument is Qt's.
#pragma once

#include <QString>

// Prints the help or the version on standard output when the arguments ask for one: true,
// and the program ends there. False: the arguments go to the application object as they are.
bool answeredCommandLine(int argc, char **argv, const QString &version);
