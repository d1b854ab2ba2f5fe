#include "services/store/settings_preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

// A store update takes milliseconds; waiting longer than this means the other instance hangs.
constexpr int lockWaitMs = 5000;

} // namespace

SettingsPreferences::SettingsPreferences()
    : m_format(QSettings::NativeFormat)
    , m_settings(
          std::make_unique<QSettings>(QSettings::UserScope, u"Corvana"_s, u"Corvana Studio"_s))
{
}

SettingsPreferences::SettingsPreferences(const QString& fileName)
    : m_format(QSettings::IniFormat)
    , m_settings(std::make_unique<QSettings>(fileName, QSettings::IniFormat))
{
}

SettingsPreferences::SettingsPreferences(const QString& fileName, QSettings::Format format)
    : m_format(format)
    , m_settings(std::make_unique<QSettings>(fileName, format))
{
}

SettingsPreferences::~SettingsPreferences() = default;

PreferencesStore::Opener SettingsPreferences::opener() const
{
    // QSettings objects on one file may be used from different threads, each from its own; the
    // new one is made on the thread that calls the opener, so its deferred syncs run there too.
    return [fileName = m_settings->fileName(), format = m_format] {
        return std::unique_ptr<PreferencesStore>(new SettingsPreferences(fileName, format));
    };
}

QVariant SettingsPreferences::value(const QString& key) const
{
    // Pick up writes made by another instance (the CLI, a second window) since the last read.
    m_settings->sync();
    return m_settings->value(key);
}

bool SettingsPreferences::setValue(const QString& key, const QString& value)
{
    return write(key, value);
}

bool SettingsPreferences::remove(const QString& key)
{
    return write(key, QVariant());
}

bool SettingsPreferences::write(const QString& key, const QVariant& value)
{
    const auto put = [&](const QVariant& v) {
        if (v.isValid())
            m_settings->setValue(key, v);
        else
            m_settings->remove(key);
        m_settings->sync();
    };
    // status() keeps the first error it met, so an earlier failure would mask this write's
    // outcome.
    if (m_settings->status() != QSettings::NoError)
        renew();
    m_settings->sync();
    const QVariant before = m_settings->value(key);
    put(value);
    if (m_settings->status() != QSettings::AccessError && onDisk(key) == value)
        return true;

    // QSettings keeps an unwritten value in its cache, shared by every QSettings on the file in
    // this process, and would read it back as if stored: put back what the file held. After a
    // cut-off write that also mends the file when the older, shorter value fits.
    put(before);
    m_writeError = u"cannot write "_s + QDir::toNativeSeparators(m_settings->fileName());
    renew();
    return false;
}

std::optional<QVariant> SettingsPreferences::onDisk(const QString& key) const
{
    // Qt reports success for a write the file system cut short (a full disk) and keeps the
    // whole value in its process-wide cache, so the file is read back through a copy that no
    // QSettings in this process has seen.
    if (!QFileInfo::exists(m_settings->fileName()))
        return QVariant(); // nothing written yet, so nothing stored
    QTemporaryDir scratch;
    const QString copy = scratch.filePath(QFileInfo(m_settings->fileName()).fileName());
    if (!scratch.isValid() || !QFile::copy(m_settings->fileName(), copy))
        return std::nullopt;
    return QSettings(copy, m_format).value(key);
}

void SettingsPreferences::renew()
{
    const QString fileName = m_settings->fileName();
    m_settings.reset();
    m_settings = std::make_unique<QSettings>(fileName, m_format);
}

bool SettingsPreferences::exclusively(const std::function<void()>& update)
{
    const QFileInfo file(m_settings->fileName());
    // The store's folder may not exist before its first write; the lock file lives in it.
    QDir().mkpath(file.absolutePath());
    // Not QSettings' own "<file>.lock": it takes that one inside sync(), and QLockFile does not
    // nest.
    QLockFile lock(file.absoluteFilePath() + u".update.lock"_s);
    if (!lock.tryLock(lockWaitMs)) {
        m_writeError = lock.error() == QLockFile::LockFailedError
                           ? u"another Corvana Studio kept the preferences locked"_s
                           : u"cannot write "_s + QDir::toNativeSeparators(file.absolutePath());
        return false;
    }
    update();
    return true;
}

} // namespace corvana
