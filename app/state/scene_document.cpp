/*
 * Edits a list of scenes through undo commands. A public edit works out the wanted scene or list,
 * returns when there is nothing to do, and otherwise pushes a command; QUndoStack runs redo()
 * inside push(), and that puts the new list in place through replace(). EditScene holds one scene
 * before and after and can absorb later typing, while ReplaceScenes holds both whole lists. Edits
 * other than updateScene() raise m_burst before they push, which ends any run of typing.
 */
#include "state/scene_document.h"

#include <QUndoCommand>

#include <algorithm>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

// The one text field in which `after` differs from `before`, or nothing when the change is
// not typing in one field (a revision, an accent, a chart row added).
QString typedField(const Scene& before, const Scene& after)
{
    if (before.copyWith({.headline = after.headline}) == after)
        return u"headline"_s;
    if (before.copyWith({.subtitle = after.subtitle}) == after)
        return u"subtitle"_s;
    if (before.copyWith({.narration = after.narration.value_or(QString())}) == after)
        return u"narration"_s;
    if (before.copyWith({.chartData = after.chartData}) != after ||
        before.chartData.size() != after.chartData.size())
        return {};
    QString field;
    for (qsizetype i = 0; i < before.chartData.size(); ++i) {
        const ChartDatum& a = before.chartData[i];
        const ChartDatum& b = after.chartData[i];
        if (a == b)
            continue;
        // A second changed row, or one row with both label and value changed, is not typing in one
        // field.
        if (!field.isEmpty() || (a.label != b.label && a.value != b.value))
            return {};
        field = u"chart."_s + QString::number(i) + (a.label != b.label ? u".label"_s : u".value"_s);
    }
    return field;
}

} // namespace

// One scene replaced; typing merges into it.
class SceneDocument::EditScene final : public QUndoCommand {
public:
    static constexpr int mergeId = 1;

    EditScene(SceneDocument& document, int index, Scene after)
        : m_document(document)
        , m_index(index)
        , m_before(document.m_scenes.at(index))
        , m_after(std::move(after))
        , m_field(typedField(m_before, m_after))
        , m_burst(document.m_burst)
        , m_lastMicros(document.m_clock())
    {
    }

    // QUndoStack tries a merge just when both ids are equal and not -1, so an edit without a
    // single typed field stays a step of its own.
    [[nodiscard]] int id() const override { return m_field.isEmpty() ? -1 : mergeId; }

    // Called on the older command with the one just pushed and already run. On true the stack
    // deletes the newer one, and m_before here stays, so one undo brings back the text from before
    // the burst.
    bool mergeWith(const QUndoCommand* other) override
    {
        const auto* next = static_cast<const EditScene*>(other);
        // The pause counts from the last merged edit, not the first: edits at 0, 0.8 and 1.6 s all
        // merge, while a gap of exactly 1 s starts a new step. A negative gap, from a clock set
        // back, does too.
        const qint64 pause = next->m_lastMicros - m_lastMicros;
        if (next->m_burst != m_burst || next->m_index != m_index || next->m_field != m_field ||
            next->m_before.id != m_after.id || pause < 0 || pause >= typingPauseMicros)
            return false;
        m_after = next->m_after;
        m_lastMicros = next->m_lastMicros;
        return true;
    }

    void redo() override
    {
        // The first time the edit is made where the user is; later it shows what it brings back.
        put(m_after, m_done);
        m_done = true;
    }
    void undo() override { put(m_before, true); }

private:
    void put(const Scene& scene, bool select)
    {
        // m_index still fits, because the stack undoes and redoes in order and the list then has
        // the length it had when the edit was made.
        QList<Scene> scenes = m_document.m_scenes;
        scenes[m_index] = scene;
        m_document.replace(std::move(scenes), select ? m_index : m_document.m_selected);
    }

    SceneDocument& m_document;
    const int m_index;
    const Scene m_before;
    Scene m_after;
    const QString m_field;
    const quint64 m_burst;
    qint64 m_lastMicros;
    bool m_done = false;
};

// The whole list replaced: scenes added, deleted, moved or retimed.
class SceneDocument::ReplaceScenes final : public QUndoCommand {
public:
    ReplaceScenes(SceneDocument& document, QList<Scene> after, int selectedAfter)
        : m_document(document)
        , m_before(document.m_scenes)
        , m_selectedBefore(document.m_selected)
        , m_after(std::move(after))
        , m_selectedAfter(selectedAfter)
    {
    }

    void redo() override { m_document.replace(m_after, m_selectedAfter); }
    void undo() override { m_document.replace(m_before, m_selectedBefore); }

private:
    SceneDocument& m_document;
    const QList<Scene> m_before;
    const int m_selectedBefore;
    const QList<Scene> m_after;
    const int m_selectedAfter;
};

