#pragma once

#include "services/platform.h"

#include <QPointer>
#include <QWidget>

namespace corvana {

class DesktopUrlOpener final : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override;
};

// The folder a save dialog opens in: the first of these that is an existing folder, else
// `home`.
QString saveDialogFolder(const QString& lastUsed, const QString& videos, const QString& home);

// The system save dialog, parented to the main window. It opens in the folder last saved to
// (remembered in the preferences when given), else the user's Videos folder.
class FileSaveDialog final : public SaveFileDialog {
public:
    static constexpr auto lastFolderKey = "saveDialog/lastFolder";

    void setWindow(QWidget* window) { m_window = window; }
    void setPreferences(PreferencesStore* preferences) { m_preferences = preferences; }
    std::optional<QString> chooseSavePath(const QString& suggestedName) override;

private:
    QPointer<QWidget> m_window;
    PreferencesStore* m_preferences = nullptr;
    QString m_lastFolder;
};

} // namespace corvana
