// SPDX-License-Identifier: LGPL-3.0-or-later
// SHA-256 of a firmware in memory, as the upload history records it.
#pragma once

#include <QString>

namespace sha256 {

// Lower-case hex digest of `size` bytes at `data`; any size a firmware buffer can have.
QString hex(const char *data, qint64 size);

} // namespace sha256
