#include "services/settings_preferences.h"

namespace corvana {

using namespace Qt::StringLiterals;

SettingsPreferences::SettingsPreferences()
    : m_settings(QSettings::UserScope, u"Corvana"_s, u"Corvana Studio"_s)
{
}

SettingsPreferences::SettingsPreferences(const QString& fileName)
    : m_settings(fileName, QSettings::IniFormat)
{
}

QVariant SettingsPreferences::value(const QString& key) const
{
    // Pick up writes made by another instance (the CLI, a second window) since the last read.
    m_settings.sync();
    return m_settings.value(key);
}

bool SettingsPreferences::setValue(const QString& key, const QString& value)
{
    m_settings.setValue(key, value);
    m_settings.sync();
    return m_settings.status() == QSettings::NoError;
}

bool SettingsPreferences::remove(const QString& key)
{
    m_settings.remove(key);
    m_settings.sync();
    return m_settings.status() == QSettings::NoError;
}

} // namespace corvana
