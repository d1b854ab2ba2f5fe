#include "services/store/project_store.h"

#include "models/json_fields.h"
#include "services/accounts/account_data.h"

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QSet>

#include <algorithm>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

void sortNewestFirst(QList<StudioProject>& projects)
{
    // QString's operator< compares UTF-16 code units; stable keeps stored order on ties.
    std::stable_sort(
        projects.begin(), projects.end(),
        [](const StudioProject& a, const StudioProject& b) { return b.updatedAt < a.updatedAt; });
}

// A stored value of any kind as text that keeps all of its content: another program may have
// written a list, a number, a rectangle or raw bytes under our key.
QString asideText(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QStringList: {
        Json list = Json::array();
        for (const QString& entry : value.toStringList())
            list.push_back(json_fields::utf8(entry));
        return QString::fromStdString(list.dump());
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        if (QUtf8StringView(bytes).isValidUtf8())
            return QString::fromUtf8(bytes);
        return u"@ByteArray(base64:"_s + QString::fromLatin1(bytes.toBase64()) + u')';
    }
    default:
        break;
    }
    if (value.canConvert<QString>()) {
        if (QString text = value.toString(); !text.isEmpty())
            return text; // numbers, booleans, dates
    }
    // Anything else (a rectangle, a size, a map) in Qt's own stream form, as QSettings itself
    // stores it in an INI file.
    QByteArray stream;
    {
        QDataStream out(&stream, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        out << value;
    }
    return u"@Variant(base64:"_s + QString::fromLatin1(stream.toBase64()) + u')';
}

// The array's entries as far as they can be read: an entry nested deeper than any project is
// discarded while it is parsed (never built, so never walked recursively), and the indexes of
// such entries are reported.
Json parseEntries(const std::string& text, QSet<std::size_t>* tooDeep)
{
    std::size_t entry = 0;
    bool started = false;
    const Json::parser_callback_t limitDepth = [&](int depth, Json::parse_event_t event, Json&) {
        const bool opens =
            event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (depth == 1 && (opens || event == Json::parse_event_t::value)) {
            if (started)
                ++entry;
            started = true;
        }
        if (opens && depth >= json_fields::maxJsonDepth) {
            tooDeep->insert(entry);
            return false;
        }
        return true;
    };
    return Json::parse(text, limitDepth);
}

} // namespace

ProjectStore::ProjectStore(PreferencesStore& preferences, const QString& owner)
    : m_preferences(preferences)
    , m_key(owner.isEmpty() ? key : ownerKey(owner))
{
}

ProjectStore::ProjectStore(std::unique_ptr<PreferencesStore> own, QString listKey)
    : m_own(std::move(own))
    , m_preferences(*m_own)
    , m_key(std::move(listKey))
{
}

ProjectStore::Opener ProjectStore::opener() const
{
    PreferencesStore::Opener preferences = m_preferences.opener();
    if (!preferences)
        return {};
    return [preferences = std::move(preferences), key = m_key] {
        return std::unique_ptr<ProjectStore>(new ProjectStore(preferences(), key));
    };
}

QString ProjectStore::ownerKey(const QString& accountId)
{
    return u"projects.account."_s + account_data::safeName(accountId);
}

ProjectStore::Stored ProjectStore::read(const QString& listKey) const
{
    const QVariant stored = m_preferences.value(listKey);
    if (!stored.isValid())
        return {};
    if (stored.typeId() != QMetaType::QString)
        return {{}, false};
    try {
        QSet<std::size_t> tooDeep;
        const Json list = parseEntries(stored.toString().toStdString(), &tooDeep);
        if (!list.is_array())
            return {{}, false};
        Stored result;
        result.projects.reserve(static_cast<qsizetype>(list.size()));
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Json& entry = list[i];
            if (!entry.is_object())
                continue; // skipped, as any reader of the list would
            if (tooDeep.contains(i)) {
                result.complete = false;
                continue;
            }
            try {
                result.projects.append(StudioProject::fromJson(entry));
            } catch (const Json::exception&) {
                result.complete = false; // one unreadable project hides none of the others
            }
        }
        return result;
    } catch (const Json::exception&) {
        return {{}, false};
    }
}

