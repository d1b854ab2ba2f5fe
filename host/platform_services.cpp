/*
 * Hands URLs to the desktop and asks where to save a video, starting from a remembered folder that
 * each accepted choice updates.
 */
#include "platform_services.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace corvana {

bool DesktopUrlOpener::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

QString saveDialogFolder(const QString& lastUsed, const QString& videos, const QString& home)
{
    // A remembered folder may have been deleted or unmounted since, hence the check on disk and
    // not just for an empty string.
    for (const QString& folder : {lastUsed, videos}) {
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    }
    return home;
}

std::optional<QString> FileSaveDialog::chooseSavePath(const QString& suggestedName)
{
    const QString key = QString::fromLatin1(lastFolderKey);
    // The folder held in memory wins; the preferences are consulted only until the first save of
    // this run.
    QString lastUsed = m_lastFolder;
    if (lastUsed.isEmpty() && m_preferences)
        lastUsed = m_preferences->value(key).toString();
    const QString folder =
        saveDialogFolder(lastUsed, QStandardPaths::writableLocation(QStandardPaths::MoviesLocation),
                         QDir::homePath());
    const QString path = QFileDialog::getSaveFileName(m_window, QStringLiteral("Save video"),
                                                      QDir(folder).filePath(suggestedName),
                                                      QStringLiteral("MP4 video (*.mp4)"));
    // An empty path means the user cancelled, and the remembered folder stays as it was.
    if (path.isEmpty())
        return std::nullopt;
    m_lastFolder = QFileInfo(path).absolutePath();
    if (m_preferences)
        m_preferences->setValue(key, m_lastFolder);
    return path;
}

} // namespace corvana
