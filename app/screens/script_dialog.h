#pragma once

#include <QDialog>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace corvana {

struct AppTheme;

// "Start from a script": a pasted or opened script, whether the agent polishes the scenes, and
// the reason a script cannot be used. Shows what it is given; reports each action by a signal.
class ScriptDialog final : public QDialog {
    Q_OBJECT

public:
    // Asks for a script file; nothing when the user cancels.
    using FileChooser = std::function<std::optional<QString>(QWidget* parent)>;

    // Without a chooser, Qt's open-file dialog for .txt and .md files.
    explicit ScriptDialog(const AppTheme& theme, QWidget* parent = nullptr,
                          FileChooser chooseFile = {});

    void setScript(const QString& text);
    // Empty hides the message.
    void setError(const QString& message);
    // Polishing needs the agent: offered only while it is online.
    void setAgentOnline(bool online);

    [[nodiscard]] QPlainTextEdit* scriptField() const { return m_text; }
    [[nodiscard]] QPushButton* openButton() const { return m_open; }
    [[nodiscard]] QCheckBox* polishBox() const { return m_polish; }
    [[nodiscard]] QPushButton* createButton() const { return m_create; }
    [[nodiscard]] QLabel* errorLine() const { return m_error; }

Q_SIGNALS:
    void createRequested(const QString& script, bool polish);
    void fileChosen(const QString& path);

private:
    FileChooser m_chooseFile;
    QPlainTextEdit* m_text;
    QPushButton* m_open;
    QCheckBox* m_polish;
    QLabel* m_error;
    QPushButton* m_create;
};

} // namespace corvana
