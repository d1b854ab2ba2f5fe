/*
 * Drives the studio's state object without a window, from scene edits and playback to approvals,
 * narration, rendering and export. The fixtures pass in a store, a clock, a hand-driven ticker and
 * callbacks for speech, dialogs and the agent, so a test decides when time passes and what the
 * outside answers. An edit changes the scene list and the undo history at once, but its save waits
 * for a pause, so tests call flush() before they look at the store. Settings, approvals and
 * recorded renders are read back without that. Three fixtures share this: one with in-memory
 * preferences, one that adds an HTTP server as the agent's model, and one that saves to a file on
 * disk.
 */
#include "state/studio_state.h"

#include "services/agent/agent_service.h"
#include "services/agent/conversation_controller.h"
#include "services/media/media_library.h"
#include "services/store/project_store.h"
#include "services/store/settings_preferences.h"

#include "async_test.h"
#include "fake_tools.h"
#include "media_test.h"
#include "test_http_server.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <limits>

#include <QSignalSpy>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

using namespace corvana;
using namespace std::chrono_literals;

namespace {

// Counts writes, so a test can tell "saved" from "nothing happened".
class CountingPreferences final : public PreferencesStore {
public:
    QVariant value(const QString& key) const override { return m_values.value(key); }
    bool setValue(const QString& key, const QString& value) override
    {
        // Counted before the refusal, so a failed attempt counts as a write too. Removals are not
        // counted.
        ++writes;
        if (refuse)
            return false;
        m_values.insert(key, value);
        return true;
    }
    bool remove(const QString& key) override { return m_values.remove(key) > 0; }
    // This text ends up after the colon in the studio's notice, where AFailedSaveShowsOneNotice
    // looks for it.
    QString writeError() const override { return QStringLiteral("the disk is full"); }
    int writes = 0;
    bool refuse = false; // every write fails, as on a full disk

private:
    QHash<QString, QVariant> m_values;
};

// A scene with nothing but an id and its times, for tests where the content doesn't matter. The
// end may lie before the start, which ABackwardSceneNeitherHangsNorCrashes uses.
Scene timed(const char* id, double start, double end)
{
    Scene scene;
    scene.id = QString::fromLatin1(id);
    scene.startSeconds = start;
    scene.endSeconds = end;
    return scene;
}

// Reduces scenes to start and end pairs, so one comparison covers the whole timeline and a failure
// prints every time. The doubles are compared exactly, which works because the tests use halves
// and whole numbers.
QList<std::pair<double, double>> timings(const QList<Scene>& scenes)
{
    QList<std::pair<double, double>> result;
    for (const Scene& s : scenes)
        result.append({s.startSeconds, s.endSeconds});
    return result;
}

// Stands in for a slow system query. The list is taken by value because the coroutine resumes
// after the caller's temporary is gone.
QCoro::Task<QStringList> answerLater(QStringList list, std::chrono::milliseconds delay)
{
    co_await test::pause(delay);
    co_return list;
}

// 2025-03-04T09:15:02.125 UTC plus a few microseconds, so ids and stamps are predictable.
constexpr qint64 fixedMicros = 1'741'079'702'125'000;

} // namespace

// Replaces the selected scene's headline through updateScene, so the edit takes part in undo,
// merging and the delayed save.
void typeHeadline(StudioState& state, const QString& text)
{
    state.updateScene(state.scene().copyWith({.headline = text}));
}

class StudioStateTest : public ::testing::Test {
protected:
    CountingPreferences preferences;
    ProjectStore store{preferences};
    // Points into the studio opened last, which owns the ticker. It is valid only while that
    // studio lives, and the next open() replaces it.
    ManualFrameTicker* ticker = nullptr;
    // In microseconds. It moves only when a test adds to it, so two edits with no step between
    // them happen at the same instant.
    qint64 now = fixedMicros; // the studio's clock

    // Builds a studio without starting it, so nothing is saved, asked or seeded until the test
    // calls start(). The store and the clock given in services are overwritten, and the other
    // callbacks pass through as they are.
    std::unique_ptr<StudioState> open(QList<Scene> scenes, int stage = 2,
                                      StudioServices services = {})
    {
        StudioOpening opening;
        opening.projectId = QStringLiteral("proj_1");
        opening.projectName = QStringLiteral("Test");
        opening.stage = stage;
        opening.scenes = std::move(scenes);
        services.projects = &store;
        services.clock = [this] { return now; };
        auto manual = std::make_unique<ManualFrameTicker>();
        // Taken before the ticker is moved into the studio, because the unique_ptr is empty
        // afterwards.
        ticker = manual.get();
        return std::make_unique<StudioState>(std::move(opening), std::move(services),
                                             std::move(manual));
    }
};

TEST_F(StudioStateTest, OpensOnTheSecondSceneAndSavesAtOnce)
{
    auto one = open({timed("a", 0, 4)});
    // The second scene is selected only if there is one. With a single scene the selection falls
    // back to index 0.
    EXPECT_EQ(one->selected(), 0);

    auto state = open(sampleScenes(), 9);
    EXPECT_EQ(state->selected(), 1);
    EXPECT_EQ(state->playhead(), 3.5);
    EXPECT_EQ(state->stage(), 6) << "a stored stage outside the pipeline is clamped";
    EXPECT_EQ(state->stageName(), u"publish");
    EXPECT_TRUE(state->atPublish());

    state->start();
    const QList<StudioProject> saved = store.load();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].id, u"proj_1");
    EXPECT_EQ(saved[0].scenes, sampleScenes());
    // The stamp has milliseconds and no zone suffix. Only its length and its seconds are compared,
    // because the hour may depend on the machine's time zone.
    EXPECT_EQ(saved[0].updatedAt.size(), QStringLiteral("2025-03-04T09:15:02.125").size());
    EXPECT_TRUE(saved[0].updatedAt.endsWith(u":02.125"));
}

TEST_F(StudioStateTest, GuardsLeaveEverythingUntouched)
{
    auto single = open({timed("a", 0, 4)});
    QSignalSpy spy(single.get(), &StudioState::scenesChanged);
    const int writes = preferences.writes;
    // The last scene can't be deleted, and with an empty history undo and redo have nothing to do.
    single->deleteScene();
    single->undoEdit();
    single->redoEdit();
    auto state = open({timed("a", 0, 1), timed("b", 1, 2), timed("c", 2, 3)});
    QSignalSpy stateSpy(state.get(), &StudioState::selectionChanged);
    QSignalSpy sceneSpy(state.get(), &StudioState::scenesChanged);
    // The first scene can't move up and the last can't move down. The studio opens on index 1, so
    // going to 0 and then to 2 gives the two selection signals counted below.
    state->selectScene(0);
    state->moveScene(-1);
    state->selectScene(2);
    state->moveScene(+1);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(stateSpy.count(), 2) << "only the two selections change anything";
    EXPECT_EQ(sceneSpy.count(), 0);
    single->flush(); // scene edits are saved once typing pauses: write anything waiting
    state->flush();
    EXPECT_EQ(preferences.writes, writes);
    EXPECT_FALSE(single->canUndo());
    EXPECT_FALSE(state->canUndo());
    EXPECT_EQ(state->scenes()[2].id, u"c");
}

TEST_F(StudioStateTest, SetDurationRetimesEverySceneAfterIt)
{
    auto state = open({timed("a", 0, 3), timed("b", 3, 7), timed("c", 7, 12)});
    QSignalSpy spy(state.get(), &StudioState::scenesChanged);
    QSignalSpy selection(state.get(), &StudioState::selectionChanged);
    QSignalSpy playhead(state.get(), &StudioState::playheadChanged);
    const int writes = preferences.writes;
    state->setDuration(6);
    // The selected scene b goes from 4 to 6 seconds and now ends at 9. Scene c keeps its 5 seconds
    // and moves from 7-12 to 9-14, while a, which comes before, is not touched.
    EXPECT_EQ(timings(state->scenes()),
              (QList<std::pair<double, double>>{{0, 3}, {3, 9}, {9, 14}}));
    EXPECT_EQ(state->playhead(), 3.0);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(selection.count(), 0) << "one change, one signal: the selection stays";
    EXPECT_EQ(playhead.count(), 0) << "the playhead was already at the scene's start";
    state->flush(); // scene edits are saved once they pause: write it now
    // The edit and its retiming reach the store as one write.
    EXPECT_EQ(preferences.writes, writes + 1);
    EXPECT_TRUE(state->canUndo());
}

