/*
 * Keeps the whole project list as one JSON text under a single preferences key, so each save reads
 * the list, changes it in memory and writes it back whole. Reading tells an unset key, which gives
 * an empty list, from a value it cannot parse, which gives nullopt. Loading shows both as empty,
 * while saving first copies the unparsable value to another key and gives up if that copy fails.
 */
#include "services/project_store.h"

#include <algorithm>

namespace corvana {

std::optional<QList<StudioProject>> ProjectStore::read() const
{
    const QVariant stored = m_preferences.value(key);
    if (!stored.isValid())
        return QList<StudioProject>();
    // Another type, such as a string list, is not converted but reported as unreadable, so save()
    // copies it aside.
    if (stored.typeId() != QMetaType::QString)
        return std::nullopt;
    try {
        const Json list = Json::parse(stored.toString().toStdString());
        if (!list.is_array())
            return std::nullopt;
        QList<StudioProject> projects;
        projects.reserve(static_cast<qsizetype>(list.size()));
        for (const Json& entry : list) {
            if (entry.is_object())
                projects.append(StudioProject::fromJson(entry));
        }
        return projects;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

namespace {

void sortNewestFirst(QList<StudioProject>& projects)
{
    // QString's operator< compares UTF-16 code units; stable keeps stored order on ties.
    std::stable_sort(
        projects.begin(), projects.end(),
        [](const StudioProject& a, const StudioProject& b) { return b.updatedAt < a.updatedAt; });
}

QString storedText(const QVariant& value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(u", ");
    return value.toString();
}

} // namespace

QList<StudioProject> ProjectStore::load() const
{
    QList<StudioProject> projects = read().value_or(QList<StudioProject>());
    sortNewestFirst(projects);
    return projects;
}

void ProjectStore::save(const StudioProject& project)
{
    std::optional<QList<StudioProject>> stored = read();
    if (!stored) {
        if (!keepAside(storedText(m_preferences.value(key))))
            return; // nowhere safe to put it: leave the store as it is
        stored.emplace();
    }
    // Sorting before the prepend makes the resize cut the oldest: 24 stored projects plus a new id
    // make 25, and the last one goes.
    QList<StudioProject> projects = std::move(*stored);
    sortNewestFirst(projects);
    projects.removeIf([&](const StudioProject& p) { return p.id == project.id; });
    projects.prepend(project);
    if (projects.size() > capacity)
        projects.resize(capacity);

    Json list = Json::array();
    for (const StudioProject& p : std::as_const(projects))
        list.push_back(p.toJson());
    m_preferences.setValue(key, QString::fromStdString(list.dump()));
}

bool ProjectStore::keepAside(const QString& unreadable)
{
    // Never overwrite an earlier unreadable value that differs: number the new one instead.
    QString target = asideKey;
    // Tries the bare key, then ".2", ".3" and so on, up to the first free key or one already
    // holding this text.
    for (int n = 2;; ++n) {
        const QVariant existing = m_preferences.value(target);
        if (!existing.isValid())
            return m_preferences.setValue(target, unreadable);
        if (storedText(existing) == unreadable)
            return true;
        target = asideKey + u'.' + QString::number(n);
    }
}

} // namespace corvana
