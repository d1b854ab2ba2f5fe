#include "services/accounts/account_data.h"

#include "models/project_naming.h"
#include "services/media/media_paths.h"
#include "services/platform.h"
#include "services/store/project_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace corvana::account_data {

using namespace Qt::StringLiterals;

QString safeName(const QString& accountId)
{
    return identifierFileStem(accountId, 16);
}

QString rendersDirectory(const QString& accountId)
{
    return studioDataDir() + u"/accounts/"_s + safeName(accountId) + u"/renders"_s;
}

std::optional<QString> remove(PreferencesStore& preferences, const QString& accountId)
{
    ProjectStore store(preferences, accountId);
    const ProjectStore::Removal removal = store.removeAll();
    QStringList kept;
    // Adopted projects kept their renders in the shared folder; only files directly in it go.
    const QString shared = QFileInfo(studioDataDir() + u"/renders"_s).canonicalFilePath();
    for (const StudioProject& project : removal.projects) {
        if (!project.renderPath)
            continue;
        const QFileInfo render(*project.renderPath);
        if (shared.isEmpty() || !render.exists() ||
            QFileInfo(render.absolutePath()).canonicalFilePath() != shared)
            continue;
        if (!QFile::remove(render.absoluteFilePath()))
            kept.append(QDir::toNativeSeparators(render.absoluteFilePath()));
    }
    const QString folder = studioDataDir() + u"/accounts/"_s + safeName(accountId);
    // A link planted in place of the folder goes as a link, never with its target's files.
    if (!removeTree(folder))
        kept.append(QDir::toNativeSeparators(folder));
    if (removal.failure)
        kept.prepend(u"the project list ("_s + *removal.failure + u')');
    if (kept.isEmpty())
        return std::nullopt;
    return kept.join(u", "_s);
}

} // namespace corvana::account_data
