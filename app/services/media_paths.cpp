#include "services/media_paths.h"

#include <QDir>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

QString ensured(const QString& path)
{
    QDir().mkpath(path);
    return path;
}

} // namespace

QString mediaWorkDir()
{
    return ensured(QDir::tempPath() + u"/corvana-media"_s);
}

QString mediaRenderDir()
{
    return ensured(mediaWorkDir() + u"/render"_s);
}

} // namespace corvana
