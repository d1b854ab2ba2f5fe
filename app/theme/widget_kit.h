#pragma once

#include "theme/theme.h"

#include <QLabel>
#include <QTimer>

#include <chrono>
#include <optional>

class QFrame;
class QPushButton;

namespace corvana {

// The application's one style sheet, built from the theme's colours, radii and fonts. Widgets
// carry object names or a "role" (and for labels a "tone") that it selects; AppTheme::apply sets
// it once on the application.
QString appStyleSheet(const AppTheme& theme);

// Builders for what the screens and panels make again and again, so that each looks the same
// everywhere and takes its look from the one sheet.
namespace kit {

// Text colours the sheet knows by name (QLabel[tone=...]).
enum class Tone { primary, secondary, muted, accent, warning, ok };

void setRole(QWidget* widget, const char* role);
void setTone(QLabel* label, Tone tone);
// A colour that follows state or data (a status, a count that turns green): the one rule the
// widget carries itself, since the sheet cannot know every colour a status may take.
void setTextColor(QWidget* widget, Argb color);

// A framed surface: panel fill, rule border, rounded. `radius` is one the sheet knows: 10 or 12.
QFrame* card(const QString& objectName, QWidget* parent, int radius = 12);
// A 1-pixel line in the rule colour.
QFrame* rule(QWidget* parent);
// Outside text stays plain text: never read as rich text.
QLabel* plainLabel(const QString& text, const QFont& font, Tone tone, QWidget* parent);
// Small, muted, upper-case, widely spaced: the heading over a group.
QLabel* caption(const QString& text, const AppTheme& theme, QWidget* parent);
// A round dot of `diameter` whose colour follows a status.
QLabel* statusDot(Argb color, int diameter, QWidget* parent);
void setDotColor(QLabel* dot, Argb color);
// A patch filled with a colour from data (an accent, a status), rounded by `radius`; with a
// `frame`, ringed 2 pixels wide in that colour.
void setFill(QWidget* widget, Argb color, int radius, std::optional<Argb> frame = {});

// The call to action: filled in the accent colour. `Filled::dialog` is the compact form inside
// dialogs; `Filled::warning` the same for an action that cannot be undone.
enum class Filled { large, dialog, warning };
QPushButton* filledButton(const QString& text, QWidget* parent, Filled look = Filled::large);

} // namespace kit

// A short message floating over the bottom of a window for a few seconds. One per host: the
// newest replaces any shown. Plain text only.
class Toast final : public QLabel {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultDuration = std::chrono::seconds(4);
    // The studio's notice: 420 wide, above its own bottom bar.
    static constexpr int noticeWidth = 420;
    static constexpr int lifetimeMs = 4000;

    struct Placement {
        int maxWidth;
        int bottomGap;
        bool centred;
    };
    // Over a whole window, centred text; or over the studio, clear of its bottom bar.
    static constexpr Placement windowPlacement{480, 24, true};
    static constexpr Placement studioPlacement{noticeWidth, 56, false};

    // A hidden toast over `host`, shown by showNotice.
    Toast(const AppTheme& theme, QWidget* host, Placement placement = studioPlacement);

    // Shows `text` over the window that holds `anchor`, reusing that window's toast.
    static Toast* showOn(QWidget* anchor, const QString& text,
                         std::chrono::milliseconds duration = defaultDuration);

    void showNotice(const QString& message);
    void showFor(const QString& message, std::chrono::milliseconds duration);
    [[nodiscard]] QString message() const { return text(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Toast(QWidget* host, Placement placement);
    void place();

    Placement m_placement;
    QTimer m_timer;
};

} // namespace corvana