TEST_F(StudioStateTest, AddInsertsANewSceneAfterTheSelectedOne)
{
    auto state = open(sampleScenes());
    state->addScene();
    const QList<Scene>& scenes = state->scenes();
    ASSERT_EQ(scenes.size(), 6);
    EXPECT_EQ(state->selected(), 2);
    const Scene& added = scenes[2];
    // The id comes from the studio's clock in microseconds, which the fixed clock makes
    // predictable.
    EXPECT_EQ(added.id, QStringLiteral("scene_") + QString::number(fixedMicros));
    EXPECT_EQ(added.title, u"New scene");
    EXPECT_EQ(added.headline, u"New headline");
    EXPECT_EQ(added.type, u"text_card");
    EXPECT_EQ(added.accent, palette::cyan);
    // The new scene lasts 4 seconds and starts where the selected one ends, at 7.5. The three
    // scenes behind it shift by those 4 seconds, so the total grows from 23 to 27.
    EXPECT_EQ(timings(scenes),
              (QList<std::pair<double, double>>{
                  {0, 3.5}, {3.5, 7.5}, {7.5, 11.5}, {11.5, 17}, {17, 22}, {22, 27}}));
    EXPECT_EQ(state->playhead(), 7.5);
}

TEST_F(StudioStateTest, ReflowClosesGapsAndOverlapsKeepingDurations)
{
    // The durations are 3, 2 and 1 seconds. Laid end to end from 0 they start at 0, 3 and 5,
    // whatever overlap or gap there was before.
    const QList<Scene> reflowed =
        StudioState::reflowed({timed("a", 2, 5), timed("b", 4, 6), timed("c", 10, 11)});
    EXPECT_EQ(timings(reflowed), (QList<std::pair<double, double>>{{0, 3}, {3, 5}, {5, 6}}));
    EXPECT_EQ(reflowed[1].id, u"b");
}

TEST_F(StudioStateTest, MoveKeepsTheMovedSceneSelected)
{
    auto state = open({timed("a", 0, 1), timed("b", 1, 3), timed("c", 3, 6)});
    state->moveScene(+1); // b after c
    QStringList ids;
    for (const Scene& s : state->scenes())
        ids.append(s.id);
    EXPECT_EQ(ids, (QStringList{QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("b")}));
    EXPECT_EQ(state->selected(), 2);
    // Scene c takes the place at 1 and keeps its 3 seconds, so b, 2 seconds long, now runs from 4
    // to 6. The playhead goes with it to its new start.
    EXPECT_EQ(timings(state->scenes()), (QList<std::pair<double, double>>{{0, 1}, {1, 4}, {4, 6}}));
    EXPECT_EQ(state->playhead(), 4.0);
}

TEST_F(StudioStateTest, UndoAndRedoWalkTheHistory)
{
    auto state = open(sampleScenes());
    const QList<Scene> before = state->scenes();
    state->deleteScene(); // population
    const QList<Scene> afterDelete = state->scenes();
    EXPECT_EQ(afterDelete.size(), 4);
    EXPECT_EQ(afterDelete[1].id, u"world-cities");
    // The next scene moves into the gap and starts where the deleted one did.
    EXPECT_EQ(afterDelete[1].startSeconds, 3.5);

    const int writes = preferences.writes;
    state->undoEdit();
    EXPECT_EQ(state->scenes(), before) << "the deleted scene returns with its old timing";
    // Without this the count below would still show the old number, as undo marks the project for
    // saving in the same delayed way as an edit.
    state->flush(); // the save of a scene edit waits for a pause otherwise
    EXPECT_EQ(preferences.writes, writes + 1);
    state->redoEdit();
    EXPECT_EQ(state->scenes(), afterDelete);
    state->undoEdit();
    EXPECT_TRUE(state->canRedo());

    // Made right after an undo, so there is a step to redo that this edit must throw away.
    state->updateScene(state->scene().copyWith({.headline = QStringLiteral("8.2B")}));
    EXPECT_FALSE(state->canRedo()) << "a new edit empties the redo history";
    EXPECT_EQ(state->scene().headline, u"8.2B");
    EXPECT_EQ(state->scenes()[2], before[2]) << "an update does not re-time";

    // History covers scenes only: undo leaves the voice alone.
    state->setVoice(QStringLiteral("Daniel"));
    // The step taken back is the headline edit. Setting the voice added none, or this undo would
    // have been spent on it.
    state->undoEdit();
    EXPECT_EQ(state->voice(), u"Daniel");
    EXPECT_EQ(state->scenes(), before);
}

TEST_F(StudioStateTest, ABackgroundIsOneStepThatUndoAndRedoBringBackWithItsScene)
{
    auto state = open({timed("a", 0, 4), timed("b", 4, 8), timed("c", 8, 12)});
    // Selected first so that the drop below goes to a scene other than the selected one. The spy
    // is created afterwards and doesn't count this call.
    state->selectScene(0);
    const SceneBackground clip{QStringLiteral("clip"), QStringLiteral("c.mp4"), 1.5};
    QSignalSpy selection(state.get(), &StudioState::selectionChanged);

    // Dropped on the third scene while the first is selected.
    state->setBackground(2, clip);
    EXPECT_EQ(state->selected(), 2) << "the scene given a background is shown";
    EXPECT_EQ(state->scenes()[2].background, clip);
    EXPECT_EQ(state->renderJob().scenes[2].background, clip) << "the render draws it";
    EXPECT_EQ(state->document().undoCount(), 1);
    state->setBackground(2, clip);
    EXPECT_EQ(state->document().undoCount(), 1) << "the same background again is no step";
    // An index past the last scene is ignored and leaves no step in the history.
    state->setBackground(7, clip);
    EXPECT_EQ(state->document().undoCount(), 1) << "no such scene";

    // Typing right after it is a step of its own.
    typeHeadline(*state, QStringLiteral("Typed"));
    EXPECT_EQ(state->document().undoCount(), 2);
    state->undoEdit();
    EXPECT_EQ(state->scenes()[2].background, clip);

    // Moves the selection away, because undo would otherwise have no need to change it and the
    // check below would prove nothing.
    state->selectScene(0);
    state->undoEdit();
    EXPECT_FALSE(state->scenes()[2].background.has_value());
    EXPECT_EQ(state->selected(), 2) << "undo selects the scene it changed";
    state->selectScene(1);
    state->redoEdit();
    EXPECT_EQ(state->scenes()[2].background, clip);
    EXPECT_EQ(state->selected(), 2) << "and so does redo";
    // Two selectScene calls, one undo and one redo each move the selection. A lower bound is used
    // because setting the background moves it as well.
    EXPECT_GE(selection.count(), 4);

    // Back to the designed backdrop.
    state->setBackground(2, std::nullopt);
    // Passing nullopt clears the background, and that is a step of its own which undo takes back.
    EXPECT_FALSE(state->scenes()[2].background.has_value());
    state->undoEdit();
    EXPECT_EQ(state->scenes()[2].background, clip);
}

TEST_F(StudioStateTest, UndoClampsTheSelection)
{
    auto state = open({timed("a", 0, 1), timed("b", 1, 2)});
    state->addScene(); // selected: the new third scene
    ASSERT_EQ(state->selected(), 2);
    state->undoEdit();
    // Undo removes the third scene, so index 2 no longer exists. The selection falls back to the
    // last scene left, and the playhead to that scene's start.
    EXPECT_EQ(state->selected(), 1);
    EXPECT_EQ(state->playhead(), 1.0);
}

TEST_F(StudioStateTest, PlaybackFollowsElapsedTimeAndStopsExactlyAtTheEnd)
{
    auto state = open(sampleScenes());
    state->togglePlay();
    EXPECT_TRUE(state->playing());
    EXPECT_TRUE(ticker->isRunning());
    // The argument is the time since play began, not since the frame before. The playhead started
    // at 3.5, so 500 ms gives 4.0 and the next call with 4000 ms gives 7.5, not 8.0.
    ticker->frame(500ms);
    EXPECT_DOUBLE_EQ(state->playhead(), 4.0);
    ticker->frame(4000ms); // a long frame: real time, not a fixed step
    EXPECT_DOUBLE_EQ(state->playhead(), 7.5);
    // The second scene ends at 7.5 and the third starts there: a shared boundary belongs to the
    // later scene.
    EXPECT_EQ(state->selected(), 2) << "the selection follows the playhead";
    // 3.5 plus 18 is 21.5, inside the fifth scene, which runs from 18 to 23.
    ticker->frame(18s);
    EXPECT_EQ(state->selected(), 4);
    ticker->frame(60s);
    // 3.5 plus 60 lies far past the end, so the playhead is set to the total itself, which allows
    // an exact comparison.
    EXPECT_EQ(state->playhead(), 23.0);
    EXPECT_FALSE(state->playing());
    EXPECT_FALSE(ticker->isRunning());
    EXPECT_EQ(state->selected(), 4);

    // Play at the end starts over from 0, with a fresh elapsed base.
    state->togglePlay();
    EXPECT_EQ(state->playhead(), 0.0);
    ticker->frame(1s);
    EXPECT_DOUBLE_EQ(state->playhead(), 1.0);
    EXPECT_EQ(state->selected(), 0);
}

