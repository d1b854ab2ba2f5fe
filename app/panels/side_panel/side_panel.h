#pragma once

#include "models/chat_message.h"
#include "models/media_item.h"
#include "panels/side_panel/media_gallery.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class QVariantAnimation;
class QVBoxLayout;

namespace corvana {

struct AppTheme;

// The agent chat: the status line, the messages with their artifact cards, the thinking row
// while a reply is awaited, and the composer. Paints plain values; a typed line goes out
// through sendRequested. From the second change on it follows the end of the list with a
// 200 ms ease-out scroll.
class AgentChat final : public QWidget {
    Q_OBJECT

public:
    explicit AgentChat(const AppTheme& theme, QWidget* parent = nullptr);

    // std::nullopt while the status is awaited.
    void setStatus(std::optional<bool> online, const QString& model);
    void setConversation(const QList<ChatMessage>& messages, bool busy);

    [[nodiscard]] QLineEdit* composerField() const { return m_field; }
    [[nodiscard]] QToolButton* sendButton() const { return m_send; }
    [[nodiscard]] QScrollArea* messageList() const { return m_list; }
    [[nodiscard]] QLabel* statusLabel() const { return m_statusText; }
    [[nodiscard]] QWidget* thinkingRow() const { return m_thinking; }
    [[nodiscard]] qsizetype bubbleCount() const { return m_bubbles.size(); }
    [[nodiscard]] bool following() const;

Q_SIGNALS:
    void sendRequested(const QString& text);
    // A button the agent offered under one of its lines (ChatAction::key).
    void actionRequested(const QString& key);

private:
    QWidget* bubble(const ChatMessage& message);
    void submit();
    void follow();

    const AppTheme& m_theme;
    QLabel* m_statusDot;
    QLabel* m_statusText;
    QScrollArea* m_list;
    QVBoxLayout* m_items;
    QWidget* m_thinking;
    QLineEdit* m_field;
    QToolButton* m_send;
    QVariantAnimation* m_follow;
    QList<ChatMessage> m_messages;
    QList<QWidget*> m_bubbles;
    bool m_busy = false;
    bool m_enabled = true;
    bool m_first = true;
};

// The collapsible column beside the rail: a header with the section's dot and title and a
// collapse button, then the agent chat, a media gallery (Images, Clips, Music) or the Voice
// section's note. A new view is made each time it is shown, as the chat's status and scroll
// position start afresh; the galleries' inputs are kept, so a gallery shows them at once.
class SidePanel final : public QWidget {
    Q_OBJECT

public:
    explicit SidePanel(const AppTheme& theme, QWidget* parent = nullptr);

    // Shows the view of `railIndex`, made anew.
    void showView(int railIndex);
    [[nodiscard]] int railIndex() const { return m_railIndex; }
    // The chat while the agent view is shown, else null.
    [[nodiscard]] AgentChat* chat() const { return m_chat; }
    // The gallery while Images, Clips or Music is shown, else null.
    [[nodiscard]] MediaGallery* gallery() const { return m_gallery; }
    // What the gallery of `kind` shows, now or when it is next opened.
    void setGallery(MediaKind kind, const GalleryInputs& inputs);
    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    [[nodiscard]] QToolButton* collapseButton() const { return m_collapse; }

Q_SIGNALS:
    void collapseClicked();
    // A gallery's actions (MediaGallery).
    void importRequested(corvana::MediaKind kind, const QStringList& paths);
    void removeRequested(const corvana::MediaItem& item);
    void refusalsDismissed(corvana::MediaKind kind);

private:
    const AppTheme& m_theme;
    QLabel* m_dot;
    QLabel* m_title;
    QToolButton* m_collapse;
    QVBoxLayout* m_layout;
    QPointer<QWidget> m_view;
    QPointer<AgentChat> m_chat;
    QPointer<MediaGallery> m_gallery;
    GalleryInputs m_galleries[3];
    int m_railIndex = -1;
};

} // namespace corvana
