// SPDX-License-Identifier: LGPL-3.0-or-later
// The X resources a desktop publishes for its programs (what xrdb sets).
#pragma once

#include <QByteArray>

// Replaces the RESOURCE_MANAGER property of `display`'s root window with `resources`
// ("Xft.dpi:\t192\n"...). False if the display cannot be opened.
bool setXResources(const QByteArray &display, const QByteArray &resources);
