#include "services/store/project_store.h"

#include "services/store/settings_preferences.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRect>
#include <QSettings>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace corvana;
using namespace Qt::StringLiterals;

namespace {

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
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("prefs.ini"));
    SettingsPreferences preferences{file};
    ProjectStore store{preferences};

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
    EXPECT_EQ(storedIds(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(store.load()[0].name, u"Renamed");
}

TEST_F(ProjectStoreTest, KeepsTheTwentyFourMostRecentlySaved)
{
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
    const QString unreadable[] = {
        QStringLiteral(R"({"not":"an array"})"),
        QStringLiteral("[{\"id\":\"a\"},"), // cut short
        QStringLiteral(R"([{"id": 5}])"),   // wrong kind inside
    };
    for (const QString& value : unreadable) {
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
    EXPECT_EQ(preferences.value(ProjectStore::asideKey + QStringLiteral(".2")).toString(),
              u"garbage two");
}

// Another program may have written any kind of value under our key; it is kept aside with its
// content, readable as text, never as an empty string.
TEST_F(ProjectStoreTest, ANonTextValueIsKeptAsideWithItsContent)
{
    const struct {
        const char* name;
        QVariant value;
        QString aside;
    } cases[] = {
        {"a list", QStringList{u"a"_s, u"b, c"_s}, uR"(["a","b, c"])"_s},
        {"a rectangle", QRect(1, 2, 30, 40), {}},
        {"bytes as text", QByteArray("[{\"id\":"), u"[{\"id\":"_s},
        {"raw bytes", QByteArray("\xff\xfe\x00\x01", 4), u"@ByteArray(base64://4AAQ==)"_s},
    };
    for (const auto& c : cases) {
        QTemporaryDir scratch;
        const QString path = scratch.filePath(u"p.ini"_s);
        {
            QSettings raw(path, QSettings::IniFormat);
            raw.setValue(ProjectStore::key, c.value);
        }
        SettingsPreferences prefs(path);
        ASSERT_EQ(prefs.value(ProjectStore::key).typeId(), c.value.typeId()) << c.name;
        ProjectStore s(prefs);
        EXPECT_TRUE(s.load().isEmpty()) << c.name;
        EXPECT_EQ(s.save(project(u"x"_s)), std::nullopt) << c.name;
        const QString aside = prefs.value(ProjectStore::asideKey).toString();
        if (!c.aside.isEmpty()) {
            EXPECT_EQ(aside, c.aside) << c.name;
        } else { // Qt's own stream form, which gives the value back
            ASSERT_TRUE(aside.startsWith(u"@Variant(base64:"_s)) << aside.toStdString();
            QByteArray stream = QByteArray::fromBase64(aside.mid(16).chopped(1).toLatin1());
            QDataStream in(stream);
            QVariant back;
            in >> back;
            EXPECT_EQ(back, c.value) << c.name;
        }
        ASSERT_EQ(s.load().size(), 1) << c.name;
    }
}

// A project nested absurdly deep (hand-edited, or written by another program) is refused
// without crashing; the other projects still load, and the first save keeps the whole stored
// value aside before it drops the unreadable one.
TEST_F(ProjectStoreTest, AProjectNestedTooDeepIsLeftOutAndKeptAside)
{
    store.save(project(u"a"_s, u"2025-01-01T00:00:00.000"_s));
    store.save(project(u"b"_s, u"2025-01-02T00:00:00.000"_s));
    const std::string fine = preferences.value(ProjectStore::key).toString().toStdString();
    constexpr int depth = 100'000;
    const std::string deep = R"({"id":"deep","scenes":[{"id":"s","chartData":)" +
                             std::string(depth, '[') + std::string(depth, ']') + "}]}";
    const QString stored = QString::fromStdString("[" + deep + "," + fine.substr(1));
    preferences.setValue(ProjectStore::key, stored);

    SettingsPreferences nextStart(file);
    ProjectStore again(nextStart);
    QStringList ids;
    for (const StudioProject& p : again.load())
        ids.append(p.id);
    EXPECT_EQ(ids, (QStringList{u"b"_s, u"a"_s}));

    EXPECT_EQ(again.save(project(u"c"_s, u"2025-01-03T00:00:00.000"_s)), std::nullopt);
    EXPECT_EQ(storedIds(), (QStringList{u"c"_s, u"b"_s, u"a"_s}));
    EXPECT_EQ(preferences.value(ProjectStore::asideKey).toString(), stored);

    // A value that is nothing but nesting loads as nothing.
    preferences.setValue(ProjectStore::key, QString(depth, u'[') + QString(depth, u']'));
    EXPECT_TRUE(store.load().isEmpty());
}

TEST_F(ProjectStoreTest, HugeTextAndOddValuesSurvive)
{
    StudioProject big = project(QStringLiteral("big"));
    big.scenes[0] = big.scenes[0].copyWith({.headline = QString(1'000'000, u'x')});
    big.stage = 9;
    big.scenes[1] = big.scenes[1].copyWith({.startSeconds = 8.0, .endSeconds = 2.0});
    store.save(big);
    const QList<StudioProject> loaded = store.load();
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0], big);
}

