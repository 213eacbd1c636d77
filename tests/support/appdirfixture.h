// SPDX-License-Identifier: LGPL-3.0-or-later
// An application directory of a test's own: a temporary directory with a configTool.ini, and
// the windows built while the fixture lives find their configuration and templates there.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// The values of configTool.ini's [CONFIG_PRINTER] group; the defaults are a usual card
// printer's with all four template pages. Text, so that a test can also write what is no number.
struct IniValues
{
    QString maxL = QStringLiteral("1016");
    QString minL = QStringLiteral("656");
    QString scaleX = QStringLiteral("4");
    QString scaleY = QStringLiteral("4");
    QString title = QStringLiteral("cardtool test");
    QString blackFront = QStringLiteral("1");
    QString blackBack = QStringLiteral("1");
    QString eraseFront = QStringLiteral("1");
    QString eraseBack = QStringLiteral("1");

    // The same values with the four page flags replaced.
    IniValues withFlags(int printFront, int printBack, int eraseFront, int eraseBack) const;
    IniValues withTitle(const QString &text) const;
    IniValues withScale(const QString &x, const QString &y) const;
    IniValues withCardSize(const QString &longSide, const QString &shortSide) const;

    QByteArray text() const;
};

// Writes configTool.ini with `values` into `dir`.
bool writeIni(const QString &dir, const IniValues &values = {});

class AppDirFixture
{
public:
    // A new directory with configTool.ini from `values`.
    explicit AppDirFixture(const IniValues &values = {});
    // A new directory without configTool.ini.
    struct NoIni
    {
    };
    explicit AppDirFixture(NoIni);
    // The application directory `subdir` (made with its parents) inside a new temporary
    // directory, e.g. usr/lib/cardtool of a system tree; configTool.ini from `values`.
    AppDirFixture(const QString &subdir, const IniValues &values);
    // Windows built from now on find their application directory by the operator's link again.
    ~AppDirFixture();
    AppDirFixture(const AppDirFixture &) = delete;
    AppDirFixture &operator=(const AppDirFixture &) = delete;

    // False when the directory, the configuration or the link could not be made.
    bool isValid() const { return m_valid; }
    QString path() const { return m_path; }
    QString filePath(const QString &name) const { return m_path + QLatin1Char('/') + name; }
    // The temporary directory: path() itself, or the tree around it.
    QString root() const { return m_root; }
    QString iniPath() const { return filePath(QStringLiteral("configTool.ini")); }

    // Replaces configTool.ini; the next window reads it.
    bool writeIni(const IniValues &values = {}) const;
    bool writeIniBytes(const QByteArray &bytes) const;
    // A file in the directory; its path, or an empty string when it could not be written.
    QString writeFile(const QString &name, const QByteArray &bytes) const;

private:
    QTemporaryDir m_dir;
    QString m_root;
    QString m_path;
    bool m_valid = false;
};