TEST_F(StudioStateTest, ScrubAndSelectStopPlayback)
{
    auto state = open(sampleScenes());
    state->togglePlay();
    state->scrub(14.0);
    EXPECT_FALSE(state->playing());
    EXPECT_FALSE(ticker->isRunning());
    // 14.0 falls in the fourth scene, which runs from 13 to 18.
    EXPECT_EQ(state->selected(), 3);
    state->scrub(23.0); // no scene holds the very end: the selection stays
    EXPECT_EQ(state->selected(), 3);

    state->togglePlay();
    state->selectScene(0);
    EXPECT_FALSE(state->playing());
    EXPECT_EQ(state->playhead(), 0.0);
}

TEST_F(StudioStateTest, InstalledVoicesReplaceAVoiceThatIsMissing)
{
    StudioServices services;
    services.voices = [] {
        return answerLater({QStringLiteral("Alex"), QStringLiteral("Zoe")}, 10ms);
    };
    // An empty answer is taken as no information, so the list the studio started with is kept.
    services.runtimes = [] { return answerLater({}, 10ms); };
    auto state = open(sampleScenes(), 2, std::move(services));
    // Created before start(), so the signal can't slip past before the wait below begins.
    QSignalSpy spy(state.get(), &StudioState::projectChanged);
    state->start();
    EXPECT_EQ(state->voice(), u"Samantha");
    ASSERT_TRUE(spy.wait(2000));
    EXPECT_EQ(state->voice(), u"Alex");
    EXPECT_EQ(state->voices().size(), 2);
    EXPECT_EQ(state->runtimes(), QStringList{QStringLiteral("ffmpeg")}) << "empty answer: kept";
    EXPECT_EQ(store.load()[0].voice, u"Samantha") << "the switch waits for the next save";
    // Moving the playhead must not trigger the save. The explicit save() after it writes the new
    // voice.
    state->scrub(1.0);
    state->save();
    EXPECT_EQ(store.load()[0].voice, u"Alex");
}

TEST_F(StudioStateTest, AnswersAfterCloseAreDropped)
{
    StudioServices services;
    services.voices = [] { return answerLater({QStringLiteral("Alex")}, 20ms); };
    auto state = open(sampleScenes(), 2, std::move(services));
    state->start();
    state->close();
    // The voices arrive after 20 ms, so running the event loop for 60 ms makes sure the answer had
    // its chance to do harm after close().
    test::runAsync(answerLater({}, 60ms));
    EXPECT_EQ(state->voice(), u"Samantha");
}

TEST_F(StudioStateTest, ABackwardSceneNeitherHangsNorCrashes)
{
    auto state = open({timed("a", 5, 1)});
    // The total is the end of the last scene, here 1.0, even though the scene starts at 5.
    EXPECT_EQ(state->total(), 1.0);
    state->togglePlay();
    // The playhead stood at 5, past the total of 1, so play treats it as being at the end and
    // starts over from 0.
    EXPECT_EQ(state->playhead(), 0.0);
    ticker->frame(2s);
    EXPECT_EQ(state->playhead(), 1.0);
    EXPECT_FALSE(state->playing());
    state->setDuration(2.0);
    EXPECT_EQ(timings(state->scenes()), (QList<std::pair<double, double>>{{0, 2}}));
}

TEST(StudioConversation, SeededFromTheBriefOrTheSampleConversation)
{
    // A blank brief gives the sample talk only together with the sample scenes. With other scenes,
    // as further down, a blank or absent brief gives a single line from the agent.
    const QList<ChatMessage> sample =
        StudioState::seedConversation(QStringLiteral("  "), sampleScenes());
    ASSERT_EQ(sample.size(), 3);
    EXPECT_EQ(sample[0].role, ChatRole::user);
    EXPECT_EQ(sample[0].content, u"Make a short, punchy explainer about the world in numbers.");
    EXPECT_TRUE(sample[1].content.contains(QStringLiteral("five beats \u2014 hook")));
    EXPECT_EQ(sample[2].artifact, QStringLiteral("scene_plan \u00B7 5 scenes \u00B7 23s"));

    QList<Scene> planned = sampleScenes().mid(0, 4); // ends at 18.0
    // Ends at 18.5 to show the rounding in the artifact line, which reads 19s. An end of 18.0
    // would not tell rounding up from cutting off.
    planned[3] = planned[3].copyWith({.endSeconds = 18.5});
    const QList<ChatMessage> seeded =
        StudioState::seedConversation(QStringLiteral("  black holes \n"), planned);
    ASSERT_EQ(seeded.size(), 2);
    EXPECT_EQ(seeded[0].content, u"black holes");
    EXPECT_EQ(seeded[1].role, ChatRole::agent);
    EXPECT_EQ(seeded[1].content,
              QStringLiteral("Locked the brief. I split it into 4 scenes \u2014 select any in the "
                             "timeline to edit it, then approve to advance."));
    EXPECT_EQ(seeded[1].artifact, QStringLiteral("scene_plan \u00B7 4 scenes \u00B7 19s"));

    // Reopened without a brief: no sample talk of a runtime or of scenes it does not have.
    for (const std::optional<QString>& none :
         {std::optional<QString>(), std::optional(QStringLiteral(" "))}) {
        const QList<ChatMessage> reopened = StudioState::seedConversation(none, planned);
        ASSERT_EQ(reopened.size(), 1);
        EXPECT_EQ(reopened[0].role, ChatRole::agent);
        EXPECT_FALSE(reopened[0].content.contains(QStringLiteral("Remotion")));
        EXPECT_EQ(reopened[0].artifact, QStringLiteral("scene_plan \u00B7 4 scenes \u00B7 19s"));
    }
}

TEST_F(StudioStateTest, StartOpensTheAgentChat)
{
    // No answer from this address is needed, because the opening messages are seeded locally when
    // start() creates the conversation.
    AgentService agent(std::make_unique<OllamaClient>(QStringLiteral("http://127.0.0.1:9")));
    StudioServices services;
    services.agent = &agent;
    auto state = open(sampleScenes(), 2, std::move(services));
    EXPECT_EQ(state->conversation(), nullptr);
    state->start();
    ASSERT_NE(state->conversation(), nullptr);
    EXPECT_EQ(state->conversation()->messages().size(), 3);
}

// A save that cannot be written shows one notice for a run of failures, not one per edit, and
// a new one after saving worked again.
TEST_F(StudioStateTest, AFailedSaveShowsOneNotice)
{
    auto state = open(sampleScenes());
    state->save();
    ASSERT_EQ(store.load().size(), 1);
    QSignalSpy notices(state.get(), &StudioState::notice);
    // From here each write fails, while the project saved above stays in the store and can still
    // be read.
    preferences.refuse = true;
    // Each edit flushed: the saves of scene edits otherwise wait for a pause.
    state->setDuration(5.0);
    state->flush();
    state->setDuration(6.0);
    state->flush();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0][0].toString(), u"Could not save your project: the disk is full");
    EXPECT_NE(store.load()[0].scenes, state->scenes()) << "the store keeps its last good save";

    // The save that works clears the run of failures without a notice of its own, so the next
    // failure is reported again.
    preferences.refuse = false;
    state->setDuration(7.0);
    state->flush();
    EXPECT_EQ(notices.size(), 1);
    EXPECT_EQ(store.load()[0].scenes, state->scenes());
    preferences.refuse = true;
    state->setDuration(8.0);
    state->flush();
    EXPECT_EQ(notices.size(), 2);
}

// --- production ---

namespace {

// The failure is thrown after the wait, so it reaches the caller through its co_await, as a
// failing speech tool would. The flag is copied at the call, and changing the test's variable
// later affects only later calls.
QCoro::Task<TtsClip> clipLater(TtsClip clip, bool fail)
{
    QTimer timer;
    timer.setSingleShot(true);
    // A short delay instead of an immediate result, so a test can see narrating() hold while the
    // clip is being made.
    timer.start(5ms);
    co_await timer;
    if (fail)
        throw TtsException(QStringLiteral("say failed"));
    co_return clip;
}

QCoro::Task<> waitFor(std::chrono::milliseconds delay)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
}

// Runs the event loop until `done` holds, for at most two seconds.
template <typename Predicate> bool settle(Predicate done)
{
    // At most 200 turns of 10 ms. The condition is tested before the first wait, so one that
    // already holds costs nothing, and once more at the end to give the result.
    for (int i = 0; i < 200 && !done(); ++i)
        test::runAsync(waitFor(10ms));
    return done();
}

} // namespace

// Adds a scripted model server and an agent that talks to it, and collects the notices a user
// would see. The store, the clock and the ticker come from the base fixture.
class StudioProductionTest : public StudioStateTest {
protected:
    // Must stay above the agent, whose client is built from this server's address.
    test::TestHttpServer server;
    AgentService agent{std::make_unique<OllamaClient>(server.baseUrl())};
    QStringList notices;

