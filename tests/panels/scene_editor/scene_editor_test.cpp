/*
 * Checks the scene editor at two levels: plain layout functions are compared with tables of inputs
 * and expected results, then a live SceneEditorPanel is driven with simulated clicks and
 * keystrokes. The panel tests share a fixture that holds the inputs and records scene edits. An
 * edit travels from a widget through the panel's signal into the fixture, which stores the scene
 * and hands it back with setInputs before the keystroke or click returns. A change a test makes to
 * the inputs reaches the panel at the next setInputs call. Signals the fixture does not connect
 * are watched by spies or by handlers in the single tests.
 */
#include "panels/scene_editor/scene_editor_layout.h"
#include "panels/scene_editor/scene_editor_panel.h"
#include "theme/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

using namespace corvana;

TEST(SceneEditorLayout, SceneOperationsByPosition)
{
    // Positions are zero-based. A scene moves left unless it is first and right unless it is last,
    // so 4 of 5 has no right move. The lone scene, 0 of 1, can neither move nor be removed, which
    // keeps the project from becoming empty.
    const struct {
        int index, count;
        bool left, right, remove;
    } cases[] = {{0, 1, false, false, false},
                 {0, 5, false, true, true},
                 {4, 5, true, false, true},
                 {2, 5, true, true, true}};
    for (const auto& c : cases) {
        const scene_editor::SceneOps ops = scene_editor::sceneOps(c.index, c.count);
        EXPECT_EQ(ops.moveLeft, c.left) << c.index << '/' << c.count;
        EXPECT_EQ(ops.moveRight, c.right) << c.index << '/' << c.count;
        EXPECT_TRUE(ops.add);
        EXPECT_EQ(ops.remove, c.remove) << c.index << '/' << c.count;
    }
    // The counter shows people a position counted from one, so index 1 reads as 2.
    EXPECT_EQ(scene_editor::sceneCounter(1, 5), u"SCENE 2 / 5");
}

