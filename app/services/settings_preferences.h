#pragma once

#include "platform.h"

#include <QSettings>

namespace corvana {

// The preferences store over QSettings: a plist on macOS, an INI file on Linux.
class SettingsPreferences final : public PreferencesStore {
public:
    // The user's own store for this application.
    SettingsPreferences();
    // A store in `fileName` (INI format), for tools and tests.
    explicit SettingsPreferences(const QString& fileName);

    [[nodiscard]] QVariant value(const QString& key) const override;
    bool setValue(const QString& key, const QString& value) override;
    bool remove(const QString& key) override;

private:
    mutable QSettings m_settings;
};

} // namespace corvana