    // The model answers every chat with `content` (after `delay`), or fails with 500.
    void modelSays(const QString& content, std::chrono::milliseconds delay = 0ms, int status = 200)
    {
        // One complete chat reply, marked as done. For a revision the content is itself JSON text,
        // carried here as an ordinary string.
        const Json body = {{"model", "qwen2.5:latest"},
                           {"message", {{"role", "assistant"}, {"content", content.toStdString()}}},
                           {"done", true}};
        auto response =
            test::ScriptedResponse::json(QByteArray::fromStdString(body.dump()), status);
        response.delay = delay;
        server.route("POST", QStringLiteral("/api/chat"), response);
    }

    // Opens the sample project at a stage and starts it. The notice handler is connected before
    // start(), so messages from starting up are collected too. An agent set in services is
    // replaced by the fixture's own.
    std::unique_ptr<StudioState> studio(int stage, StudioServices services = {})
    {
        services.agent = &agent;
        auto state = open(sampleScenes(), stage, std::move(services));
        QObject::connect(state.get(), &StudioState::notice,
                         [this](const QString& message) { notices.append(message); });
        state->start();
        return state;
    }

    static QList<ChatMessage> agentLines(const StudioState& state)
    {
        QList<ChatMessage> lines = state.conversation()->messages();
        // Relies on the three messages seeded for the sample scenes without a brief. Opening with
        // other scenes would seed fewer and erase past the end.
        lines.erase(lines.begin(), lines.begin() + 3); // the seeded sample conversation
        return lines;
    }
};

TEST_F(StudioProductionTest, ApprovingAdvancesAndTheSummaryFollowsLater)
{
    // The 50 ms delay leaves room for the second approval before the first answer. The spaces show
    // that the model's text is trimmed before it is posted.
    modelSays(QStringLiteral("  I will gather the assets.  "), 50ms);
    auto state = studio(2);
    QSignalSpy stage(state.get(), &StudioState::stageChanged);
    state->approveStage();
    EXPECT_EQ(state->stageName(), u"assets");
    EXPECT_EQ(stage.count(), 1);
    EXPECT_EQ(store.load()[0].stage, 3) << "saved at once";
    EXPECT_EQ(notices,
              QStringList{QStringLiteral("scene_plan approved \u2192 entering assets\u2026")});
    ASSERT_EQ(agentLines(*state).size(), 1);
    EXPECT_EQ(agentLines(*state)[0].content, u"scene_plan approved. Working on assets\u2026");

    // A second approval before the first summary arrives: each answer lands when it comes.
    state->approveStage();
    EXPECT_EQ(state->stageName(), u"edit");
    // Two approvals post a "Working on" line each, and two summaries follow, which makes four. The
    // summaries are therefore at index 2 and 3.
    ASSERT_TRUE(settle([&] { return agentLines(*state).size() == 4; }));
    const QList<ChatMessage> lines = agentLines(*state);
    EXPECT_EQ(lines[2].content, u"I will gather the assets.");
    EXPECT_EQ(lines[2].artifact, QStringLiteral("assets \u00B7 ready for review"));
    EXPECT_EQ(lines[3].artifact, QStringLiteral("edit \u00B7 ready for review"));
    EXPECT_EQ(state->approveLabel(), u"Approve & continue");
}

TEST_F(StudioProductionTest, AFailedSummaryStillPostsALine)
{
    // The server answers with status 500. The stage has already advanced by then, so the
    // conversation gets a fixed sentence in place of the model's.
    modelSays(QStringLiteral("x"), 0ms, 500);
    auto state = studio(3);
    state->approveStage();
    ASSERT_TRUE(settle([&] { return agentLines(*state).size() == 2; }));
    EXPECT_EQ(agentLines(*state)[1].content, u"Drafted the edit stage.");
    EXPECT_EQ(agentLines(*state)[1].artifact, QStringLiteral("edit \u00B7 ready for review"));
}

TEST_F(StudioProductionTest, ComposeAsksForTheRenderAndARenderMovesToPublish)
{
    auto state = studio(5);
    EXPECT_EQ(state->approveLabel(), u"Render");
    QSignalSpy render(state.get(), &StudioState::renderRequested);
    state->approveStage();
    // Approving at compose only emits the request. Here nothing renders, so the stage stays until
    // recordRender delivers a result.
    EXPECT_EQ(render.count(), 1);
    EXPECT_EQ(state->stageName(), u"compose") << "only a finished render moves on";
    state->recordRender({QStringLiteral("/tmp/v.mp4"), 23.0, 4'280'320});
    EXPECT_EQ(state->stageName(), u"publish");
    EXPECT_EQ(state->approveLabel(), u"Export video");
    EXPECT_EQ(store.load()[0].renderPath, QStringLiteral("/tmp/v.mp4"));

    // A render at another stage is recorded and the stage stays.
    auto early = studio(3);
    early->recordRender({QStringLiteral("/tmp/w.mp4"), 2.0, 10});
    EXPECT_EQ(early->stageName(), u"assets");
    EXPECT_EQ(early->renderPath(), QStringLiteral("/tmp/w.mp4"));
}

TEST_F(StudioProductionTest, PublishExportsACopyWithoutDestroyingAFile)
{
    QTemporaryDir dir;
    const QString rendered = dir.filePath(QStringLiteral("render.mp4"));
    QFile file(rendered);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("video bytes");
    file.close();

    QStringList asked;
    // What the save dialog returns, read by reference at each call. No value means that the user
    // cancelled.
    std::optional<QString> answer;
    StudioServices services;
    services.chooseSavePath = [&](const QString& name) {
        asked.append(name);
        return answer;
    };
    auto state = studio(6, std::move(services));
    // Without a render the export stops before the dialog, so no name is asked for.
    state->approveStage();
    EXPECT_EQ(notices.last(), u"Render the video first (compose stage).");
    EXPECT_TRUE(asked.isEmpty());

    state->recordRender({rendered, 1.0, 11});
    answer.reset(); // cancelled: nothing happens
    test::runAsync(state->exportFinal());
    EXPECT_EQ(asked, QStringList{QStringLiteral("Test.mp4")}) << "the name as written";
    // Still the one notice from the attempt without a render: cancelling is silent.
    EXPECT_EQ(notices.size(), 1);

    // An existing target the dialog confirmed is replaced.
    const QString target = dir.filePath(QStringLiteral("out.mp4"));
    // The old file is shorter than the render and has other content, so the comparison below fails
    // if the copy was skipped.
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    answer = target;
    test::runAsync(state->exportFinal());
    EXPECT_EQ(notices.last(), QStringLiteral("Published \u2014 exported to ") + target);
    QFile copied(target);
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), QByteArray("video bytes"));
    EXPECT_EQ(agentLines(*state).last().content, u"Published the final video.");
    EXPECT_EQ(agentLines(*state).last().artifact, QStringLiteral("publish \u00B7 out.mp4"))
        << "the name the user chose";

    // The render itself as the target: nothing to copy, and the file survives.
    answer = rendered;
    test::runAsync(state->exportFinal());
    EXPECT_EQ(notices.last(), QStringLiteral("Published \u2014 exported to ") + rendered);
    QFile same(rendered);
    ASSERT_TRUE(same.open(QIODevice::ReadOnly));
    EXPECT_EQ(same.readAll(), QByteArray("video bytes"));

    // A folder that does not exist fails with the notice.
    answer = dir.filePath(QStringLiteral("missing/out.mp4"));
    test::runAsync(state->exportFinal());
    EXPECT_EQ(notices.last(), u"Could not export the file.");
    EXPECT_EQ(state->stageName(), u"publish");
}

