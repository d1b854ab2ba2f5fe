// Runs against the real Secret Service of a private D-Bus session with a throwaway keyring
// (tests/support/with-keyring.sh), never the user's own.
#include "services/accounts/session_store.h"

#include "services/store/settings_preferences.h"

#include "async_test.h"

#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

using namespace corvana;
using namespace Qt::StringLiterals;
using test::runAsync;

class SessionStoreTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    // Each test its own entry, so tests never see each other's tokens.
    const QString service = u"corvana-test-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    SettingsPreferences preferences{folder.filePath(u"preferences.ini"_s)};

    // A store as a fresh start of the program makes it.
    std::unique_ptr<KeychainSessionStore> restart()
    {
        return std::make_unique<KeychainSessionStore>(preferences, service);
    }
};

TEST_F(SessionStoreTest, ATokenOutlivesTheProgramUntilCleared)
{
    EXPECT_FALSE(runAsync(restart()->readToken()).has_value());
    runAsync(restart()->saveToken(u"first"_s));
    runAsync(restart()->saveToken(u"tok-ünïcode ✓"_s));
    EXPECT_EQ(runAsync(restart()->readToken()), u"tok-ünïcode ✓"_s);
    EXPECT_FALSE(preferences.value(u"session_token"_s).isValid()) << "never in the plain file";

    runAsync(restart()->clear());
    EXPECT_FALSE(runAsync(restart()->readToken()).has_value());
    EXPECT_NO_THROW(runAsync(restart()->clear())) << "clearing nothing is fine";
}

TEST_F(SessionStoreTest, AnOlderPlainEntryMovesIntoTheSecureStoreOnce)
{
    ASSERT_TRUE(preferences.setValue(u"session_token"_s, u"legacy"_s));
    EXPECT_EQ(runAsync(restart()->readToken()), u"legacy"_s);
    EXPECT_FALSE(preferences.value(u"session_token"_s).isValid());
    EXPECT_EQ(runAsync(restart()->readToken()), u"legacy"_s) << "now from the secure store";

    // A secure entry wins over a plain one, and clearing removes both.
    ASSERT_TRUE(preferences.setValue(u"session_token"_s, u"stale"_s));
    EXPECT_EQ(runAsync(restart()->readToken()), u"legacy"_s);
    runAsync(restart()->clear());
    EXPECT_FALSE(preferences.value(u"session_token"_s).isValid());
    EXPECT_FALSE(runAsync(restart()->readToken()).has_value());
}
