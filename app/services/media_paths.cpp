/*
 * Settles where working media, renders and studio data live, and keeps the working folder private
 * to the current user. The system temporary folder is tried first and the user's cache folder
 * second; each candidate goes through the same privacy check, whose exception counts as a refusal.
 * The render path is built on that result, so asking for it repeats the check and can throw, while
 * the data path is only composed.
 */
#include "services/media_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace corvana {

using namespace Qt::StringLiterals;

void ensurePrivateFolder(const QString& path)
{
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    // Creating first and checking afterwards leaves one set of checks for new and existing folders
    // alike. Only the last level is made, so the parent must exist.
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
    // Reached only for the user's own real folder. The mask picks the group and other bits: 0755
    // leaves 055 and is closed to 0700, while 0700 leaves 0 and is not touched.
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
    // Kept so that the final error can name why the temporary folder was turned down as well.
    QString refusal;
    const QString temp = QDir::tempPath();
    if (QFileInfo(temp).isDir()) {
        const QString preferred = temp + name;
        try {
            ensurePrivateFolder(preferred);
            return preferred;
        } catch (const MediaFolderError& error) {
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
