#pragma once

#include "platform.h"

#include <QPointer>
#include <QWidget>

namespace corvana {

class DesktopUrlOpener final : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override;
};

// The system save dialog, parented to the main window.
class FileSaveDialog final : public SaveFileDialog {
public:
    void setWindow(QWidget* window) { m_window = window; }
    std::optional<QString> chooseSavePath(const QString& suggestedName) override;

private:
    QPointer<QWidget> m_window;
};

} // namespace corvana
