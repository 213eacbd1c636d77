// SPDX-License-Identifier: LGPL-3.0-or-later
// Card templates: the check of a candidate file and its store into a slot's file.
#include "templatefile.h"

#include "bmpfile.h"

#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace templatefile {

namespace {

// QSaveFile ignores a failed sync at commit; a template whose bytes may not have reached
// the disk must not replace the old one. EINVAL: the file system cannot sync at all.
bool syncedToDisk(QFileDevice &file)
{
    return ::fsync(file.handle()) == 0 || errno == EINVAL;
}

// A link that another account put in a directory it may write but does not own is never
// followed: in the shared template directory it would make a store overwrite, or a preview
// show, whatever file the link names. The kernel's protected_symlinks rule, without the
// sticky bit: the link is this account's, root's or the directory owner's.
bool mayFollow(const QString &link)
{
    struct stat own
    {
    };
    struct stat dir
    {
    };
    if (::lstat(QFile::encodeName(link).constData(), &own) != 0)
        return false;
    if (own.st_uid == 0 || own.st_uid == ::geteuid())
        return true;
    return ::stat(QFile::encodeName(QFileInfo(link).absolutePath()).constData(), &dir) == 0
        && dir.st_uid == own.st_uid;
}

} // namespace

QString linkedFile(const QString &path, QString *untrustedLink)
{
    QFileInfo info(path);
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth) {
        if (!mayFollow(info.absoluteFilePath())) {
            if (untrustedLink)
                *untrustedLink = info.absoluteFilePath();
            return QString();
        }
        info.setFile(info.symLinkTarget());
    }
    return info.absoluteFilePath();
}

namespace {

// False only when the operator lacks the permission to write the existing file (a read-only
// file system is the directory's problem, reported as such).
bool mayReplace(const QString &existing)
{
    return ::access(QFile::encodeName(existing).constData(), W_OK) == 0
        || (errno != EACCES && errno != EPERM);
}

// In a directory that a group shares (group-writable, normally set-group-ID), a stored
// template must stay replaceable by every member, whatever the storing operator's umask.
void shareWithDirectoryGroup(QFileDevice &file, const QString &replaced)
{
    struct stat dir
    {
    };
    struct stat own
    {
    };
    if (::stat(QFile::encodeName(QFileInfo(replaced).absolutePath()).constData(), &dir) != 0
        || !(dir.st_mode & S_IWGRP) || ::fstat(file.handle(), &own) != 0)
        return;
    // Only a member may give the file to the group; anyone else keeps the file as it is.
    if (own.st_gid != dir.st_gid && ::fchown(file.handle(), uid_t(-1), dir.st_gid) != 0)
        return;
    // Storing still goes on if this fails: the template is then as the umask made it, and
    // another member who cannot replace it is told so.
    (void)::fchmod(file.handle(), (own.st_mode & 07777) | S_IRGRP | S_IWGRP);
}

} // namespace

Check check(const QString &path, int maxL, int minL)
{
    Check result;
    bool unreadable = false;
    result.image = bmpfile::loadMonochromeFile(path, &unreadable);
    const bool wrongFormat = !result.image || FreeImage_GetImageType(result.image) != FIT_BITMAP
        || FreeImage_GetBPP(result.image) != 1;
    const int width = result.image ? int(FreeImage_GetWidth(result.image)) : 0;
    const int height = result.image ? int(FreeImage_GetHeight(result.image)) : 0;
    result.longSide = qMax(width, height);
    result.shortSide = qMin(width, height);

    if (unreadable)
        result.outcome = Check::Unreadable;
    else if (wrongFormat)
        result.outcome = Check::WrongFormat;
    else if (result.longSide == maxL && result.shortSide == minL)
        result.outcome = Check::Accepted;
    else
        result.outcome = Check::WrongSize;
    return result;
}

QString checkText(Check::Outcome outcome, int maxL, int minL)
{
    switch (outcome) {
    case Check::Accepted:
        break;
    case Check::Unreadable:
        return QStringLiteral("无法读取该图片文件,请重新选择");
    case Check::WrongFormat:
        return QStringLiteral("图片不是单色图或者不是bmp格式,请重新选择确认");
    case Check::WrongSize:
        return QStringLiteral("图片尺寸不符合\"%1x%2\"或者\"%2x%1\"").arg(maxL).arg(minL);
    }
    return QString();
}

QString store(const QString &targetPath, FIBITMAP *image)
{
    // The new template goes to a file beside the old one and replaces it only once it
    // is complete, so a failed write never leaves a damaged template behind.
    // Unbuffered: QSaveFile notices failed writes, but not a failed flush of its buffer
    // at commit, which would put a short file in place of the old template.
    QString why;
    QString untrustedLink;
    const QString replaced = linkedFile(targetPath, &untrustedLink);
    const QFileInfo existing(replaced);
    QSaveFile file(replaced);
    if (replaced.isEmpty()) {
        why = QStringLiteral("%1 是另一个账户放置的链接，不会跟随它写入").arg(untrustedLink);
    } else if (existing.isDir()) {
        why = QStringLiteral("模板文件的位置被一个同名文件夹占用");
    } else if (existing.exists() && !mayReplace(replaced)) {
        // QSaveFile refuses a file that the operator may not write, even where the
        // directory would let the new one take its place.
        why = QStringLiteral("没有权限替换原有的模板文件");
    } else if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        why = QStringLiteral("程序所在的目录无法写入");
    } else {
        shareWithDirectoryGroup(file, replaced);
        if (!bmpfile::save(image, &file) || !syncedToDisk(file)) {
            file.cancelWriting();
            why = QStringLiteral("写入出错，磁盘可能已满");
        } else if (!file.commit()) {
            why = file.error() == QFileDevice::RenameError
                ? QStringLiteral("无法替换原有的模板文件")
                : QStringLiteral("写入出错，磁盘可能已满");
        }
    }
    return why;
}

QString storeFailedText(const QString &why)
{
    return QStringLiteral("模板未能保存：%1。原有的模板保持不变。").arg(why);
}

} // namespace templatefile
