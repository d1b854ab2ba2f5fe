#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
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
    // Writes and waits for the write to reach storage; false when it did not, and the key then
    // reads as it did before.
    virtual bool setValue(const QString& key, const QString& value) = 0;
    virtual bool remove(const QString& key) = 0;
    // Why the last write that failed failed, in words a notice can show after a colon.
    [[nodiscard]] virtual QString writeError() const { return QStringLiteral("it was not stored"); }
    // Runs `update` (reads and writes of this store) while no other process can update the
    // store the same way, so a read-change-write never loses another's change. False, without
    // running it, when the store cannot be locked; writeError() then says why. A store only one
    // process uses needs no lock.
    virtual bool exclusively(const std::function<void()>& update)
    {
        update();
        return true;
    }
    // Makes another handle on the same storage, to be called on and used from one other thread
    // (a writer that keeps disk work off the UI thread). Empty when the store can only be used
    // from the thread that uses it now.
    using Opener = std::function<std::unique_ptr<PreferencesStore>()>;
    [[nodiscard]] virtual Opener opener() const { return {}; }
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