// A render is out of date once what it was made from changes (the scenes, the voice, the
// runtime), and current again when they come back; one recorded without its inputs, as earlier
// versions did, counts as current.
TEST_F(StudioProductionTest, ARenderKnowsWhetherTheProjectChangedSince)
{
    auto state = studio(6);
    EXPECT_FALSE(state->renderOutdated()) << "no render";
    // The fingerprint is passed in with the result, so the record says what the video was made
    // from and not only where it is.
    state->recordRender({QStringLiteral("/tmp/v.mp4"), 1.0, 1}, state->renderFingerprint());
    EXPECT_FALSE(state->renderOutdated());
    EXPECT_EQ(store.load()[0].renderInputs, state->renderFingerprint());

    // Each entry changes one thing the picture or the sound depends on. A new input to the render
    // belongs in this table, or a stale video could pass as current.
    const struct {
        const char* name;
        std::function<void(StudioState&)> change;
    } changes[] = {
        {"headline",
         [](StudioState& s) {
             s.updateScene(s.scene().copyWith({.headline = QStringLiteral("New")}));
         }},
        {"duration", [](StudioState& s) { s.setDuration(9.0); }},
        {"order", [](StudioState& s) { s.moveScene(+1); }},
        {"voice", [](StudioState& s) { s.setVoice(QStringLiteral("Daniel")); }},
        {"runtime", [](StudioState& s) { s.setRuntime(QStringLiteral("ffmpeg")); }},
        {"format",
         [](StudioState& s) {
             s.setFormat({VideoAspect::square, VideoSize::p1080});
         }},
        {"voiceover",
         [](StudioState& s) {
             s.updateScene(s.scene().copyWith({.narration = QStringLiteral("Said aloud.")}));
         }},
        {"captions", [](StudioState& s) { s.setCaptions(true); }},
        {"background",
         [](StudioState& s) {
             s.setBackground(3, SceneBackground{QStringLiteral("image"), QStringLiteral("a.png")});
         }},
        {"music",
         [](StudioState& s) {
             s.setMusic(MusicBed{QStringLiteral("bed.mp3"), -6.0});
         }},
    };
    for (const auto& c : changes) {
        // A fresh studio for each entry, because one change left in place would make the render
        // outdated for all that follow.
        auto changed = studio(6);
        changed->recordRender({QStringLiteral("/tmp/v.mp4"), 1.0, 1}, changed->renderFingerprint());
        c.change(*changed);
        EXPECT_TRUE(changed->renderOutdated()) << c.name;
    }

    state->updateScene(state->scene().copyWith({.headline = QStringLiteral("New")}));
    EXPECT_TRUE(state->renderOutdated());
    // The fingerprint follows the content and not the fact that an edit happened, so going back to
    // the same scenes makes the render current again.
    state->undoEdit();
    EXPECT_FALSE(state->renderOutdated()) << "back to what was rendered";

    // The bed's level is part of it; taking the bed away again brings the render back.
    const MusicBed bed{QStringLiteral("bed.mp3"), -6.0};
    state->setMusic(bed);
    const QString withBed = state->renderFingerprint();
    // The same file at another level, so only the level can account for the new fingerprint.
    state->setMusic(MusicBed{bed.file, -12.0});
    EXPECT_NE(state->renderFingerprint(), withBed) << "a quieter bed";
    state->setMusic(std::nullopt);
    EXPECT_FALSE(state->renderOutdated()) << "no bed, as rendered";

    // An earlier version's project: a render without its inputs.
    auto earlier = studio(6);
    earlier->recordRender({QStringLiteral("/tmp/v.mp4"), 1.0, 1});
    earlier->updateScene(earlier->scene().copyWith({.headline = QStringLiteral("New")}));
    EXPECT_FALSE(earlier->renderOutdated());
    // The missing inputs are stored as missing, not as the present fingerprint, so the project
    // still counts as current after the edit.
    EXPECT_FALSE(store.load()[0].renderInputs.has_value());
}

TEST_F(StudioProductionTest, NarrationReportsTheClipOrProbesAfterAFailure)
{
    QStringList spoken;
    QStringList played;
    int probes = 0;
    bool fail = false;
    StudioServices services;
    // The callbacks hold references to the locals above. The studio is declared after them and so
    // is destroyed first.
    services.synthesize = [&](QString text, QString voice) {
        spoken.append(text + u'|' + voice);
        return clipLater({QStringLiteral("/tmp/n.aiff"), QStringLiteral("Fred"), 2560, 3.0}, fail);
    };
    services.playClip = [&](const QString& path) { played.append(path); };
    services.probeProviders = [&]() -> QCoro::Task<> {
        ++probes;
        co_return;
    };
    auto state = studio(2, std::move(services));
    // Reset because starting the studio may probe as well, and only the probe after the failed
    // narration is to be counted.
    probes = 0;
    state->selectScene(1);
    state->updateScene(state->scene().copyWith(
        {.headline = QStringLiteral("8.1B"),
         .subtitle = QStringLiteral("People sharing one connected planet")}));
    // Started and not awaited, so the checks below see it halfway. The second call while it runs
    // adds no entry to the spoken list.
    auto first = state->generateNarration();
    EXPECT_TRUE(state->narrating());
    state->generateNarration(); // ignored while one runs
    test::runAsync(std::move(first));
    EXPECT_FALSE(state->narrating());
    // The headline and the subtitle are joined with a full stop, so the voice pauses between them.
    // The second part is the voice's name.
    EXPECT_EQ(spoken,
              QStringList{QStringLiteral("8.1B. People sharing one connected planet|Samantha")});
    EXPECT_EQ(played, QStringList{QStringLiteral("/tmp/n.aiff")});
    // The reported voice is the one in the clip, Fred, and not the Samantha that was asked for.
    // The size of 2560 bytes is rounded to 3 KB.
    EXPECT_EQ(notices.last(), u"Narration ready \u00B7 Fred \u00B7 3.0s (3 KB)");

    fail = true;
    state->updateScene(state->scene().copyWith({.headline = QString(), .subtitle = QString()}));
    test::runAsync(state->generateNarration());
    EXPECT_EQ(spoken.last(), state->scene().title + QStringLiteral("|Samantha"))
        << "the title when both are empty";
    EXPECT_EQ(notices.last(), u"Voice provider offline \u2014 starting it\u2026");
    EXPECT_EQ(probes, 1);
    EXPECT_FALSE(state->narrating());
}

TEST_F(StudioProductionTest, ARevisionReplacesTheSceneItWasAskedFor)
{
    // The 80 ms delay gives the test time to move the scene and select another before the answer
    // arrives.
    modelSays(QStringLiteral(R"({"headline":"Sharper hook","subtitle":"Now with numbers"})"), 80ms);
    auto state = studio(2);
    test::runAsync(state->revise(QStringLiteral("   "))); // blank: nothing
    EXPECT_FALSE(state->revising());
    EXPECT_TRUE(notices.isEmpty());

    state->selectScene(0);
    const QString asked = state->scene().id;
    auto revision = state->revise(QStringLiteral("make it punchier"));
    EXPECT_TRUE(state->revising());
    // Meanwhile the user moves the scene and selects another one.
    state->moveScene(+1);
    state->selectScene(3);
    test::runAsync(std::move(revision));
    EXPECT_FALSE(state->revising());
    EXPECT_EQ(state->scenes()[1].id, asked);
    EXPECT_EQ(state->scenes()[1].headline, u"Sharper hook");
    // The revised scene is now second and starts after the scene it changed places with, which
    // lasts 4 seconds. Had the answer restored the copy sent to the agent, the start would be 0.
    EXPECT_EQ(state->scenes()[1].startSeconds, sampleScenes()[1].duration())
        << "the timing of the scene as it is now";
    EXPECT_NE(state->scenes()[3].headline, u"Sharper hook");
    EXPECT_EQ(agentLines(*state).last().content, QStringLiteral("Revised \"Hook\": Sharper hook"));

    // Deleted while the agent answered: dropped with a notice.
    state->selectScene(1);
    revision = state->revise(QStringLiteral("again"));
    // The selection is still on the scene being revised, so this removes the one the answer is
    // meant for. Its id is then no longer found.
    state->deleteScene();
    const QList<Scene> before = state->scenes();
    test::runAsync(std::move(revision));
    EXPECT_EQ(state->scenes(), before);
    EXPECT_TRUE(notices.last().contains(QStringLiteral("was deleted")));

    // A failing agent.
    modelSays(QStringLiteral("x"), 0ms, 500);
    test::runAsync(state->revise(QStringLiteral("again")));
    EXPECT_EQ(notices.last(), u"Could not revise \u2014 is the agent (Ollama) running?");
}

TEST_F(StudioProductionTest, EditsApplyToTheSceneTheyWereMadeFor)
{
    auto state = studio(2);
    // A copy, as an editor field holds one. The scene to change is found by the copy's id, so the
    // later selection doesn't matter.
    const Scene typedFor = state->scene();
    state->selectScene(3); // playback or a click moved the selection meanwhile
    const int writes = preferences.writes;
    state->updateScene(typedFor.copyWith({.headline = QStringLiteral("Typed")}));
    EXPECT_EQ(state->scenes()[1].headline, u"Typed");
    EXPECT_EQ(state->scenes()[3].headline, sampleScenes()[3].headline);
    state->flush(); // write the save that waits for typing to pause
    EXPECT_EQ(preferences.writes, writes + 1);

    // No change, no undo step and no save.
    const bool couldUndo = state->canUndo();
    state->updateScene(state->scenes()[1]);
    state->flush();
    EXPECT_EQ(preferences.writes, writes + 1);
    state->undoEdit();
    EXPECT_EQ(state->scenes()[1].headline, sampleScenes()[1].headline);
    EXPECT_TRUE(couldUndo);
    // The single undo above emptied the history, which shows that handing back an unchanged scene
    // added no step.
    EXPECT_FALSE(state->canUndo());
}

