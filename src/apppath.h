// SPDX-License-Identifier: LGPL-3.0-or-later
// The directory of the running executable, where configTool.ini and the templates live.
#pragma once

#include <QString>
#include <QVariant>

// Puts in `*dir` the directory of the executable that `exeLink` (normally /proc/self/exe)
// names; false, and nothing changed, when the link cannot be read. A name that does not
// decode is reached through a directory descriptor, returned in `*dirHandle` (the caller
// closes it; -1 when none was needed).
bool applicationDirectory(const QString &exeLink, QString *dir, int *dirHandle);

// A value of configTool.ini in `dir`; invalid when the file is missing or no regular file.
QVariant iniValue(const QString &dir, const QString &group, const QString &key);