QList<StudioProject> ProjectStore::load() const
{
    QList<StudioProject> projects = read(m_key).projects;
    sortNewestFirst(projects);
    return projects;
}

std::optional<QString> ProjectStore::save(const StudioProject& project)
{
    std::optional<QString> failure;
    if (!m_preferences.exclusively([&] { failure = saveLocked(project); }))
        return m_preferences.writeError();
    return failure;
}

std::optional<QString> ProjectStore::saveLocked(const StudioProject& project)
{
    Stored stored = read(m_key);
    if (!stored.complete && !keepAside(m_key, m_preferences.value(m_key)))
        return m_preferences.writeError(); // nowhere safe to put it: leave the store as it is
    QList<StudioProject> projects = std::move(stored.projects);
    sortNewestFirst(projects);
    projects.removeIf([&](const StudioProject& p) { return p.id == project.id; });
    projects.prepend(project);
    if (projects.size() > capacity)
        projects.resize(capacity);
    if (!writeList(projects))
        return m_preferences.writeError();
    return std::nullopt;
}

bool ProjectStore::writeList(const QList<StudioProject>& projects)
{
    Json list = Json::array();
    for (const StudioProject& p : projects)
        list.push_back(p.toJson());
    return m_preferences.setValue(m_key, QString::fromStdString(list.dump()));
}

std::optional<QString> ProjectStore::adoptUnowned()
{
    if (m_key == key)
        return std::nullopt;
    std::optional<QString> failure;
    const bool locked = m_preferences.exclusively([&] {
        const QVariant unowned = m_preferences.value(key);
        if (!unowned.isValid())
            return;
        const Stored old = read(key);
        Stored own = read(m_key);
        // Whatever cannot be read stays where it can be found again.
        if ((!old.complete && !keepAside(key, unowned)) ||
            (!own.complete && !keepAside(m_key, m_preferences.value(m_key)))) {
            failure = m_preferences.writeError();
            return;
        }
        QList<StudioProject> projects = std::move(own.projects);
        for (const StudioProject& project : old.projects) {
            if (std::none_of(projects.cbegin(), projects.cend(),
                             [&](const StudioProject& p) { return p.id == project.id; }))
                projects.append(project);
        }
        sortNewestFirst(projects);
        // Not cut to the capacity: adopting never drops a project; the next save does that,
        // as it would have done to the old list.
        if (!writeList(projects) || !m_preferences.remove(key))
            failure = m_preferences.writeError();
    });
    if (!locked)
        return m_preferences.writeError();
    return failure;
}

ProjectStore::Removal ProjectStore::removeAll()
{
    Removal removal;
    const bool locked = m_preferences.exclusively([&] {
        removal.projects = read(m_key).projects;
        bool removed = m_preferences.remove(m_key);
        const QString aside = m_key + u".unreadable"_s;
        if (m_preferences.value(aside).isValid())
            removed = m_preferences.remove(aside) && removed;
        for (int n = 2; m_preferences.value(aside + u'.' + QString::number(n)).isValid(); ++n)
            removed = m_preferences.remove(aside + u'.' + QString::number(n)) && removed;
        if (!removed)
            removal.failure = m_preferences.writeError();
    });
    if (!locked)
        removal.failure = m_preferences.writeError();
    return removal;
}

bool ProjectStore::keepAside(const QString& listKey, const QVariant& unreadable)
{
    // Never overwrite an earlier unreadable value that differs: number the new one instead.
    const QString text = asideText(unreadable);
    const QString base = listKey + u".unreadable"_s;
    QString target = base;
    for (int n = 2;; ++n) {
        const QVariant existing = m_preferences.value(target);
        if (!existing.isValid())
            return m_preferences.setValue(target, text);
        if (asideText(existing) == text)
            return true;
        target = base + u'.' + QString::number(n);
    }
}

} // namespace corvana