TEST_F(StudioProductionTest, TheRailFlipsOrMovesThePanel)
{
    auto state = studio(2);
    QSignalSpy spy(state.get(), &StudioState::panelChanged);
    EXPECT_EQ(state->railIndex(), 4);
    EXPECT_TRUE(state->panelOpen());
    // Choosing the entry that is already current closes or opens the panel. Choosing another one,
    // as further down, moves there and opens the panel even if it was collapsed.
    state->selectRail(4);
    EXPECT_FALSE(state->panelOpen());
    state->selectRail(4);
    EXPECT_TRUE(state->panelOpen());
    state->collapsePanel();
    state->selectRail(1);
    EXPECT_EQ(state->railIndex(), 1);
    EXPECT_TRUE(state->panelOpen());
    // Two flips, one collapse and one move. Moving and opening in one call counts as a single
    // change.
    EXPECT_EQ(spy.count(), 4);
}

TEST_F(StudioProductionTest, AStoreWithANotANumberChartValueStaysReadable)
{
    auto state = studio(2);
    state->selectScene(3); // the bar chart
    ASSERT_TRUE(state->scene().isChart());
    QList<ChartDatum> data = state->scene().chartData;
    // JSON has no form for NaN or infinity, so a value written without care could leave text that
    // no longer parses.
    data[0].value = std::numeric_limits<double>::quiet_NaN();
    data[1].value = std::numeric_limits<double>::infinity();
    state->updateScene(state->scene().copyWith({.chartData = data}));
    state->flush(); // the edit's save, which would otherwise wait for a pause
    StudioProject other;
    other.id = QStringLiteral("other");
    other.scenes = sampleScenes();
    // A second project is saved through the same store, so the load below shows that the odd
    // values harm neither their own project nor its neighbour.
    store.save(other);
    const QList<StudioProject> loaded = store.load();
    ASSERT_EQ(loaded.size(), 2) << "every project loads after a NaN was saved";
    const auto it = std::find_if(loaded.cbegin(), loaded.cend(),
                                 [](const StudioProject& p) { return p.id == u"proj_1"; });
    ASSERT_NE(it, loaded.cend());
    EXPECT_EQ(it->scenes[3].chartData.size(), data.size());
}

// --- undo steps ---

// A burst of typing in one field of one scene is one step; a pause, leaving the field, another
// field or another scene starts the next. Undo brings back the scene it changes, selected, with
// its chart data.
TEST_F(StudioStateTest, UndoMergesATypingBurstAndRestoresChartFields)
{
    auto state = open(sampleScenes());
    const QString original = state->scene().headline;
    const auto type = [&](const QString& added, std::chrono::milliseconds after) {
        // The clock moves before the edit, so the argument is the gap since the edit before.
        // Setting the time by hand avoids real pauses.
        now += std::chrono::microseconds(after).count();
        state->updateScene(state->scene().copyWith({.headline = state->scene().headline + added}));
    };
    const auto steps = [&] { return state->document().undoCount(); };

    type(QStringLiteral("a"), 0ms);
    type(QStringLiteral("b"), 150ms);
    // 1050 ms after the first letter, but only 900 ms after the second. The gap is measured from
    // the latest keystroke, so a long burst stays one step.
    type(QStringLiteral("c"), 900ms);
    EXPECT_EQ(steps(), 1) << "keystrokes less than a second apart";
    // A gap of exactly one second already starts a new step.
    type(QStringLiteral("d"), 1000ms);
    EXPECT_EQ(steps(), 2) << "a pause of a second";
    // Leaving the field ends the burst, so the next letter is a new step although it comes only
    // 100 ms later.
    state->endTyping();
    type(QStringLiteral("e"), 100ms);
    EXPECT_EQ(steps(), 3) << "the field was left";
    now += 100'000;
    state->updateScene(state->scene().copyWith({.subtitle = QStringLiteral("Sub")}));
    EXPECT_EQ(steps(), 4) << "another field";
    state->selectScene(0);
    type(QStringLiteral("f"), 100ms);
    EXPECT_EQ(steps(), 5) << "another scene";

    // The five steps come back in reverse: f in the first scene, the subtitle, e, d, and then a, b
    // and c together.
    state->undoEdit();
    EXPECT_EQ(state->scenes()[0], sampleScenes()[0]);
    state->undoEdit();
    EXPECT_EQ(state->selected(), 1) << "undo selects the scene it changes";
    EXPECT_EQ(state->playhead(), state->scene().startSeconds);
    EXPECT_EQ(state->scene().subtitle, sampleScenes()[1].subtitle);
    state->undoEdit();
    EXPECT_EQ(state->scene().headline, original + QStringLiteral("abcd"));
    state->undoEdit();
    EXPECT_EQ(state->scene().headline, original + QStringLiteral("abc"));
    state->undoEdit();
    EXPECT_EQ(state->scene().headline, original);
    EXPECT_FALSE(state->canUndo());
    state->redoEdit();
    EXPECT_EQ(state->scene().headline, original + QStringLiteral("abc"));
    // Typed 100 ms later on the clock, in the same field. It must not merge into the step just
    // redone, or one undo would remove "abc" as well.
    type(QStringLiteral("x"), 100ms);
    EXPECT_EQ(state->scene().headline, original + QStringLiteral("abcx"));
    state->undoEdit();
    EXPECT_EQ(state->scene().headline, original + QStringLiteral("abc"))
        << "typing after a redo is its own step";

    // Chart data: a value typed digit by digit, then a label, each one step.
    state->selectScene(3);
    ASSERT_TRUE(state->scene().isChart());
    const QList<ChartDatum> data = state->scene().chartData;
    // Edits one row of the chart and leaves out what it is not given. The 200 ms step stays within
    // the merging limit, so only a change of field can separate the steps.
    const auto typeDatum = [&](int row, std::optional<QString> label, std::optional<double> value) {
        now += 200'000;
        QList<ChartDatum> edited = state->scene().chartData;
        edited[row].label = label.value_or(edited[row].label);
        edited[row].value = value.value_or(edited[row].value);
        state->updateScene(state->scene().copyWith({.chartData = edited}));
    };
    const int before = steps();
    // The three values stand for typing 301 digit by digit and make one step. The two labels in
    // the next row make the second.
    for (const double value : {3.0, 30.0, 301.0})
        typeDatum(0, std::nullopt, value);
    typeDatum(1, QStringLiteral("D"), std::nullopt);
    typeDatum(1, QStringLiteral("De"), std::nullopt);
    EXPECT_EQ(steps(), before + 2);

    state->selectScene(0);
    state->undoEdit();
    EXPECT_EQ(state->selected(), 3);
    // The first undo takes back only the label, so the typed value is still there. The second
    // returns to the data before the typing.
    EXPECT_EQ(state->scene().chartData[0].value, 301.0);
    EXPECT_EQ(state->scene().chartData[1], data[1]);
    state->undoEdit();
    EXPECT_EQ(state->scene().chartData, data);
    state->redoEdit();
    state->redoEdit();
    EXPECT_EQ(state->scene().chartData[1].label, u"De");
}

// The history keeps the latest steps only, and undoing all of them lands on the state before
// the oldest one kept.
TEST_F(StudioStateTest, VoiceoverTypingMergesAndCaptionsFollowThePlayhead)
{
    auto state = open(sampleScenes());
    const auto type = [&](const QString& text) {
        now += 100'000;
        state->updateScene(state->scene().copyWith({.narration = text}));
    };
    type(QStringLiteral("Eight"));
    type(QStringLiteral("Eight billion of us. We share one planet"));
    EXPECT_EQ(state->document().undoCount(), 1) << "one burst in one field";
    state->undoEdit();
    // Back to no value at all, not to an empty text: a scene without a voiceover speaks its
    // headline and subtitle.
    EXPECT_EQ(state->scene().narration, std::nullopt);
    state->redoEdit();
    EXPECT_EQ(state->scene().narration, u"Eight billion of us. We share one planet");

    // Off (a project of an earlier version): no caption. On: the sentence at the playhead, each
    // as long as its words take to say from the scene's start (3.5 s).
    EXPECT_FALSE(state->captions());
    state->scrub(3.6);
    EXPECT_EQ(state->captionAtPlayhead(), QString());
    state->setCaptions(true);
    EXPECT_EQ(store.load()[0].captions, true);
    EXPECT_EQ(state->captionAtPlayhead(), u"Eight billion of us.");
    // Four words take 1.6 s, so the first sentence lasts from 3.5 to 5.1 and the playhead at 5.2
    // is in the second.
    state->scrub(3.5 + 1.6 + 0.1); // four words, then the next sentence
    EXPECT_EQ(state->captionAtPlayhead(), u"We share one planet");
    // The second sentence also has four words and ends at 6.7. The scene goes on to 7.5, but
    // nothing is being said at 7.4.
    state->scrub(7.4); // said by then
    EXPECT_EQ(state->captionAtPlayhead(), QString());
    state->scrub(0.1); // the first scene says its headline and subtitle
    EXPECT_EQ(state->captionAtPlayhead(), u"The World in Numbers.");
    EXPECT_TRUE(state->renderJob().captions);
}

