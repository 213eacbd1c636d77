// SPDX-License-Identifier: LGPL-3.0-or-later
// The directory of the running executable, where configTool.ini and the templates live.
#include "apppath.h"

#include "config.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

bool applicationDirectory(const QString &exeLink, QString *dir, int *dirHandle)
{
    // Read the link with room to spare: a result that fills the buffer may have been cut
    // short, so the buffer grows until the whole path fits.
    const QByteArray link = QFile::encodeName(exeLink);
    QByteArray target(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(link.constData(), target.data(), size_t(target.size()));
        if (length < 0)
            return false;
        if (length < target.size()) {
            target.truncate(int(length));
            break;
        }
        target.resize(target.size() * 2);
    }
    *dirHandle = -1;
    *dir = QString::fromUtf8(target);
    *dir = dir->left(dir->lastIndexOf(QLatin1Char('/')));

    // A name in another encoding (GBK, from an archive made on a Chinese Windows) does not
    // survive decoding. The directory is then reached through a descriptor, by a path that
    // needs no decoding, so that the configuration and the templates are still found.
    const QByteArray dirBytes = target.left(target.lastIndexOf('/'));
    if (QFile::encodeName(*dir) == dirBytes)
        return true;
    const int handle = ::open(dirBytes.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        return true;
    *dirHandle = handle;
    *dir = QStringLiteral("/proc/self/fd/%1").arg(handle);
    return true;
}

QVariant iniValue(const QString &dir, const QString &group, const QString &key)
{
    // Only a regular file is read: a named pipe in its place would block the start-up for
    // ever, a link to a device such as /dev/zero would never end. Both read as missing.
    const QFileInfo file(QStringLiteral("%1/configTool.ini").arg(dir));
    if (file.exists() && !file.isFile())
        return QVariant();
    Config config(dir);
    return config.getValue(group, key);
}
