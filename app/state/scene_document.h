#pragma once

#include "models/studio_models.h"
#include "services/clock.h"

#include <QList>
#include <QString>
#include <QUndoStack>

namespace corvana {

// The scenes of one project and which of them is selected. The scenes change only through
// edits on an undo stack of bounded length. A burst of typing in one field of one scene is one
// step: another field or scene, a pause of a second, or endTyping() (the field was left) starts
// the next. Undo and redo select the scene they change.
class SceneDocument final {
public:
    static constexpr int historyLimit = 200;
    static constexpr qint64 typingPauseMicros = 1'000'000;

    // `scenes` must not be empty.
    SceneDocument(QList<Scene> scenes, int selected, Clock clock);
    ~SceneDocument();
    Q_DISABLE_COPY_MOVE(SceneDocument)

    [[nodiscard]] const QList<Scene>& scenes() const { return m_scenes; }
    [[nodiscard]] int selected() const { return m_selected; }
    [[nodiscard]] const Scene& scene() const { return m_scenes.at(m_selected); }
    [[nodiscard]] double total() const { return m_scenes.last().endSeconds; }
    [[nodiscard]] bool canUndo() const { return m_history.canUndo(); }
    [[nodiscard]] bool canRedo() const { return m_history.canRedo(); }
    // How many steps undo can take back.
    [[nodiscard]] int undoCount() const { return m_history.index(); }
    // Grows with every change of the scenes, so a caller can tell whether an edit did anything.
    [[nodiscard]] quint64 revision() const { return m_revision; }

    // Not part of the history; an index outside the list is ignored.
    void select(int index);

    // Replaces the scene with the same id as `replacement`, wherever it now is, so an edit never
    // lands in another scene. Dropped for a scene that is gone or when nothing changes.
    void updateScene(const Scene& replacement);
    void setDuration(double seconds);
    // What the scene at `index` shows behind its texts (none: its designed backdrop); one step
    // of its own, which undo and redo bring back with the scene selected. Dropped for an index
    // outside the list or when nothing changes.
    void setBackground(int index, const std::optional<SceneBackground>& background);
    void addScene(const QString& id);
    void deleteScene();
    void moveScene(int delta);
    void undo();
    void redo();
    // The field being typed in was left: the next keystroke starts a new step.
    void endTyping() { ++m_burst; }

    // Every scene keeps its duration and order; the first starts at 0 and each next one where
    // the previous ends.
    [[nodiscard]] static QList<Scene> reflowed(const QList<Scene>& scenes);

private:
    class EditScene;
    class ReplaceScenes;
    void replace(QList<Scene> scenes, int selected);

    QList<Scene> m_scenes;
    int m_selected = 0;
    Clock m_clock;
    QUndoStack m_history;
    quint64 m_revision = 0;
    quint64 m_burst = 0; // typing merges only within one burst
};

} // namespace corvana