TEST_F(StudioStateTest, TheHistoryIsBounded)
{
    auto state = open(sampleScenes());
    const int edits = SceneDocument::historyLimit + 50;
    for (int i = 0; i < edits; ++i) {
        // Two seconds, above the one-second merging limit, so each pass of the loop adds a step.
        now += 2'000'000; // apart: no merging
        state->updateScene(state->scene().copyWith({.headline = QString::number(i)}));
    }
    EXPECT_EQ(state->document().undoCount(), SceneDocument::historyLimit);
    int undone = 0;
    while (state->canUndo()) {
        state->undoEdit();
        ++undone;
    }
    EXPECT_EQ(undone, SceneDocument::historyLimit);
    // With 50 edits more than the limit, the headlines from 0 to 49 are no longer steps. Undoing
    // what is left lands on "49", the text before the oldest step kept, and not on the original
    // headline.
    EXPECT_EQ(state->scene().headline, QString::number(edits - SceneDocument::historyLimit - 1));
}

// --- saving to a real store file ---

class StudioSavingTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Built from the folder above, so it must stay below it.
    QString file = dir.filePath(QStringLiteral("preferences.ini"));
    // The store refers to these preferences, so they are declared first and destroyed after it.
    std::unique_ptr<SettingsPreferences> preferences;
    std::unique_ptr<ProjectStore> store;
    QStringList notices;

    // Each call replaces the preferences and the store. An earlier studio must be gone by then,
    // because it holds a plain pointer to the old store. No clock is passed in, so saving runs on
    // real time here.
    std::unique_ptr<StudioState> open(const QString& storeFile)
    {
        preferences = std::make_unique<SettingsPreferences>(storeFile);
        store = std::make_unique<ProjectStore>(*preferences);
        StudioOpening opening;
        opening.projectId = QStringLiteral("proj_1");
        opening.projectName = QStringLiteral("Saving");
        opening.scenes = sampleScenes();
        StudioServices services;
        services.projects = store.get();
        auto state = std::make_unique<StudioState>(std::move(opening), std::move(services),
                                                   std::make_unique<ManualFrameTicker>());
        QObject::connect(state.get(), &StudioState::notice,
                         [this](const QString& message) { notices.append(message); });
        state->start();
        return state;
    }

    // What another program reading the file finds.
    [[nodiscard]] QList<StudioProject> stored() const
    {
        // A new reader for each call, always on the fixture's own file, even if the studio was
        // opened on another path.
        SettingsPreferences reader(file);
        return ProjectStore(reader).load();
    }
    // Reads the second scene, which is the one selected when the studio opens and so the one
    // typeHeadline edits. Without a stored project the result is an empty string.
    [[nodiscard]] QString storedHeadline() const
    {
        const QList<StudioProject> projects = stored();
        return projects.isEmpty() ? QString() : projects[0].scenes[1].headline;
    }

    static void typeHeadline(StudioState& state, const QString& text)
    {
        state.updateScene(state.scene().copyWith({.headline = text}));
    }
};

TEST_F(StudioSavingTest, ADebouncedSaveReachesTheStoreAndSurvivesACloseRightAfterAKeystroke)
{
    auto state = open(file);
    // Waits out the save from starting the studio, so the headline found later can only come from
    // the typing.
    state->flush();
    ASSERT_EQ(stored().size(), 1);

    QElapsedTimer sinceTyping;
    // Started before the first letter, so the time checked below is at least as long as the pause
    // that was kept.
    sinceTyping.start();
    typeHeadline(*state, QStringLiteral("T"));
    typeHeadline(*state, QStringLiteral("Ty"));
    EXPECT_TRUE(state->savePending());
    EXPECT_EQ(storedHeadline(), sampleScenes()[1].headline) << "nothing written at a keystroke";
    ASSERT_TRUE(settle([&] { return storedHeadline() == u"Ty"; })) << "saved once typing paused";
    EXPECT_GE(sinceTyping.elapsed(), 250);
    EXPECT_FALSE(state->savePending());

    // A keystroke, and the studio closes before the next frame.
    typeHeadline(*state, QStringLiteral("Typed"));
    // Destroying the studio must write the waiting save, since no timer is left to do it.
    state.reset();
    EXPECT_EQ(storedHeadline(), u"Typed");
    EXPECT_TRUE(notices.isEmpty()) << notices.join(u'\n').toStdString();

    // Another write of the same store from this thread meanwhile (the home screen, a second
    // studio) is kept beside the writer's.
    state = open(file);
    for (int i = 0; i < 20; ++i) {
        state->renameProject(QStringLiteral("Name %1").arg(i)); // handed to the writer at once
        StudioProject other;
        other.id = QStringLiteral("other_%1").arg(i);
        other.scenes = sampleScenes();
        // Saves on this thread while the rename just above may still be with the writer. If one
        // side wrote back an old list, it would drop the other's project.
        ASSERT_FALSE(store->save(other).has_value());
    }
    state->flush();
    const QList<StudioProject> projects = stored();
    // The studio's own project and the 20 others. The name checked below is the last of the 20, so
    // the renames also arrived in order.
    EXPECT_EQ(projects.size(), 21);
    const auto own = std::find_if(projects.cbegin(), projects.cend(),
                                  [](const StudioProject& p) { return p.id == u"proj_1"; });
    ASSERT_NE(own, projects.cend());
    EXPECT_EQ(own->name, u"Name 19");
}

// Writes that fail on the writer's thread still show one notice for a run of failures.
TEST_F(StudioSavingTest, TheMusicBedAndBackgroundsAreKeptAndReadBack)
{
    auto state = open(file);
    EXPECT_FALSE(state->music().has_value());
    QSignalSpy changed(state.get(), &StudioState::projectChanged);
    const MusicBed bed{QStringLiteral("%1.mp3").arg(QString(64, u'a')), -9.5};
    state->setMusic(bed);
    state->setMusic(bed);
    EXPECT_EQ(changed.count(), 1) << "the same bed again changes nothing";
    EXPECT_EQ(state->renderJob().music, bed) << "the render mixes it";
    const SceneBackground picture{QStringLiteral("image"),
                                  QStringLiteral("%1.png").arg(QString(64, u'b'))};
    state->setBackground(0, picture);
    // Closes the studio so that its waiting saves are on disk before the file is read.
    state.reset();

    // Another program reading the file, and the studio opened on what it finds.
    const QList<StudioProject> projects = stored();
    ASSERT_EQ(projects.size(), 1);
    EXPECT_EQ(projects[0].music, bed);
    EXPECT_EQ(projects[0].scenes[0].background, picture);
    StudioOpening opening;
    opening.projectId = projects[0].id;
    opening.scenes = projects[0].scenes;
    opening.music = projects[0].music;
    // Opened without services, so what it shows can only come from the opening data and not from a
    // store.
    StudioState reopened(opening, {}, std::make_unique<ManualFrameTicker>());
    EXPECT_EQ(reopened.music(), bed);
    EXPECT_EQ(reopened.renderJob().music, bed);
    EXPECT_EQ(reopened.renderJob().scenes[0].background, picture);

    // Taken away, the key is gone and the project reads as one without a bed.
    state = open(file);
    state->setMusic(bed);
    // Set and then cleared within one session, so the file must not keep the bed from a write in
    // between.
    state->setMusic(std::nullopt);
    state.reset();
    EXPECT_FALSE(stored()[0].music.has_value());
}

TEST_F(StudioSavingTest, AFailedWriteShowsOneNotice)
{
    // A file where the store's folder should be: nothing can be written there, even by root.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto state = open(dir.filePath(QStringLiteral("blocker/preferences.ini")));
    typeHeadline(*state, QStringLiteral("One"));
    state->flush();
    typeHeadline(*state, QStringLiteral("Two"));
    state->flush();
    // Two flushed edits fail one after the other, and the save on start has nowhere to go either.
    // They are one run of failures and give one notice.
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].startsWith(u"Could not save your project: "))
        << notices[0].toStdString();
}

