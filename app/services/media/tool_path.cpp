#include "services/media/tool_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace corvana {

using namespace Qt::StringLiterals;

void useBundledTools()
{
#ifndef Q_OS_MACOS
    // CORVANA_TOOLS_DIR wins (tests); else the installed and the build-tree layout, which share
    // the same place relative to the executable.
    QString folder = qEnvironmentVariable("CORVANA_TOOLS_DIR");
    if (folder.isEmpty())
        folder = QDir(QCoreApplication::applicationDirPath())
                     .absoluteFilePath(u"../libexec/corvana-studio/bin"_s);
    if (!QFileInfo(folder).isDir())
        return;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QDir::cleanPath(folder).toLocal8Bit() + (path.isEmpty() ? "" : ":" + path));
#endif
}

} // namespace corvana
