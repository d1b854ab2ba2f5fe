/*
 * Checks how the project store keeps a list of projects as JSON text under one preferences key.
 * Saving puts a project at the front of the stored list, while loading sorts by update time, so
 * the tests look at the raw stored order and the loaded order separately. The later cases write
 * damaged values straight into the preferences, then load and save to see what is skipped, what is
 * kept aside and whether the store recovers.
 */
#include "services/project_store.h"

#include "services/settings_preferences.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace corvana;

namespace {

// Equal arguments must give equal projects, because the round-trip check compares a loaded project
// with a newly built one.
StudioProject project(const QString& id, const QString& updatedAt = QString())
{
    StudioProject p;
    p.id = id;
    p.name = QStringLiteral("Project ") + id;
    p.scenes = sampleScenes();
    p.updatedAt = updatedAt;
    return p;
}

} // namespace

// Every case runs on a real QSettings INI file in a temporary folder.
class ProjectStoreTest : public ::testing::Test {
protected:
    // The declaration order matters: each member is built from the one before it, and the folder,
    // destroyed last, outlives everything that uses the file.
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("prefs.ini"));
    SettingsPreferences preferences{file};
    ProjectStore store{preferences};

    // Reads the stored JSON without going through load, whose sorting would hide the order that
    // save wrote. Text that does not parse, or an entry without a text id, throws and fails the
    // test.
    QStringList storedIds() const
    {
        const Json list =
            Json::parse(preferences.value(ProjectStore::key).toString().toStdString());
        QStringList ids;
        for (const Json& entry : list)
            ids.append(QString::fromStdString(entry.at("id").get<std::string>()));
        return ids;
    }
};

TEST_F(ProjectStoreTest, EmptyStoreThenFirstSave)
{
    EXPECT_TRUE(store.load().isEmpty());
    store.save(project(QStringLiteral("a")));
    EXPECT_EQ(storedIds(), QStringList{QStringLiteral("a")});
    const QList<StudioProject> loaded = store.load();
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0], project(QStringLiteral("a")));

    // A second store on the same file (the next run) sees it too.
    SettingsPreferences again(file);
    EXPECT_EQ(ProjectStore(again).load().size(), 1);
}