TEST_F(StudioProductionTest, TheFormatIsSavedRenderedAndNamesTheExport)
{
    QTemporaryDir dir;
    const QString rendered = dir.filePath(QStringLiteral("render.mp4"));
    QFile file(rendered);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QStringList asked;
    StudioServices services;
    // Only the suggested name is of interest, so the dialog reports a cancel and nothing is
    // copied.
    services.chooseSavePath = [&](const QString& name) -> std::optional<QString> {
        asked.append(name);
        return std::nullopt;
    };
    auto state = studio(6, std::move(services));
    EXPECT_EQ(state->format(), VideoFormat{});
    EXPECT_EQ(state->renderJob().format, VideoFormat{});

    const VideoFormat vertical{VideoAspect::vertical, VideoSize::p1080};
    QSignalSpy changed(state.get(), &StudioState::projectChanged);
    state->setFormat(vertical);
    EXPECT_EQ(changed.count(), 1);
    state->setFormat(vertical);
    EXPECT_EQ(changed.count(), 1) << "the same format changes nothing";
    EXPECT_EQ(state->renderJob().format, vertical);
    ASSERT_FALSE(store.load().isEmpty());
    EXPECT_EQ(store.load()[0].format, vertical) << "saved at once";

    // Recorded again after each change of format, with the new fingerprint, because the earlier
    // render would otherwise be out of date. The result names no format of its own, and the
    // suggested name follows the project's.
    state->recordRender({rendered, 1.0, 1}, state->renderFingerprint());
    test::runAsync(state->exportFinal());
    state->setFormat({VideoAspect::square, VideoSize::p2160});
    state->recordRender({rendered, 1.0, 1}, state->renderFingerprint());
    test::runAsync(state->exportFinal());
    state->setFormat({});
    state->recordRender({rendered, 1.0, 1}, state->renderFingerprint());
    test::runAsync(state->exportFinal());
    EXPECT_EQ(asked,
              (QStringList{QStringLiteral("Test (vertical).mp4"),
                           QStringLiteral("Test (square, 4K).mp4"), QStringLiteral("Test.mp4")}));

    // A render keeps the format it was made in: exported after the project's format changed
    // (out of date, exported anyway), and after the project is opened again.
    RenderResult made{rendered, 1.0, 1};
    made.format = vertical;
    state->recordRender(made, state->renderFingerprint());
    state->setFormat({VideoAspect::square, VideoSize::p1080});
    ASSERT_TRUE(state->renderOutdated());
    // The argument asks for the export although the render is out of date. The name says vertical,
    // as the video was made, and not the square format the project has now.
    test::runAsync(state->exportFinal(true));
    EXPECT_EQ(asked.last(), QStringLiteral("Test (vertical).mp4"));
    state->flush();
    ASSERT_FALSE(store.load().isEmpty());
    EXPECT_EQ(store.load()[0].renderFormat, vertical);
}

namespace {

// Returns nothing because the ASSERT macros need that. They leave only this function, so the
// caller goes on after a failure, which is still reported.
void makeFixture(const QStringList& arguments)
{
    QProcess process;
    process.start(test::realFfmpeg(),
                  QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                              QStringLiteral("error"), QStringLiteral("-y")} +
                      arguments);
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// The mean level in dB of the video's sound around `frequency` from `from` for `seconds`.
double bandLevel(const QString& video, double from, double seconds, int frequency)
{
    QProcess process;
    process.start(test::realFfmpeg(),
                  {QStringLiteral("-hide_banner"), QStringLiteral("-ss"), QString::number(from),
                   QStringLiteral("-t"), QString::number(seconds), QStringLiteral("-i"), video,
                   QStringLiteral("-vn"), QStringLiteral("-af"),
                   QStringLiteral("bandpass=f=%1:width_type=q:w=4,volumedetect").arg(frequency),
                   QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    process.waitForFinished(60000);
    static const QRegularExpression mean(QStringLiteral("mean_volume: (-?[0-9.]+|-inf) dB"));
    // ffmpeg prints its report on the error stream, and the null output produces no file.
    const QRegularExpressionMatch match =
        mean.match(QString::fromLocal8Bit(process.readAllStandardError()));
    // NaN fails each comparison, so a run without a reading can't pass as loud enough.
    if (!match.hasMatch())
        return std::nan("");
    // Total silence is printed as -inf. It becomes -200, far below the limits used here, so it
    // stays an ordinary number that compares as very quiet.
    return match.captured(1) == u"-inf" ? -200.0 : match.captured(1).toDouble();
}

} // namespace

// What the studio hands the renderer, rendered for real: the library's names resolve, the picture
// is behind the first scene's text and the bed plays under the narration.
TEST(StudioRender, APicturedSceneAndABedReachTheVideo)
{
    test::FakeTools tools;
    test::addSpeechTools(tools, "1");
    test::ScopedTempDir temp(QStringLiteral("studio-media-render"));
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("orange.png"));
    const QString tone = dir.filePath(QStringLiteral("tone.m4a"));
    makeFixture({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("color=c=0xE06010:s=640x360"), QStringLiteral("-frames:v"),
                 QStringLiteral("1"), picture});
    // A pure tone of 1200 Hz for 10 seconds, longer than the 6 second video. Its single frequency
    // lets bandLevel pick it out from the speech.
    makeFixture({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("sine=frequency=1200"), QStringLiteral("-t"), QStringLiteral("10"),
                 tone});
    SystemCommandRunner runner;
    MediaLibrary library(runner, dir.filePath(QStringLiteral("library")));
    const MediaItem image = test::runAsync(library.import(picture, MediaKind::image));
    const MediaItem bed = test::runAsync(library.import(tone, MediaKind::music));

    StudioOpening opening;
    opening.projectId = QStringLiteral("media");
    opening.runtime = QStringLiteral("ffmpeg");
    opening.voice = QStringLiteral("Fred");
    // Two scenes of 3 seconds, from 0 to 3 and from 3 to 6. Only the first gets a picture, so the
    // second serves as the comparison.
    for (int i = 0; i < 2; ++i) {
        Scene scene;
        scene.id = QStringLiteral("s%1").arg(i);
        scene.startSeconds = 3.0 * i;
        scene.endSeconds = 3.0 * (i + 1);
        scene.headline = QStringLiteral("Scene %1").arg(i + 1);
        opening.scenes.append(scene);
    }
    StudioState state(opening, {}, std::make_unique<ManualFrameTicker>());
    state.setBackground(0, SceneBackground{QStringLiteral("image"), image.file});
    state.setMusic(MusicBed{bed.file, -6.0});

    RenderOptions options;
    // The scene and the bed carry only library names. The renderer needs this folder to turn them
    // into files.
    options.libraryDirectory = library.directory();
    RenderClient client(runner, options);
    const RenderResult result = test::runAsync(client.render(state.renderJob()), 300s);

    // The middle of the first scene and of the second, away from the change between them at 3.0.
    const QImage pictured = test::decodedFrame(result.path, 1.5);
    const QImage designed = test::decodedFrame(result.path, 4.5);
    ASSERT_FALSE(pictured.isNull());
    ASSERT_FALSE(designed.isNull());
    const QColor behind = pictured.pixelColor(100, 100);
    // The picture is darkened behind the text, so its exact colour is not expected, only that red
    // clearly leads green and is not close to black.
    EXPECT_GT(behind.red(), behind.green() + 20) << "the orange picture, darkened";
    EXPECT_GT(behind.red(), 60);
    const QColor plain = designed.pixelColor(100, 100);
    EXPECT_GT(plain.blue(), plain.red()) << "the second scene keeps its designed backdrop";
    // Measured from 2.0 to 2.8, late in the first scene and clear of the start of the second.
    EXPECT_GT(bandLevel(result.path, 2.0, 0.8, 1200), -45.0) << "the bed is heard";
}

TEST_F(StudioProductionTest, ADraftRenderIsRecordedSavedAndNamedInTheExport)
{
    QTemporaryDir dir;
    const QString rendered = dir.filePath(QStringLiteral("render.mp4"));
    QFile file(rendered);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QStringList asked;
    StudioServices services;
    services.chooseSavePath = [&](const QString& name) -> std::optional<QString> {
        asked.append(name);
        return std::nullopt;
    };
    auto state = studio(5, std::move(services));
    EXPECT_EQ(state->renderJob().quality, RenderQuality::standard);
    state->setRenderQuality(RenderQuality::draft);
    EXPECT_EQ(state->renderJob().quality, RenderQuality::draft) << "the dialog's choice";

    // The cases run in order on one studio. Going from draft back to standard shows that the draft
    // mark is cleared and does not stick from the render before.
    const struct {
        VideoFormat format;
        RenderQuality quality;
        const char* exportName;
    } cases[] = {
        {{}, RenderQuality::draft, "Test (draft).mp4"},
        {{VideoAspect::vertical, VideoSize::p1080},
         RenderQuality::draft,
         "Test (vertical, draft).mp4"},
        {{VideoAspect::vertical, VideoSize::p1080}, RenderQuality::standard, "Test (vertical).mp4"},
        {{}, RenderQuality::standard, "Test.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exportName);
        asked.clear();
        state->setFormat(c.format);
        RenderResult result{rendered, 1.0, 1};
        result.quality = c.quality;
        state->recordRender(result, state->renderFingerprint());
        const bool draft = c.quality == RenderQuality::draft;
        EXPECT_EQ(state->renderDraft(), draft);
        state->flush();
        ASSERT_FALSE(store.load().isEmpty());
        // Only a draft is written down. Standard quality is stored as no value, which is also how
        // a project that never recorded one reads.
        EXPECT_EQ(store.load()[0].renderQuality,
                  draft ? std::optional(QStringLiteral("draft")) : std::nullopt);
        test::runAsync(state->exportFinal());
        EXPECT_EQ(asked, QStringList{QString::fromUtf8(c.exportName)});
    }
    // The first recorded render moved the project from compose to publish, and the later ones left
    // it there.
    EXPECT_EQ(state->stage(), 6) << "a draft finishes compose like any render";
}
