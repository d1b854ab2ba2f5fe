#include "platform_services.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace corvana {

bool DesktopUrlOpener::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

std::optional<QString> FileSaveDialog::chooseSavePath(const QString& suggestedName)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    const QString path = QFileDialog::getSaveFileName(m_window, QStringLiteral("Save video"),
                                                      QDir(folder).filePath(suggestedName),
                                                      QStringLiteral("MP4 video (*.mp4)"));
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

} // namespace corvana
