// SPDX-License-Identifier: LGPL-3.0-or-later
#include "appdirfixture.h"

#include "testfiles.h"
#include "widgetinspector.h"

#include <QDir>

// Each with* method copies the values, changes only its own fields and returns the copy, so calls
// can be chained and the original stays unchanged; the flags become decimal strings.
IniValues IniValues::withFlags(int printFront, int printBack, int eraseFront_, int eraseBack_) const
{
    IniValues v = *this;
    v.blackFront = QString::number(printFront);
    v.blackBack = QString::number(printBack);
    v.eraseFront = QString::number(eraseFront_);
    v.eraseBack = QString::number(eraseBack_);
    return v;
}

IniValues IniValues::withTitle(const QString &text) const
{
    IniValues v = *this;
    v.title = text;
    return v;
}

IniValues IniValues::withScale(const QString &x, const QString &y) const
{
    IniValues v = *this;
    v.scaleX = x;
    v.scaleY = y;
    return v;
}

IniValues IniValues::withCardSize(const QString &longSide, const QString &shortSide) const
{
    IniValues v = *this;
    v.maxL = longSide;
    v.minL = shortSide;
    return v;
}

// A single arg() call fills all nine places in one pass, so a value that itself holds "%1" is
// written as it stands.
QByteArray IniValues::text() const
{
    return QStringLiteral("[CONFIG_PRINTER]\nMAXL=%1\nMINL=%2\nSCALE_X=%3\nSCALE_Y=%4\nTITLE=%5\n"
                          "BlackFront=%6\nBlackBack=%7\nEraseFront=%8\nEraseBack=%9\n")
        .arg(maxL, minL, scaleX, scaleY, title, blackFront, blackBack, eraseFront, eraseBack)
        .toUtf8();
}

bool writeIni(const QString &dir, const IniValues &values)
{
    return ::writeFile(dir + QStringLiteral("/configTool.ini"), values.text());
}

// m_path is built from m_root, so m_root must be declared before m_path in the class; the
// directory becomes the application directory only after the ini file is written, because && stops
// at the first failure.
AppDirFixture::AppDirFixture(const IniValues &values)
    : m_root(QDir(m_dir.path()).canonicalPath())
    , m_path(m_root)
{
    m_valid = m_dir.isValid() && ::writeIni(m_path, values) && WidgetInspector::setAppDir(m_path);
}

AppDirFixture::AppDirFixture(NoIni)
    : m_root(QDir(m_dir.path()).canonicalPath())
    , m_path(m_root)
{
    m_valid = m_dir.isValid() && WidgetInspector::setAppDir(m_path);
}

// mkpath creates every missing level of the subdirectory before the ini file goes into it.
AppDirFixture::AppDirFixture(const QString &subdir, const IniValues &values)
    : m_root(QDir(m_dir.path()).canonicalPath())
    , m_path(m_root + QLatin1Char('/') + subdir)
{
    m_valid = m_dir.isValid() && QDir().mkpath(m_path) && ::writeIni(m_path, values)
        && WidgetInspector::setAppDir(m_path);
}

AppDirFixture::~AppDirFixture()
{
    WidgetInspector::setExecutableLink(QString());
}

// Writes to the temporary directory itself, which with a subdirectory is not m_path.
bool AppDirFixture::writeIni(const IniValues &values) const
{
    return ::writeIni(m_dir.path(), values);
}

bool AppDirFixture::writeIniBytes(const QByteArray &bytes) const
{
    return ::writeFile(iniPath(), bytes);
}

// An empty string means the write failed.
QString AppDirFixture::writeFile(const QString &name, const QByteArray &bytes) const
{
    const QString path = filePath(name);
    return ::writeFile(path, bytes) ? path : QString();
}