SceneDocument::SceneDocument(QList<Scene> scenes, int selected, Clock clock)
    : m_scenes(std::move(scenes))
    , m_selected(std::clamp(selected, 0, static_cast<int>(m_scenes.size()) - 1))
    , m_clock(std::move(clock))
{
    // Qt takes a limit only while the stack is empty, so this comes before any push.
    m_history.setUndoLimit(historyLimit);
}

SceneDocument::~SceneDocument() = default;

void SceneDocument::replace(QList<Scene> scenes, int selected)
{
    m_scenes = std::move(scenes);
    m_selected = std::clamp(selected, 0, static_cast<int>(m_scenes.size()) - 1);
    ++m_revision;
}

void SceneDocument::select(int index)
{
    if (index >= 0 && index < m_scenes.size())
        m_selected = index;
}

QList<Scene> SceneDocument::reflowed(const QList<Scene>& scenes)
{
    QList<Scene> result;
    result.reserve(scenes.size());
    double t = 0.0;
    for (const Scene& s : scenes) {
        // Durations of 3, 5 and 4 s become 0-3, 3-8 and 8-12, whatever the old start times were.
        const double d = s.endSeconds - s.startSeconds;
        result.append(s.copyWith({.startSeconds = t, .endSeconds = t + d}));
        t += d;
    }
    return result;
}

void SceneDocument::updateScene(const Scene& replacement)
{
    // The selected scene first: ids from a model's plan are not guaranteed to be unique.
    qsizetype index = m_scenes.at(m_selected).id == replacement.id ? m_selected : -1;
    if (index < 0) {
        const auto it = std::find_if(m_scenes.cbegin(), m_scenes.cend(),
                                     [&](const Scene& s) { return s.id == replacement.id; });
        if (it == m_scenes.cend())
            return;
        index = it - m_scenes.cbegin();
    }
    // A push would clear the steps redo can bring back, so an edit without effect must not reach
    // the stack.
    if (m_scenes.at(index) == replacement)
        return;
    m_history.push(new EditScene(*this, static_cast<int>(index), replacement));
}

void SceneDocument::setDuration(double seconds)
{
    QList<Scene> scenes = m_scenes;
    const Scene& current = scenes.at(m_selected);
    scenes[m_selected] = current.copyWith({.endSeconds = current.startSeconds + seconds});
    scenes = reflowed(scenes);
    // Compared after the reflow, because that also closes gaps: scenes at 0-3 and 4-6 become 0-3
    // and 3-5 even when the duration asked for is the current one.
    if (scenes == m_scenes)
        return;
    ++m_burst;
    m_history.push(new ReplaceScenes(*this, std::move(scenes), m_selected));
}

void SceneDocument::setBackground(int index, const std::optional<SceneBackground>& background)
{
    if (index < 0 || index >= m_scenes.size() || m_scenes.at(index).background == background)
        return;
    Scene after = m_scenes.at(index);
    after.background = background;
    ++m_burst;
    m_history.push(new EditScene(*this, index, std::move(after)));
}

void SceneDocument::addScene(const QString& id)
{
    Scene added;
    added.id = id;
    added.type = u"text_card"_s;
    added.title = u"New scene"_s;
    // These times carry just the length; reflowed() moves the scene, so after a selected scene at
    // 0-3 it runs 3-7.
    added.startSeconds = 0.0;
    added.endSeconds = 4.0;
    added.accent = palette::cyan;
    added.headline = u"New headline"_s;
    QList<Scene> scenes = m_scenes;
    scenes.insert(m_selected + 1, added);
    ++m_burst;
    m_history.push(new ReplaceScenes(*this, reflowed(scenes), m_selected + 1));
}

void SceneDocument::deleteScene()
{
    // scene() and total() need a scene to return, so the last one stays.
    if (m_scenes.size() <= 1)
        return;
    QList<Scene> scenes = m_scenes;
    scenes.removeAt(m_selected);
    // The next scene slides into the freed index and gets selected; deleting the last of five,
    // index 4, selects index 3.
    const int selected = std::clamp(m_selected, 0, static_cast<int>(scenes.size()) - 1);
    ++m_burst;
    m_history.push(new ReplaceScenes(*this, reflowed(scenes), selected));
}

void SceneDocument::moveScene(int delta)
{
    const int target = m_selected + delta;
    if (target < 0 || target >= m_scenes.size() || delta == 0)
        return;
    QList<Scene> scenes = m_scenes;
    scenes.move(m_selected, target);
    ++m_burst;
    m_history.push(new ReplaceScenes(*this, reflowed(scenes), target));
}

void SceneDocument::undo()
{
    ++m_burst; // typing after an undo is a step of its own
    m_history.undo();
}

void SceneDocument::redo()
{
    ++m_burst;
    m_history.redo();
}

} // namespace corvana
