/*
 * Names the folder that holds an account's files and erases what is stored for the account. The
 * project list goes first, and the projects it returns show which older renders to delete from the
 * shared folder; the account's own folder follows. A failed step does not stop the next, and what
 * stayed behind is returned as one text.
 */
#include "services/account_data.h"

#include "platform.h"
#include "services/media_paths.h"
#include "services/project_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace corvana::account_data {

using namespace Qt::StringLiterals;

QString safeName(const QString& accountId)
{
    constexpr qsizetype longest = 64;
    QString name;
    // An id beyond 64 characters is cut, which counts as a replacement, so the hash tells apart
    // two long ids with the same beginning.
    bool replaced = accountId.isEmpty() || accountId.size() > longest;
    for (const QChar ch : accountId.left(longest)) {
        const bool plain = (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z') ||
                           (ch >= u'0' && ch <= u'9') || ch == u'-' || ch == u'_';
        name.append(plain ? ch : u'_');
        replaced = replaced || !plain;
    }
    if (replaced) {
        // The hash covers the whole original id. "a.b" becomes "a_b-" and 16 hex digits, apart
        // from a real "a_b"; the longest result has 64 + 1 + 16 = 81 characters.
        const QByteArray hash =
            QCryptographicHash::hash(accountId.toUtf8(), QCryptographicHash::Sha256).toHex();
        name += u'-' + QString::fromLatin1(hash.left(16));
    }
    return name;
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
        // canonicalFilePath is empty for a missing path, so an empty `shared` must not be
        // compared. Resolved parents are compared, which leaves out files in subfolders.
        if (shared.isEmpty() || !render.exists() ||
            QFileInfo(render.absolutePath()).canonicalFilePath() != shared)
            continue;
        if (!QFile::remove(render.absoluteFilePath()))
            kept.append(QDir::toNativeSeparators(render.absoluteFilePath()));
    }
    const QString folder = studioDataDir() + u"/accounts/"_s + safeName(accountId);
    if (QDir dir(folder); dir.exists() && !dir.removeRecursively())
        kept.append(QDir::toNativeSeparators(folder));
    if (removal.failure)
        kept.prepend(u"the project list ("_s + *removal.failure + u')');
    if (kept.isEmpty())
        return std::nullopt;
    return kept.join(u", "_s);
}

} // namespace corvana::account_data
