// SPDX-License-Identifier: LGPL-3.0-or-later
// How the application presents itself to the desktop: screen scale, icon, desktop entry,
// language of Qt's own texts.
#pragma once

// Before the QApplication exists: the window scales as one at any screen scale, 465 x 790
// logical pixels with every text as at 96 dpi; at 96 dpi nothing changes.
void prepareHighDpi();

// After the QApplication exists: the icon of every window and the desktop entry that the
// desktop matches the windows with (the Wayland app id).
void setDesktopIdentity();

// After the QApplication exists, before any window: Qt's own texts (standard buttons, file
// dialogs, context menus) in the language of the desktop. The tool's texts are its own.
void installQtTranslations();

// The name of the desktop entry, the icon and the metainfo.
constexpr const char kAppId[] = "io.github.cardtool.CardTool";
