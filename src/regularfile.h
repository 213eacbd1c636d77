// SPDX-License-Identifier: LGPL-3.0-or-later
// Opening a file that is meant to be a regular one, whatever has been put in its place.
#pragma once

#include <QByteArray>

#include <fcntl.h>

namespace regularfile {

// Opens `name` (relative to `directory`) for reading, with `flags` added, such as O_NOFOLLOW.
// Without waiting: a named pipe or a device put at the name would hold open() or read() for
// good. Returns the descriptor, blocking again, or -1; `notRegular` is then set when a file
// of another kind stands there, cleared when nothing could be opened.
int open(const QByteArray &name, int flags = 0, int directory = AT_FDCWD,
         bool *notRegular = nullptr);

} // namespace regularfile
