// SPDX-License-Identifier: LGPL-3.0-or-later
// Word to the desktop on the session bus: a notification, and the progress that docks and
// task bars show on the tool's launcher. Nothing happens without a session bus.
#pragma once

#include <QString>

namespace desktopnotice {

// One notification with the tool's icon and name; `failed` makes it urgent.
bool notify(const QString &summary, const QString &body, bool failed);

// The progress on the launcher of the tool's desktop entry, 0 to 1; hidden when not `visible`.
void launcherProgress(double progress, bool visible);

} // namespace desktopnotice