TEST(SceneEditorLayout, DurationStepsWithinTheirRange)
{
    // The step is half a second and the result is clamped to 1 to 15 after stepping, not before.
    // From 0.7 a step up gives 1.2, where clamping first would give 1.5; a step down gives 0.2,
    // raised to 1.0. From 20 both directions land on 15, since 19.5 and 20.5 are above the range.
    const struct {
        double duration;
        int direction;
        double asked;
    } cases[] = {{1.0, -1, 1.0}, {15.0, +1, 15.0}, {20, -1, 15.0}, {20, +1, 15.0},
                 {0.7, +1, 1.2}, {0.7, -1, 1.0},   {4, +1, 4.5}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(scene_editor::steppedDuration(c.duration, c.direction), c.asked)
            << c.duration << ' ' << c.direction;
    EXPECT_EQ(scene_editor::durationText(4), u"4.0s");
    // 4.25 is exact in binary, so this is a true tie between 4.2 and 4.3. It pins rounding
    // upwards; rounding half to even would print 4.2.
    EXPECT_EQ(scene_editor::durationText(4.25), u"4.3s");
}

TEST(SceneEditorLayout, ValueFieldsReadAsDecimals)
{
    // Outer spaces are ignored, but the rest must be a number as a whole: "12abc" gives 0, not 12.
    // Exponents, a leading sign and a missing digit on one side of the point are accepted, while
    // hexadecimal, a decimal comma and an unfinished exponent fall back to 0.
    const struct {
        const char16_t* text;
        double value;
    } cases[] = {{u" 12 ", 12}, {u"3.5", 3.5}, {u"abc", 0}, {u"", 0},     {u"1e3", 1000},
                 {u"-2", -2},   {u".5", 0.5},  {u"5.", 5},  {u"1e", 0},   {u"0x10", 0},
                 {u"+4", 4},    {u"1,5", 0},   {u".", 0},   {u"12abc", 0}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(scene_editor::parseChartValue(QString::fromUtf16(c.text)), c.value)
            << QString::fromUtf16(c.text).toStdString();
    // NaN compares unequal even to itself, so it cannot sit in the table above and needs isnan.
    // The infinities are accepted as words too, and a number too large for a double becomes
    // infinity instead of the 0 used for unreadable text.
    EXPECT_TRUE(std::isnan(scene_editor::parseChartValue(QStringLiteral("NaN"))));
    EXPECT_EQ(scene_editor::parseChartValue(QStringLiteral("-Infinity")), -INFINITY);
    EXPECT_EQ(scene_editor::parseChartValue(QStringLiteral("1e999")), INFINITY);
}

TEST(SceneEditorLayout, SwatchesRuntimesAndVoices)
{
    // Index 0 is a real match, so a colour outside the swatches is tested as an empty result and
    // not as a number.
    EXPECT_EQ(scene_editor::framedSwatch(0xFF22D3EE), 0);
    EXPECT_EQ(scene_editor::framedSwatch(palette::green), 3);
    EXPECT_FALSE(scene_editor::framedSwatch(0xFF123456));
    // With a single runtime there is nothing to choose between, so the list of segments is empty
    // rather than holding one entry.
    EXPECT_TRUE(scene_editor::runtimeSegments({QStringLiteral("ffmpeg")}).isEmpty());
    const auto two =
        scene_editor::runtimeSegments({QStringLiteral("ffmpeg"), QStringLiteral("remotion")});
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[0].label, u"Fast");
    EXPECT_EQ(two[1].label, u"Cinematic");
    const auto three = scene_editor::runtimeSegments(
        {QStringLiteral("ffmpeg"), QStringLiteral("motion"), QStringLiteral("remotion")});
    ASSERT_EQ(three.size(), 3);
    EXPECT_EQ(three[1].label, u"Motion");
    EXPECT_EQ(three[2].label, u"Cinematic");
    // Fast drops charts; its segment says so, Motion's says it does not.
    EXPECT_TRUE(three[0].tooltip.contains(u"text cards only")) << three[0].tooltip.toStdString();
    EXPECT_TRUE(three[1].tooltip.contains(u"charts included")) << three[1].tooltip.toStdString();
    // Only what is on offer: no Cinematic segment without a composer project.
    const auto noComposer =
        scene_editor::runtimeSegments({QStringLiteral("ffmpeg"), QStringLiteral("motion")});
    ASSERT_EQ(noComposer.size(), 2);
    EXPECT_EQ(noComposer[1].runtime, u"motion");
    // A chosen voice that is not in the list is shown as the first one that is.
    EXPECT_EQ(scene_editor::shownVoice(QStringLiteral("Zoe"),
                                       {QStringLiteral("Alex"), QStringLiteral("Fred")}),
              u"Alex");
    // Either a different scene id or a different number of rows calls for new fields. A changed
    // value alone does not, because the same id and count give false; that is what lets a field
    // survive its own edits.
    EXPECT_TRUE(scene_editor::chartNeedsReseed(QStringLiteral("a"), 2, QStringLiteral("b"), 2));
    EXPECT_TRUE(scene_editor::chartNeedsReseed(QStringLiteral("a"), 2, QStringLiteral("a"), 3));
    EXPECT_FALSE(scene_editor::chartNeedsReseed(QStringLiteral("a"), 2, QStringLiteral("a"), 2));
}

TEST(SceneEditorLayout, PublishCardSaysWhatTheRenderIs)
{
    // The two flags act independently: draft lengthens the first line, outdated adds a second one.
    // All four combinations are listed so that neither text can displace the other.
    const struct {
        bool draft;
        bool outdated;
        const char16_t* text;
    } cases[] = {
        {false, false, u"Render: Black holes.mp4"},
        {true, false, u"Render: Black holes.mp4 \u00B7 Draft \u00B7 720p"},
        {false, true,
         u"Render: Black holes.mp4\nOut of date \u2014 the project changed after this render."},
        {true, true,
         u"Render: Black holes.mp4 \u00B7 Draft \u00B7 720p\nOut of date \u2014 the project "
         u"changed after this render."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            scene_editor::publishCardText(QStringLiteral("Black holes.mp4"), c.draft, c.outdated),
            QString::fromUtf16(c.text));
}

// The scene editor wired to a tiny stand-in of the studio: edits come back as the next inputs.
class SceneEditorTest : public ::testing::Test {
protected:
    SceneEditorPanel panel{AppTheme::dark()};
    // What the panel was last told, playing the part of the project. Tests change it and then call
    // setInputs; changing it alone has no effect on the panel.
    SceneEditorInputs in;
    // Each scene the panel emitted, oldest first, including those that are not fed back.
    QList<Scene> edits;

    void SetUp() override
    {
        // The tests below rely on this scene's contents: its headline and subtitle, a duration of
        // 5.5 seconds, the violet accent, no narration and four chart rows.
        in.scene = sampleScenes()[2]; // the bar chart
        in.stageName = QStringLiteral("scene_plan");
        in.index = 2;
        in.count = 5;
        in.approveLabel = QStringLiteral("Approve & continue");
        in.voice = QStringLiteral("Samantha");
        in.runtime = QStringLiteral("ffmpeg");
        in.runtimes = {QStringLiteral("ffmpeg")};
        panel.setInputs(in);
        // The functor runs directly inside the emit, so setInputs is re-entered while the panel is
        // still handling the keystroke or click. That is the situation in which a careless rebuild
        // would lose the caret or replace the field being typed in.
        QObject::connect(&panel, &SceneEditorPanel::sceneEdited, [this](const Scene& scene) {
            edits.append(scene);
            // An edit of a scene other than the one shown is recorded but must not replace the
            // scene in the inputs.
            if (scene.id == in.scene.id) {
                in.scene = scene;
                panel.setInputs(in);
            }
        });
        panel.resize(268, 900);
        panel.show();
        // Visibility checks on child widgets need a shown window. A failure here is fatal, so the
        // test body is skipped instead of reporting misleading errors.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    }
};

TEST_F(SceneEditorTest, EnableRulesAndBusyLabels)
{
    in.index = 0;
    in.count = 1;
    panel.setInputs(in);
    EXPECT_FALSE(panel.moveLeftButton()->isEnabled());
    EXPECT_FALSE(panel.moveRightButton()->isEnabled());
    EXPECT_FALSE(panel.deleteButton()->isEnabled());
    EXPECT_TRUE(panel.addButton()->isEnabled());
    EXPECT_FALSE(panel.undoButton()->isEnabled());

    // Both jobs run at once here. Each one renames and disables its own button, while approving
    // and undoing stay available.
    in.narrating = true;
    in.revising = true;
    in.canUndo = true;
    panel.setInputs(in);
    EXPECT_EQ(panel.narrateButton()->text(), u"Synthesizing\u2026");
    EXPECT_FALSE(panel.narrateButton()->isEnabled());
    EXPECT_EQ(panel.reviseButton()->text(), u"Revising\u2026");
    EXPECT_FALSE(panel.reviseButton()->isEnabled());
    EXPECT_TRUE(panel.approveButton()->isEnabled());
    EXPECT_TRUE(panel.undoButton()->isEnabled());

    QSignalSpy approve(&panel, &SceneEditorPanel::approveClicked);
    QSignalSpy narrate(&panel, &SceneEditorPanel::narrateClicked);
    // The approve click shows that simulated clicks do arrive, which gives the zero count for the
    // disabled button its meaning.
    QTest::mouseClick(panel.approveButton(), Qt::LeftButton);
    QTest::mouseClick(panel.narrateButton(), Qt::LeftButton);
    EXPECT_EQ(approve.count(), 1);
    EXPECT_EQ(narrate.count(), 0) << "disabled while narrating";
}

TEST_F(SceneEditorTest, DurationButtonsAskForTheClampedDuration)
{
    // The buttons only ask for a duration. Nothing answers the signal in this test, so the scene
    // stays at 5.5 and the second click asks for 5.0, not for 5.5 again after the 6.0.
    QSignalSpy asked(&panel, &SceneEditorPanel::durationRequested);
    EXPECT_EQ(panel.durationLabel()->text(), u"5.5s");
    QTest::mouseClick(panel.durationPlus(), Qt::LeftButton);
    QTest::mouseClick(panel.durationMinus(), Qt::LeftButton);
    ASSERT_EQ(asked.count(), 2);
    EXPECT_DOUBLE_EQ(asked[0][0].toDouble(), 6.0);
    EXPECT_DOUBLE_EQ(asked[1][0].toDouble(), 5.0);
}

TEST_F(SceneEditorTest, TypingKeepsTheCaretAndEditsOnlyTheSceneShown)
{
    QLineEdit* headline = panel.headlineField();
    headline->setFocus();
    // A caret in the middle is what makes the test telling. QLineEdit::setText moves the caret to
    // the end, so a field refilled after each key would turn the two marks into "Largest!
    // megacities!".
    headline->setCursorPosition(7); // "Largest| megacities"
    QTest::keyClicks(headline, QStringLiteral("!!"));
    ASSERT_EQ(edits.size(), 2) << "one edit per keystroke";
    EXPECT_EQ(edits.last().headline, u"Largest!! megacities");
    EXPECT_EQ(headline->cursorPosition(), 9) << "the caret survives the rebuild";

    // The selection moves (playback) to another scene: the field shows it, and typing edits
    // that scene, never the one before.
    in.scene = sampleScenes()[3];
    // The field still has the focus here, so having the focus must not stop it from taking the
    // text of a different scene.
    panel.setInputs(in);
    EXPECT_EQ(headline->text(), sampleScenes()[3].headline);
    QTest::keyClicks(headline, QStringLiteral("?"));
    EXPECT_EQ(edits.last().id, sampleScenes()[3].id);

    // Focus in and out without typing changes nothing.
    const qsizetype count = edits.size();
    panel.subtitleField()->setFocus();
    headline->setFocus();
    panel.subtitleField()->clearFocus();
    EXPECT_EQ(edits.size(), count);

    // The subtitle takes line breaks; undo's text replaces the field's.
    panel.subtitleField()->moveCursor(QTextCursor::End);
    QTest::keyClicks(panel.subtitleField(), QStringLiteral("x"));
    EXPECT_EQ(edits.last().subtitle, sampleScenes()[3].subtitle + u'x');
    // This is the same scene id with its earlier text, as after an undo. Comparing ids is not
    // enough to notice it; the field has to compare its text with the scene's.
    in.scene = sampleScenes()[3];
    panel.setInputs(in);
    EXPECT_EQ(panel.subtitleField()->toPlainText(), sampleScenes()[3].subtitle);
}

TEST_F(SceneEditorTest, VoiceoverEditsTheScriptAndShowsItsSpokenLength)
{
    QPlainTextEdit* voiceover = panel.voiceoverField();
    // No script yet: the field is empty, its hint is what the scene says instead.
    EXPECT_EQ(voiceover->toPlainText(), QString());
    // The hint joins the headline and the subtitle, the words spoken when no script is set.
    EXPECT_EQ(voiceover->placeholderText(), u"Largest megacities. Population, millions");
    // The two lengths in this test fit 0.4 seconds a word: four words of headline and subtitle
    // give 1.6, and the three words of the script typed below give 1.2.
    EXPECT_EQ(panel.spokenLabel()->text(), u"~1.6 s spoken"); // four words

    voiceover->setFocus();
    QTest::keyClicks(voiceover, QStringLiteral("Tokyo <b>leads</b>, 100%."));
    ASSERT_FALSE(edits.isEmpty());
    // The tags and the percent sign come through as typed; the field holds plain text and nothing
    // is read as markup.
    EXPECT_EQ(edits.last().narration, u"Tokyo <b>leads</b>, 100%.");
    EXPECT_EQ(edits.last().headline, sampleScenes()[2].headline) << "only the script changes";
    EXPECT_EQ(panel.spokenLabel()->text(), u"~1.2 s spoken");

    // Emptied, the scene says its texts again.
    voiceover->selectAll();
    QTest::keyClick(voiceover, Qt::Key_Delete);
    // An emptied field clears the narration altogether. An empty string would be a script that
    // says nothing, and the spoken length could not return to that of the headline and subtitle.
    EXPECT_EQ(edits.last().narration, std::nullopt);
    EXPECT_EQ(panel.spokenLabel()->text(), u"~1.6 s spoken");

    QSignalSpy toggled(&panel, &SceneEditorPanel::captionsToggled);
    EXPECT_FALSE(panel.captionsBox()->isChecked());
    panel.captionsBox()->click();
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_TRUE(toggled[0][0].toBool());
    in.captions = true;
    panel.setInputs(in);
    EXPECT_EQ(toggled.count(), 1) << "showing the setting is not a toggle";
}

TEST_F(SceneEditorTest, SwatchesFrameTheAccentAndATapAlwaysEdits)
{
    EXPECT_TRUE(panel.swatch(1)->property("framed").toBool()) << "violet";
    QTest::mouseClick(panel.swatch(3), Qt::LeftButton);
    ASSERT_FALSE(edits.isEmpty());
    EXPECT_EQ(edits.last().accent, palette::green);
    EXPECT_TRUE(panel.swatch(3)->property("framed").toBool());
    // Starts from the scene already edited by the click, so only the accent differs. The colour
    // belongs to no swatch, and the frame must then vanish instead of staying on the last match.
    in.scene = in.scene.copyWith({.accent = 0xFF123456});
    panel.setInputs(in);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(panel.swatch(i)->property("framed").toBool());
}

TEST_F(SceneEditorTest, ChartEditorKeepsItsFieldsWhileTypingAndReseedsOtherwise)
{
    ChartDataEditor* chart = panel.chartEditor();
    ASSERT_TRUE(chart->isVisible());
    ASSERT_EQ(chart->rowCount(), 4);
    EXPECT_EQ(chart->valueField(0)->text(), u"37");
    // This pointer is used again after many rebuilds, so the row's widget must outlive them as
    // long as the scene and the row count stay the same.
    QLineEdit* value = chart->valueField(1);
    value->setFocus();
    value->selectAll();
    // The keys arrive one by one and the parsed value comes back after each. A field rewritten
    // from that value would turn "12." into "12", and the next key would make it 125.
    QTest::keyClicks(value, QStringLiteral(" 12.5 "));
    EXPECT_EQ(chart->valueField(1), value) << "same scene, same count: the field stays";
    EXPECT_EQ(value->text(), u" 12.5 ");
    EXPECT_DOUBLE_EQ(edits.last().chartData[1].value, 12.5);
    QLineEdit* label = chart->labelField(0);
    label->setFocus();
    label->end(false);
    QTest::keyClicks(label, QStringLiteral("  "));
    EXPECT_EQ(edits.last().chartData[0].label, u"Tokyo  ") << "labels are not trimmed";
    // The letters follow the earlier text, giving " 12.5 abc". The whole entry then counts as 0;
    // the readable part at its start is not kept.
    QTest::keyClicks(value, QStringLiteral("abc"));
    EXPECT_DOUBLE_EQ(edits.last().chartData[1].value, 0.0);

    // Adding re-seeds every field, with the new datum last.
    QTest::mouseClick(chart->addButton(), Qt::LeftButton);
    ASSERT_EQ(chart->rowCount(), 5);
    EXPECT_EQ(chart->labelField(4)->text(), u"Item");
    EXPECT_EQ(chart->valueField(4)->text(), u"10");
    EXPECT_EQ(chart->valueField(1)->text(), u"0") << "seeded from the data, not the typed text";

    // Removing every row leaves the title row.
    while (chart->rowCount() > 0)
        QTest::mouseClick(chart->removeButton(0), Qt::LeftButton);
    EXPECT_TRUE(in.scene.chartData.isEmpty());
    // Adding must work from an empty list too, and the new row gets the same defaults as one added
    // after others.
    QTest::mouseClick(chart->addButton(), Qt::LeftButton);
    ASSERT_EQ(in.scene.chartData.size(), 1);
    EXPECT_EQ(in.scene.chartData[0], (ChartDatum{QStringLiteral("Item"), 10}));

    // Not a chart: no editor.
    in.scene = sampleScenes()[0];
    // The editor is hidden, not destroyed, so the pointer taken at the start can still be asked.
    panel.setInputs(in);
    EXPECT_FALSE(chart->isVisible());
}

TEST_F(SceneEditorTest, GatePickersFollowTheirLists)
{
    EXPECT_FALSE(panel.voiceBox()->isVisible()) << "no voices yet";
    EXPECT_TRUE(panel.runtimeButtons().isEmpty()) << "only ffmpeg";
    in.voices = {QStringLiteral("Alex"), QStringLiteral("Fred")};
    in.runtimes = {QStringLiteral("ffmpeg"), QStringLiteral("remotion")};
    // The voice in the inputs stays Samantha. The box shows a fallback for it, without the setting
    // itself being changed by this test.
    panel.setInputs(in);
    EXPECT_TRUE(panel.voiceBox()->isVisible());
    EXPECT_EQ(panel.voiceBox()->currentText(), u"Alex") << "Samantha is not installed";
    ASSERT_EQ(panel.runtimeButtons().size(), 2);
    QSignalSpy runtime(&panel, &SceneEditorPanel::runtimeChosen);
    // Both clicks happen before the count is checked, so the single signal must come from the
    // second button.
    QTest::mouseClick(panel.runtimeButtons()[0], Qt::LeftButton); // the selected one: nothing
    QTest::mouseClick(panel.runtimeButtons()[1], Qt::LeftButton);
    ASSERT_EQ(runtime.count(), 1);
    EXPECT_EQ(runtime[0][0].toString(), u"remotion");
}

namespace {

MediaItem mediaItem(MediaKind kind, char letter, const char* name, double seconds = 0.0)
{
    const QString ext = kind == MediaKind::image  ? QStringLiteral("png")
                        : kind == MediaKind::clip ? QStringLiteral("mp4")
                                                  : QStringLiteral("mp3");
    MediaItem item;
    item.kind = kind;
    // A repeated letter takes the place of a content hash. The file name is what a scene or music
    // bed stores, so items of one kind need different letters, whereas the name is only shown.
    item.file = QString(64, QChar::fromLatin1(letter)) + u'.' + ext;
    item.name = QString::fromLatin1(name);
    item.seconds = seconds;
    item.path = QStringLiteral("/library/") + item.file;
    return item; // no thumbnail: the tile shows its kind's icon
}

} // namespace

TEST_F(SceneEditorTest, TheBackgroundRowOffersPicturesAndClipsAndMarksTheChosenOne)
{
    EXPECT_FALSE(panel.backgroundTiles().size() > 1) << "no library, nothing to offer";
    const MediaItem picture = mediaItem(MediaKind::image, 'a', "beach.png");
    const MediaItem clip = mediaItem(MediaKind::clip, 'b', "waves.mp4", 3.0);
    const MediaItem song = mediaItem(MediaKind::music, 'c', "bed.mp3", 10.0);
    // The order is deliberate: with the music left out, the tiles keep the list's order after
    // None, so index 1 is the clip and index 2 the picture.
    in.media = {clip, song, picture};
    panel.setInputs(in);
    const QList<QToolButton*> tiles = panel.backgroundTiles();
    ASSERT_EQ(tiles.size(), 3) << "None, the clip, the picture: music is no background";
    EXPECT_TRUE(tiles[0]->isVisible());
    EXPECT_EQ(tiles[0]->text(), u"None");
    EXPECT_EQ(tiles[1]->toolTip(), u"waves.mp4");
    EXPECT_TRUE(tiles[0]->property("selected").toBool()) << "the designed backdrop";
    EXPECT_FALSE(panel.clipStartBox()->isVisible());

    // The outer optional tells whether the signal came at all, the inner one whether a background
    // was chosen or None. A single optional could not tell a choice of None from silence.
    std::optional<std::optional<SceneBackground>> chosen;
    QObject::connect(&panel, &SceneEditorPanel::backgroundChosen,
                     [&](const std::optional<SceneBackground>& background) {
                         chosen = background;
                         in.scene.background = background;
                         // Feeding the choice back updates the existing tiles. The test goes on
                         // clicking the pointers in tiles, so a change of background alone must
                         // not replace those widgets.
                         panel.setInputs(in);
                     });
    QTest::mouseClick(tiles[2], Qt::LeftButton);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, (SceneBackground{QStringLiteral("image"), picture.file, 0.0}));
    EXPECT_TRUE(tiles[2]->property("selected").toBool());
    EXPECT_FALSE(tiles[0]->property("selected").toBool());
    EXPECT_FALSE(panel.clipStartBox()->isVisible()) << "a picture has no start";

    QTest::mouseClick(tiles[1], Qt::LeftButton);
    EXPECT_EQ(*chosen, (SceneBackground{QStringLiteral("clip"), clip.file, 0.0}));
    ASSERT_TRUE(panel.clipStartBox()->isVisible());
    // The upper limit is the clip's own length, the 3.0 seconds given to the item above.
    EXPECT_EQ(panel.clipStartBox()->maximum(), 3.0) << "within the clip";
    panel.clipStartBox()->setValue(1.5);
    EXPECT_EQ(*chosen, (SceneBackground{QStringLiteral("clip"), clip.file, 1.5}));
    QTest::mouseClick(tiles[1], Qt::LeftButton);
    EXPECT_EQ(chosen->value().start, 1.5) << "the same clip again keeps its start";

    // Another scene shown: its own background marked, no edit made.
    chosen.reset();
    in.scene = sampleScenes()[0];
    panel.setInputs(in);
    EXPECT_TRUE(panel.backgroundTiles()[0]->property("selected").toBool());
    EXPECT_FALSE(chosen.has_value());

    // None is already marked here, yet the tap is still reported, with an empty inner value.
    QTest::mouseClick(panel.backgroundTiles()[0], Qt::LeftButton);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_FALSE(chosen->has_value()) << "None: the designed backdrop";

    // A file that left the library: said so, no tile marked, nothing changed.
    in.scene.background =
        SceneBackground{QStringLiteral("image"), QString(64, u'f') + QStringLiteral(".png")};
    panel.setInputs(in);
    EXPECT_TRUE(panel.backgroundNote()->isVisible());
    for (QToolButton* tile : panel.backgroundTiles())
        EXPECT_FALSE(tile->property("selected").toBool());
}

TEST_F(SceneEditorTest, TheComposeGateChoosesTheMusicBedAndItsVolume)
{
    const MediaItem song = mediaItem(MediaKind::music, 'c', "Ambient.mp3", 10.0);
    in.media = {song, mediaItem(MediaKind::image, 'a', "beach.png")};
    panel.setInputs(in);
    EXPECT_FALSE(panel.musicBox()->isVisible()) << "offered at compose";
    in.stageName = QStringLiteral("compose");
    panel.setInputs(in);
    ASSERT_TRUE(panel.musicBox()->isVisible());
    EXPECT_EQ(panel.musicBox()->count(), 2);
    EXPECT_EQ(panel.musicBox()->currentText(), u"No music");
    EXPECT_FALSE(panel.musicVolumeBox()->isEnabled()) << "no bed, no level";

    // A list rather than the last value, so the counts below also prove that feeding the music
    // back does not make the boxes emit a second time.
    QList<std::optional<MusicBed>> chosen;
    QObject::connect(&panel, &SceneEditorPanel::musicChosen,
                     [&](const std::optional<MusicBed>& music) {
                         chosen.append(music);
                         in.music = music;
                         panel.setInputs(in);
                     });
    // QComboBox emits activated for a user's choice and not for setCurrentIndex, so the test sets
    // the index and then emits the signal itself.
    panel.musicBox()->setCurrentIndex(1);
    Q_EMIT panel.musicBox()->activated(1);
    ASSERT_EQ(chosen.size(), 1);
    // A newly chosen track starts at -6; the volume box then changes the level and keeps the file.
    EXPECT_EQ(chosen[0], (MusicBed{song.file, -6.0}));
    ASSERT_TRUE(panel.musicVolumeBox()->isEnabled());
    panel.musicVolumeBox()->setValue(-14);
    ASSERT_EQ(chosen.size(), 2);
    EXPECT_EQ(chosen[1], (MusicBed{song.file, -14.0}));
    panel.musicBox()->setCurrentIndex(0);
    Q_EMIT panel.musicBox()->activated(0);
    ASSERT_EQ(chosen.size(), 3);
    EXPECT_FALSE(chosen[2].has_value());
}
