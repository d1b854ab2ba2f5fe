#pragma once

#include "services/platform.h"

#include <QSettings>

#include <memory>
#include <optional>

namespace corvana {

// The preferences store over QSettings: a plist on macOS, an INI file on Linux. Updates made
// through exclusively() hold a lock file beside the store, so two running instances (the studio
// and the command line, two windows) never lose each other's changes.
class SettingsPreferences final : public PreferencesStore {
public:
    // The user's own store for this application.
    SettingsPreferences();
    // A store in `fileName` (INI format), for tools and tests.
    explicit SettingsPreferences(const QString& fileName);
    ~SettingsPreferences() override;
    Q_DISABLE_COPY_MOVE(SettingsPreferences)

    [[nodiscard]] QVariant value(const QString& key) const override;
    bool setValue(const QString& key, const QString& value) override;
    bool remove(const QString& key) override;
    [[nodiscard]] QString writeError() const override { return m_writeError; }
    bool exclusively(const std::function<void()>& update) override;
    [[nodiscard]] Opener opener() const override;

    [[nodiscard]] QString fileName() const { return m_settings->fileName(); }

private:
    SettingsPreferences(const QString& fileName, QSettings::Format format);
    // Sets `key` to `value` (removes it for an invalid value) and syncs; on failure puts the key
    // back as it was on disk.
    bool write(const QString& key, const QVariant& value);
    // `key` as the file on disk holds it, past QSettings' cache; nothing when that cannot be
    // read.
    [[nodiscard]] std::optional<QVariant> onDisk(const QString& key) const;
    // A fresh QSettings on the same file: its status() reports only errors met from now on.
    void renew();

    QSettings::Format m_format;
    std::unique_ptr<QSettings> m_settings;
    QString m_writeError;
};

} // namespace corvana