namespace {

struct ToolRun {
    int exitCode = -1;
    QStringList lines;
};

// The helper program, optionally as the unprivileged user "nobody".
QProcess* startTool(const QStringList& arguments, bool asNobody = false)
{
    auto* process = new QProcess;
    if (asNobody)
        process->start(u"setpriv"_s,
                       QStringList{u"--reuid=nobody"_s, u"--regid=nogroup"_s, u"--clear-groups"_s,
                                   QStringLiteral(CORVANA_STORE_TOOL)} +
                           arguments);
    else
        process->start(QStringLiteral(CORVANA_STORE_TOOL), arguments);
    return process;
}

ToolRun finish(QProcess* process)
{
    std::unique_ptr<QProcess> owned(process);
    if (!process->waitForFinished(60'000)) {
        process->kill();
        process->waitForFinished();
    }
    ToolRun run;
    run.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    run.lines =
        QString::fromUtf8(process->readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    return run;
}

} // namespace

// A store the user cannot write (a read-only folder): the save says so, and the process reads
// back what is on disk, not the value it failed to write. As root, permissions do not stop a
// write, so the check runs as the user "nobody" then.
TEST_F(ProjectStoreTest, ASaveToAReadOnlyFolderFailsAndIsNotPretended)
{
    QTemporaryDir root;
    const QString folder = root.filePath(u"store"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + u"/prefs.ini"_s;
    {
        SettingsPreferences prefs(path);
        ASSERT_EQ(ProjectStore(prefs).save(project(u"kept"_s)), std::nullopt);
    }
    const QByteArray before = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const bool asRoot = ::geteuid() == 0;
    const auto readable = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    const auto enterable = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(root.path(), readable | enterable | QFile::WriteOwner));
    ASSERT_TRUE(QFile::setPermissions(folder, readable | enterable));
    ASSERT_TRUE(QFile::setPermissions(path, readable));

    const ToolRun run = finish(startTool({path, u"save"_s, u"lost"_s}, asRoot));
    QFile::setPermissions(folder, readable | enterable | QFile::WriteOwner);

    EXPECT_EQ(run.exitCode, 1);
    ASSERT_EQ(run.lines.size(), 3) << run.lines.join(u'|').toStdString();
    EXPECT_EQ(run.lines[0], u"failed: cannot write "_s + folder);
    EXPECT_EQ(run.lines.mid(1), (QStringList{u"loaded:"_s, u"kept"_s}));
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
}

// The file system refuses the write itself (here a file size limit, which binds root too, in
// place of a full disk): the failure is reported and the value Qt keeps in its process-wide cache
// does not pass for stored, not even to a second store on the same file.
TEST_F(ProjectStoreTest, AWriteTheFileSystemRefusesIsReportedAndNotPretended)
{
    ASSERT_EQ(store.save(project(u"a"_s, u"2025-01-01T00:00:00.000"_s)), std::nullopt);
    const qint64 size = QFileInfo(file).size();

    std::signal(SIGXFSZ, SIG_IGN); // a refused write fails with EFBIG instead of a signal
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
    rlimit small = original;
    small.rlim_cur = static_cast<rlim_t>(size + 1024);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    StudioProject big = project(u"big"_s, u"2025-01-02T00:00:00.000"_s);
    big.name = QString(200'000, u'x');
    const std::optional<QString> failure = store.save(big);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &original), 0);

    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, u"cannot write "_s + file);
    EXPECT_EQ(storedIds(), QStringList{u"a"_s});
    SettingsPreferences second(file);
    ASSERT_EQ(ProjectStore(second).load().size(), 1);
    EXPECT_EQ(ProjectStore(second).load()[0].id, u"a");

    // Writable again: the next save works and the failed one stays gone.
    EXPECT_EQ(store.save(project(u"c"_s, u"2025-01-03T00:00:00.000"_s)), std::nullopt);
    EXPECT_EQ(storedIds(), (QStringList{u"c"_s, u"a"_s}));
    QSettings disk(file, QSettings::IniFormat);
    EXPECT_FALSE(disk.value(ProjectStore::key).toString().contains(u"big"_s));
}

