// SPDX-License-Identifier: LGPL-3.0-or-later
// Card templates: the check of a candidate file and its store into a slot's file.
#include "templatefile.h"

#include "bmpfile.h"
#include "regularfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

namespace templatefile {

namespace {

std::function<void()> afterLook;

// A template whose bytes may not have reached the disk must not replace the old one.
// EINVAL: the file system cannot sync at all.
bool syncedToDisk(int fd)
{
    return ::fsync(fd) == 0 || errno == EINVAL;
}

// A link that another account put in a directory it may write but does not own is never
// followed: in the shared template directory it would make a store overwrite, or a preview
// show, whatever file the link names. The kernel's protected_symlinks rule, without the
// sticky bit: the link is this account's, root's or the directory owner's.
bool mayFollow(const struct stat &link, const struct stat &directory)
{
    return link.st_uid == 0 || link.st_uid == ::geteuid() || directory.st_uid == link.st_uid;
}

class Descriptor
{
public:
    explicit Descriptor(int fd = -1)
        : fd(fd)
    {
    }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(Descriptor &&other) noexcept
        : fd(std::exchange(other.fd, -1))
    {
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
    int fd;
};

// The directory and the name that a store replaces, reached from a path through the links
// that may be followed. Each link is judged and read through a descriptor of its own, and the
// store replaces the name inside the directory found, so that a link swapped in meanwhile is
// never followed: at worst it is replaced itself.
struct Destination
{
    Descriptor directory;
    QByteArray name;
    QString untrustedLink; // set when a link on the way may not be followed
};

Destination destinationOf(const QString &targetPath)
{
    Destination where;
    Descriptor from(AT_FDCWD); // the directory that a relative link target starts from
    QByteArray path = QFile::encodeName(QFileInfo(targetPath).absoluteFilePath());
    QString shown = QFileInfo(targetPath).absoluteFilePath();
    for (int depth = 0; depth < 40; ++depth) {
        const int slash = path.lastIndexOf('/');
        const QByteArray directory = slash < 0 ? QByteArray(".")
            : slash == 0                       ? QByteArray("/")
                                               : path.left(slash);
        const QByteArray name = path.mid(slash + 1);
        Descriptor dir(::openat(from.fd, directory.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (dir.fd < 0 || name.isEmpty() || name == "." || name == "..")
            return where; // no directory to store in
        Descriptor entry(::openat(dir.fd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat own
        {
        };
        if (entry.fd < 0 || ::fstat(entry.fd, &own) != 0 || !S_ISLNK(own.st_mode)) {
            // The end of the way: a file, a directory, or nothing yet.
            where.directory = std::move(dir);
            where.name = name;
            return where;
        }
        struct stat parent
        {
        };
        if (::fstat(dir.fd, &parent) != 0 || !mayFollow(own, parent)) {
            where.untrustedLink = shown;
            return where;
        }
        // The very link judged above, whatever has taken its name since.
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(entry.fd, "", target, sizeof target);
        if (length <= 0 || length >= ssize_t(sizeof target))
            return where;
        path = QByteArray(target, int(length));
        if (path.startsWith('/')) {
            shown = QDir::cleanPath(QFile::decodeName(path));
        } else {
            shown = QDir::cleanPath(QFileInfo(shown).absolutePath() + QLatin1Char('/')
                                    + QFile::decodeName(path));
            from = std::move(dir);
        }
    }
    return where; // a loop of links
}

// In a directory that a group shares (group-writable, normally set-group-ID), a stored
// template must stay replaceable by every member, whatever the storing operator's umask.
void shareWithDirectoryGroup(int fd, int directory)
{
    struct stat dir
    {
    };
    struct stat own
    {
    };
    if (::fstat(directory, &dir) != 0 || !(dir.st_mode & S_IWGRP) || ::fstat(fd, &own) != 0)
        return;
    // Only a member may give the file to the group; anyone else keeps the file as it is.
    if (own.st_gid != dir.st_gid && ::fchown(fd, uid_t(-1), dir.st_gid) != 0)
        return;
    // Storing still goes on if this fails: the template is then as the umask made it, and
    // another member who cannot replace it is told so.
    (void)::fchmod(fd, (own.st_mode & 07777) | S_IRGRP | S_IWGRP);
}

QByteArray temporaryName(const QByteArray &name)
{
    return '.' + name + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
}

// A new file in `directory` that no one else has opened. Unnamed where the file system allows
// (`temporary` then empty), so that a crash before it is complete leaves nothing behind.
int createIn(int directory, const QByteArray &name, mode_t mode, QByteArray *temporary)
{
    temporary->clear();
    const int unnamed = ::openat(directory, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, mode);
    if (unnamed >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return unnamed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        *temporary = temporaryName(name);
        const int fd = ::openat(directory, temporary->constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Gives an unnamed file a temporary name in `directory`, for the rename into place.
bool nameIn(int directory, int fd, const QByteArray &name, QByteArray *temporary)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        *temporary = temporaryName(name);
        if (::linkat(AT_FDCWD, self.constData(), directory, temporary->constData(),
                     AT_SYMLINK_FOLLOW)
            == 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    temporary->clear();
    return false;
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
    // is complete and on the disk, so a failed write never leaves a damaged template behind.
    const Destination where = destinationOf(targetPath);
    if (!where.untrustedLink.isEmpty())
        return QStringLiteral("%1 是另一个账户放置的链接，不会跟随它写入").arg(where.untrustedLink);
    if (where.directory.fd < 0)
        return QStringLiteral("程序所在的目录无法写入");
    const int dir = where.directory.fd;
    struct stat existing
    {
    };
    const bool exists = ::fstatat(dir, where.name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        return QStringLiteral("模板文件的位置被一个同名文件夹占用");
    // The directory alone would let the new file take the place of one that the operator
    // may not write; the old template's owner keeps it.
    if (exists && ::faccessat(dir, where.name.constData(), W_OK, 0) != 0
        && (errno == EACCES || errno == EPERM))
        return QStringLiteral("没有权限替换原有的模板文件");
    if (afterLook)
        afterLook();

    QByteArray temporary;
    // The old template's permissions carry over, as far as the umask allows.
    const Descriptor file(
        createIn(dir, where.name, exists ? existing.st_mode & 0777 : 0666, &temporary));
    if (file.fd < 0)
        return QStringLiteral("程序所在的目录无法写入");
    shareWithDirectoryGroup(file.fd, dir);
    // Unbuffered: every failed write is seen where it happens.
    QFile out;
    QString why;
    if (!out.open(file.fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                  QFileDevice::DontCloseHandle)
        || !bmpfile::save(image, &out) || !syncedToDisk(file.fd))
        why = QStringLiteral("写入出错，磁盘可能已满");
    else if ((temporary.isEmpty() && !nameIn(dir, file.fd, where.name, &temporary))
             || ::renameat(dir, temporary.constData(), dir, where.name.constData()) != 0)
        why = QStringLiteral("无法替换原有的模板文件");
    if (!why.isEmpty() && !temporary.isEmpty())
        ::unlinkat(dir, temporary.constData(), 0);
    return why;
}

StoredFile::StoredFile(const QString &slotPath)
{
    const Destination where = destinationOf(slotPath);
    if (where.directory.fd < 0)
        return;
    if (afterLook)
        afterLook();
    m_fd = regularfile::open(where.name, O_NOFOLLOW, where.directory.fd);
}

StoredFile::~StoredFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString StoredFile::path() const
{
    return m_fd < 0 ? QString() : QStringLiteral("/proc/self/fd/%1").arg(m_fd);
}

void setAfterLookHookForTests(std::function<void()> hook)
{
    afterLook = std::move(hook);
}

QString storeFailedText(const QString &why)
{
    return QStringLiteral("模板未能保存：%1。原有的模板保持不变。").arg(why);
}

} // namespace templatefile
