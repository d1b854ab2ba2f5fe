/*
 * Finds the folders for media work and studio data, and creates, checks and removes folders
 * without following a symbolic link in the last part of a path. The work folder is tried under the
 * system temporary folder first and the user's cache folder second; both go through the same
 * private-folder check, whose exception moves the choice on. The render folder is a path built on
 * that result, so asking for it repeats the check. On Unix the work is done with system calls,
 * elsewhere with Qt's file classes.
 */
#include "services/media/media_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

#ifdef Q_OS_UNIX
// Our folders are a level or two deep; a deeper one was planted, and each level holds a
// descriptor open.
constexpr int maxRemoveDepth = 32;

// Removes `name` in the folder open as `parentFd`: unlinkat never follows a link, and a folder is
// opened with O_NOFOLLOW, so a link swapped in meanwhile is not entered either.
bool removeAt(int parentFd, const char* name, int depth)
{
    // Tried as a file or link first. A folder fails here with EISDIR or EPERM, depending on the
    // system, and goes on below; a name that is already gone counts as removed.
    if (::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT)
        return true;
    if ((errno != EISDIR && errno != EPERM) || depth >= maxRemoveDepth)
        return false;
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    // On success the stream owns fd, and closedir closes both. It has to stay open until the
    // children are removed, because they are named relative to fd.
    DIR* folder = ::fdopendir(fd);
    if (!folder) {
        ::close(fd);
        return false;
    }
    // Names first: removing while reading the same folder may skip entries.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    bool removed = true;
    // The recursive call stands before the && so that one child that cannot be removed does not
    // keep the others.
    for (const std::string& child : names)
        removed = removeAt(fd, child.c_str(), depth + 1) && removed;
    ::closedir(folder);
    return removed && (::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}
#endif

} // namespace

bool removeTree(const QString& path)
{
    if (path.isEmpty())
        return true;
#ifdef Q_OS_UNIX
    const QFileInfo info(path);
    const QByteArray parent = QFile::encodeName(info.path());
    const QByteArray name = QFile::encodeName(info.fileName());
    // A path ending in a slash has an empty last name, so "/a/b/" is refused where "/a/b" is
    // removed.
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    const int parentFd = ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Without a parent folder the path itself cannot exist, which counts as gone.
    if (parentFd < 0)
        return errno == ENOENT;
    const bool removed = removeAt(parentFd, name.constData(), 0);
    ::close(parentFd);
    return removed;
#else
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir())
        return QFile::remove(path) || !QFileInfo::exists(path);
    return QDir(path).removeRecursively();
#endif
}

bool isUsersOwn(const QString& path)
{
#ifdef Q_OS_UNIX
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    // For example, mode 0755 leaves no bits under this mask and passes, while 0775 leaves 020 and
    // does not.
    return (S_ISDIR(info.st_mode) || S_ISREG(info.st_mode)) && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
#else
    const QFileInfo info(path);
    return !info.isSymLink() && (info.isDir() || info.isFile());
#endif
}

void ensurePrivateFolder(const QString& path)
{
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    // An existing entry is no error yet: the checks below decide whether it will do.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw MediaFolderError("cannot create " + path.toStdString() + ": " + std::strerror(errno));
    // lstat: a link is refused, never followed.
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        throw MediaFolderError("cannot use " + path.toStdString() + ": " + std::strerror(errno));
    if (S_ISLNK(info.st_mode))
        throw MediaFolderError(path.toStdString() + " is a symbolic link");
    if (!S_ISDIR(info.st_mode))
        throw MediaFolderError(path.toStdString() + " is not a folder");
    if (info.st_uid != ::geteuid())
        throw MediaFolderError(path.toStdString() + " belongs to another user");
    // Comes after the link and owner checks because chmod follows links. Mode 0755 leaves 055 here
    // and is tightened; 0700 leaves 0 and is not touched.
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        throw MediaFolderError("cannot make " + path.toStdString() +
                               " private: " + std::strerror(errno));
#else
    if (!QDir().mkpath(path))
        throw MediaFolderError("cannot create " + path.toStdString());
#endif
}

QString mediaWorkDir()
{
    static const QString name = u"/corvana-media"_s;
    QString refusal;
    const QString temp = QDir::tempPath();
    // ensurePrivateFolder creates one level only, so the folder above has to exist already.
    if (QFileInfo(temp).isDir()) {
        const QString preferred = temp + name;
        try {
            ensurePrivateFolder(preferred);
            return preferred;
        } catch (const MediaFolderError& error) {
            // Kept so that, if the cache folder fails too, the final message gives both reasons.
            refusal = QString::fromStdString(error.what());
        }
    } else {
        refusal = u"the temporary folder "_s + temp + u" does not exist"_s;
    }

    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache))
        throw MediaFolderError("no private media folder: " + refusal.toStdString() +
                               ", and there is no cache folder");
    const QString fallback = cache + name;
    try {
        ensurePrivateFolder(fallback);
    } catch (const MediaFolderError& error) {
        throw MediaFolderError("no private media folder: " + refusal.toStdString() + "; " +
                               error.what());
    }
    return fallback;
}

QString mediaRenderDir()
{
    return mediaWorkDir() + u"/render"_s;
}

QString studioDataDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           u"/Corvana/Corvana Studio"_s;
}

} // namespace corvana
