#pragma once

#include "corvana_app_export.h"

#include <QWidget>

#include <memory>

class QApplication;

namespace corvana {

struct Platform;
class AppShell;

// Prepares the toolkit for the app: theme and fonts, locale, the bundled tool folder on PATH.
CORVANA_APP_EXPORT void prepareApplication(QApplication& app);

// The root of the application: it owns the program-wide services and shows the shell.
class CORVANA_APP_EXPORT CorvanaStudioApp final : public QWidget {
    Q_OBJECT

public:
    static inline const char* const title = "Corvana Studio";

    explicit CorvanaStudioApp(const Platform& platform, QWidget* parent = nullptr);
    ~CorvanaStudioApp() override;
    Q_DISABLE_COPY_MOVE(CorvanaStudioApp)

    [[nodiscard]] AppShell& shell() const;

private:
    struct Services;
    std::unique_ptr<Services> m_services;
    AppShell* m_shell = nullptr;
};

} // namespace corvana
