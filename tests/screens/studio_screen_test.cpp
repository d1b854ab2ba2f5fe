#include "screens/studio_screen.h"

#include "services/memory_preferences.h"
#include "services/project_store.h"
#include "services/settings_preferences.h"
#include "theme/theme.h"

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace corvana;

namespace {

QPushButton* button(QWidget& root, const QString& text)
{
    for (auto* candidate : root.findChildren<QPushButton*>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

} // namespace

class StudioScreenTest : public ::testing::Test {
protected:
    MemoryPreferences preferences;
    ProjectStore store{preferences};
    int homeCalls = 0;

    std::unique_ptr<StudioScreen> open(QList<Scene> scenes, int stage = 2)
    {
        StudioOpening opening;
        opening.projectId = QStringLiteral("proj_1");
        opening.projectName = QStringLiteral("Screen test");
        opening.stage = stage;
        opening.scenes = std::move(scenes);
        StudioServices services;
        services.projects = &store;
        auto screen = std::make_unique<StudioScreen>(
            std::make_unique<StudioState>(std::move(opening), std::move(services),
                                          std::make_unique<ManualFrameTicker>()),
            [this] { ++homeCalls; }, [] {});
        screen->resize(1280, 800);
        screen->show();
        return screen;
    }
};

TEST_F(StudioScreenTest, ClicksReachTheStateAndTheViewFollows)
{
    auto screen = open(sampleScenes());
    auto* list = screen->findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 5);
    EXPECT_EQ(list->currentRow(), 1);

    QTest::mouseClick(button(*screen, QStringLiteral("Add")), Qt::LeftButton);
    EXPECT_EQ(list->count(), 6);
    EXPECT_EQ(list->currentRow(), 2);
    EXPECT_TRUE(list->item(2)->text().contains(QStringLiteral("New scene")));
    EXPECT_TRUE(button(*screen, QStringLiteral("Undo"))->isEnabled());

    QTest::mouseClick(button(*screen, QStringLiteral("Undo")), Qt::LeftButton);
    EXPECT_EQ(list->count(), 5);
    EXPECT_FALSE(button(*screen, QStringLiteral("Undo"))->isEnabled());

    // Picking a row in the list selects that scene.
    list->setCurrentRow(3);
    EXPECT_EQ(screen->state().selected(), 3);

    QTest::mouseClick(button(*screen, QStringLiteral("Play")), Qt::LeftButton);
    EXPECT_TRUE(screen->state().playing());
    EXPECT_NE(button(*screen, QStringLiteral("Pause")), nullptr);

    QTest::mouseClick(button(*screen, QStringLiteral("Home")), Qt::LeftButton);
    EXPECT_EQ(homeCalls, 1);
}

TEST_F(StudioScreenTest, EditingTheHeadlineUpdatesTheSceneOnce)
{
    auto screen = open(sampleScenes());
    auto edits = screen->findChildren<QLineEdit*>();
    ASSERT_GE(edits.size(), 1);
    QLineEdit* headline = edits[0];
    headline->setFocus();
    headline->selectAll();
    QTest::keyClicks(headline, QStringLiteral("8.2 billion"));
    QTest::keyClick(headline, Qt::Key_Return);
    EXPECT_EQ(screen->state().scene().headline, u"8.2 billion");
    EXPECT_TRUE(screen->state().canUndo());
    EXPECT_EQ(store.load()[0].scenes[1].headline, u"8.2 billion");
}

TEST_F(StudioScreenTest, OddProjectsOpenAndPaint)
{
    Scene huge = sampleScenes()[2];
    huge.headline = QString(1'000'000, u'W');
    huge.chartData.append({QStringLiteral("negative"), -5.0});
    Scene backward = sampleScenes()[0].copyWith({.startSeconds = 9.0, .endSeconds = 2.0});
    auto screen = open({huge, backward}, 9);
    const QImage picture = screen->grab().toImage();
    EXPECT_FALSE(picture.isNull());
    EXPECT_EQ(screen->state().stageName(), u"publish");
}

TEST(Theme, DarkThemeAndFontFallbacks)
{
    const AppTheme& theme = AppTheme::dark();
    EXPECT_EQ(theme.primary, palette::cyan);
    EXPECT_EQ(theme.onPrimary, palette::ink);
    EXPECT_EQ(theme.secondary, palette::violet);
    EXPECT_EQ(theme.error, 0xFFCF6679u);
    EXPECT_EQ(theme.surface, palette::panel);
    EXPECT_EQ(theme.outline, palette::rule);

    // Without Menlo and SF Pro Text (not on Linux), the bundled faces are used, and they load.
    EXPECT_EQ(installedFamily({QStringLiteral("No Such Family")}, QStringLiteral("Inter")),
              u"Inter");
    const QFontInfo figures(theme.figuresFont(12));
    EXPECT_TRUE(figures.fixedPitch()) << figures.family().toStdString();
    EXPECT_EQ(figures.family(), theme.figuresFamily);
    const QFontInfo text(theme.bodyFont());
    EXPECT_EQ(text.family(), theme.textFamily);
    EXPECT_NEAR(theme.labelFont().letterSpacing(), 0.4, 1.0 / 64); // stored in 26.6 fixed point
    EXPECT_EQ(theme.titleFont().weight(), QFont::DemiBold);

    theme.apply(*qApp);
    EXPECT_EQ(qApp->palette().color(QPalette::Window), toColor(palette::ink));
    EXPECT_EQ(qApp->palette().color(QPalette::ToolTipBase), toColor(palette::slate));
    EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("border-radius: 6px")));
}

// A store that cannot be written (its folder is a file, which stops root too): the studio says
// so in a notice, as plain text.
TEST_F(StudioScreenTest, AStoreThatCannotBeWrittenShowsANotice)
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    SettingsPreferences unwritable(blocker + QStringLiteral("/prefs.ini"));
    ProjectStore failing(unwritable);

    StudioOpening opening;
    opening.projectId = QStringLiteral("proj_1");
    opening.projectName = QStringLiteral("Unsaved");
    opening.scenes = sampleScenes();
    StudioServices services;
    services.projects = &failing;
    StudioScreen screen(
        std::make_unique<StudioState>(std::move(opening), std::move(services),
                                      std::make_unique<ManualFrameTicker>()),
        [] {}, [] {});
    screen.resize(1280, 800);
    screen.show();

    auto* notice = screen.findChild<QLabel*>(QStringLiteral("notice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->textFormat(), Qt::PlainText);
    EXPECT_EQ(notice->text(),
              QStringLiteral("Could not save your project: cannot write ") + blocker);
}