// Two instances saving at the same moment: each save reads, changes and writes under the lock,
// so every project of both survives, in every round.
TEST_F(ProjectStoreTest, TwoProcessesSavingAtOnceLoseNothing)
{
    for (int round = 0; round < 5; ++round) {
        QTemporaryDir scratch;
        const QString path = scratch.filePath(u"prefs.ini"_s);
        QStringList first{path, u"save"_s};
        QStringList second{path, u"save"_s};
        QStringList expected;
        for (int i = 0; i < 10; ++i) {
            first.append(u"a"_s + QString::number(i));
            second.append(u"b"_s + QString::number(i));
        }
        expected = first.mid(2) + second.mid(2);
        QProcess* one = startTool(first);
        QProcess* two = startTool(second);
        const ToolRun a = finish(one);
        const ToolRun b = finish(two);
        ASSERT_EQ(a.exitCode, 0) << a.lines.join(u'|').toStdString();
        ASSERT_EQ(b.exitCode, 0) << b.lines.join(u'|').toStdString();

        SettingsPreferences prefs(path);
        QStringList ids;
        for (const StudioProject& p : ProjectStore(prefs).load())
            ids.append(p.id);
        ids.sort();
        expected.sort();
        EXPECT_EQ(ids, expected) << "round " << round;
    }
}

TEST_F(ProjectStoreTest, TheFirstAccountAdoptsTheEarlierProjectsAndLosesNone)
{
    store.save(project(u"a"_s, u"2026-01-01"_s));
    store.save(project(u"b"_s, u"2026-01-02"_s));
    ProjectStore ada(preferences, u"u_ada"_s);
    ProjectStore bob(preferences, u"u_bob"_s);
    EXPECT_NE(ada.listKey(), bob.listKey());
    EXPECT_TRUE(ada.load().isEmpty()) << "nothing adopted before it is asked for";
    ada.save(project(u"b"_s, u"2026-03-01"_s)); // the account's own copy is newer

    ASSERT_FALSE(ada.adoptUnowned().has_value());
    const QList<StudioProject> adopted = ada.load();
    ASSERT_EQ(adopted.size(), 2);
    EXPECT_EQ(adopted[0].id, u"b");
    EXPECT_EQ(adopted[0].updatedAt, u"2026-03-01") << "the account's own copy wins";
    EXPECT_EQ(adopted[1].id, u"a");
    EXPECT_FALSE(preferences.value(ProjectStore::key).isValid());
    ASSERT_FALSE(bob.adoptUnowned().has_value());
    EXPECT_TRUE(bob.load().isEmpty()) << "one owner only";

    // An earlier list that cannot be read in full is kept aside before it goes.
    const QString partly = uR"([{"id":"c","name":"C","scenes":[]}, {"id":5}])"_s;
    preferences.setValue(ProjectStore::key, partly);
    ASSERT_FALSE(ada.adoptUnowned().has_value());
    EXPECT_EQ(preferences.value(ProjectStore::asideKey).toString(), partly);
    EXPECT_EQ(ada.load().size(), 3);

    // Removal takes the account's list and what was set aside from it, and no one else's.
    bob.save(project(u"d"_s));
    preferences.setValue(ada.listKey() + u".unreadable"_s, u"x"_s);
    preferences.setValue(ada.listKey() + u".unreadable.2"_s, u"y"_s);
    const ProjectStore::Removal removal = ada.removeAll();
    EXPECT_FALSE(removal.failure.has_value());
    EXPECT_EQ(removal.projects.size(), 3);
    EXPECT_TRUE(ada.load().isEmpty());
    EXPECT_FALSE(preferences.value(ada.listKey() + u".unreadable"_s).isValid());
    EXPECT_FALSE(preferences.value(ada.listKey() + u".unreadable.2"_s).isValid());
    EXPECT_EQ(bob.load().size(), 1);
}

TEST(ProjectStoreOwners, AccountIdsMakeDistinctSafeKeys)
{
    const QString ids[] = {u"3f2a9c"_s, u"a/b"_s, u"a_b"_s, u"a b"_s, QString(), QString(80, u'x')};
    QStringList keys;
    for (const QString& id : ids) {
        const QString key = ProjectStore::ownerKey(id);
        EXPECT_TRUE(key.startsWith(u"projects.account."_s)) << key.toStdString();
        EXPECT_FALSE(key.contains(u'/') || key.contains(u' ')) << key.toStdString();
        EXPECT_FALSE(keys.contains(key)) << key.toStdString();
        keys.append(key);
    }
    EXPECT_EQ(ProjectStore::ownerKey(u"3f2a9c"_s), u"projects.account.3f2a9c");
}