TEST_F(ProjectStoreTest, SavingAnExistingIdReplacesItAndMovesItFirst)
{
    store.save(project(QStringLiteral("a")));
    store.save(project(QStringLiteral("b")));
    StudioProject renamed = project(QStringLiteral("a"));
    renamed.name = QStringLiteral("Renamed");
    store.save(renamed);
    // After the first two saves the list was b, a; saving a again takes out its old entry and puts
    // the new one in front, so there are still two.
    EXPECT_EQ(storedIds(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(store.load()[0].name, u"Renamed");
}

TEST_F(ProjectStoreTest, KeepsTheTwentyFourMostRecentlySaved)
{
    // Fills the list exactly, with 23 in front and 0 at the end. One more save pushes out only 0,
    // the one saved longest ago.
    for (int i = 0; i < 24; ++i)
        store.save(project(QString::number(i)));
    store.save(project(QStringLiteral("new")));
    const QStringList ids = storedIds();
    ASSERT_EQ(ids.size(), 24);
    EXPECT_EQ(ids.first(), u"new");
    EXPECT_FALSE(ids.contains(QStringLiteral("0")));
    EXPECT_TRUE(ids.contains(QStringLiteral("1")));
}

TEST_F(ProjectStoreTest, LoadSortsByUpdatedAtNewestFirstAndStableOnTies)
{
    // These saves leave the stored order newer, tie1, older, tie2. Sorting moves older ahead of
    // tie1, while the two ties share an update time and keep their stored order.
    store.save(project(QStringLiteral("tie2"), QString()));
    store.save(project(QStringLiteral("older"), QStringLiteral("2025-01-02T10:00:00.000")));
    store.save(project(QStringLiteral("tie1"), QString()));
    store.save(project(QStringLiteral("newer"), QStringLiteral("2025-01-03T09:00:00.000")));
    QStringList ids;
    for (const StudioProject& p : store.load())
        ids.append(p.id);
    EXPECT_EQ(ids, (QStringList{QStringLiteral("newer"), QStringLiteral("older"),
                                QStringLiteral("tie1"), QStringLiteral("tie2")}));
}

TEST_F(ProjectStoreTest, NonObjectEntriesAreSkippedAndDisappearAtTheNextSave)
{
    // The value as a whole is still a readable array, so nothing goes aside: the number, the text
    // and the null are dropped, and the object loads although it has only an id.
    preferences.setValue(ProjectStore::key, QStringLiteral(R"([1, "x", {"id":"kept"}, null])"));
    ASSERT_EQ(store.load().size(), 1);
    store.save(project(QStringLiteral("b")));
    EXPECT_EQ(storedIds(), (QStringList{QStringLiteral("b"), QStringLiteral("kept")}));
    EXPECT_FALSE(preferences.value(ProjectStore::asideKey).isValid());
}

// An unreadable value loads as nothing, and the first save keeps it aside instead of
// destroying it; the store is readable again afterwards.
TEST_F(ProjectStoreTest, UnreadableValuesAreKeptAsideNeverLost)
{
    // Unlike a stray number in the array, an object whose id has the wrong type makes the whole
    // value unreadable.
    const QString unreadable[] = {
        QStringLiteral(R"({"not":"an array"})"),
        QStringLiteral("[{\"id\":\"a\"},"), // cut short
        QStringLiteral(R"([{"id": 5}])"),   // wrong kind inside
    };
    for (const QString& value : unreadable) {
        // A new folder for each value keeps the aside key free; in a shared one, the second value
        // would go under a numbered key instead.
        QTemporaryDir scratch;
        SettingsPreferences prefs(scratch.filePath(QStringLiteral("p.ini")));
        ProjectStore s(prefs);
        prefs.setValue(ProjectStore::key, value);
        EXPECT_TRUE(s.load().isEmpty()) << value.toStdString();
        s.save(project(QStringLiteral("fresh")));
        EXPECT_EQ(prefs.value(ProjectStore::asideKey).toString(), value);
        ASSERT_EQ(s.load().size(), 1);
        EXPECT_EQ(s.load()[0].id, u"fresh");
    }
}

TEST_F(ProjectStoreTest, ASecondUnreadableValueDoesNotOverwriteTheFirstKeptAside)
{
    preferences.setValue(ProjectStore::key, QStringLiteral("garbage one"));
    store.save(project(QStringLiteral("a")));
    preferences.setValue(ProjectStore::key, QStringLiteral("garbage two"));
    store.save(project(QStringLiteral("b")));
    EXPECT_EQ(preferences.value(ProjectStore::asideKey).toString(), u"garbage one");
    // The first value keeps the plain key, and the next one gets the suffix .2.
    EXPECT_EQ(preferences.value(ProjectStore::asideKey + QStringLiteral(".2")).toString(),
              u"garbage two");
}

TEST_F(ProjectStoreTest, ANonTextValueIsUnreadable)
{
    {
        // The inner scope matters: QSettings writes pending changes when it is destroyed, so the
        // list is in the file before the next object opens it.
        QSettings raw(file, QSettings::IniFormat);
        raw.setValue(ProjectStore::key, QStringList{QStringLiteral("a"), QStringLiteral("b")});
    }
    SettingsPreferences fresh(file);
    ProjectStore s(fresh);
    EXPECT_TRUE(s.load().isEmpty());
    s.save(project(QStringLiteral("x")));
    // The list is kept aside as text, its items joined by a comma and a space.
    EXPECT_EQ(fresh.value(ProjectStore::asideKey).toString(), u"a, b");
    EXPECT_EQ(s.load().size(), 1);
}

TEST_F(ProjectStoreTest, HugeTextAndOddValuesSurvive)
{
    StudioProject big = project(QStringLiteral("big"));
    big.scenes[0] = big.scenes[0].copyWith({.headline = QString(1'000'000, u'x')});
    big.stage = 9;
    // This scene ends before it starts, and the comparison below expects it back as it was, with
    // the times neither swapped nor clamped.
    big.scenes[1] = big.scenes[1].copyWith({.startSeconds = 8.0, .endSeconds = 2.0});
    store.save(big);
    const QList<StudioProject> loaded = store.load();
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0], big);
}
