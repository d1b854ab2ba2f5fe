#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>

#include <optional>

namespace corvana {

// The platform services the host registers and the app logic calls. The real host hands in
// QSettings, QDesktopServices and QFileDialog; tests hand in temporary or scripted ones.

// A persistent string key-value store.
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;
    // An invalid QVariant when the key is not set. Stored values may be of any kind.
    [[nodiscard]] virtual QVariant value(const QString& key) const = 0;
    // Writes and waits for the write to reach storage; false when it did not.
    virtual bool setValue(const QString& key, const QString& value) = 0;
    virtual bool remove(const QString& key) = 0;
};

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Opens a web address in the browser or a local file with its default application.
    virtual bool openUrl(const QUrl& url) = 0;
};

class SaveFileDialog {
public:
    virtual ~SaveFileDialog() = default;
    // The chosen path, or nothing when the user cancelled.
    virtual std::optional<QString> chooseSavePath(const QString& suggestedName) = 0;
};

struct Platform {
    PreferencesStore& preferences;
    UrlOpener& urlOpener;
    SaveFileDialog& saveDialog;
};

} // namespace corvana
