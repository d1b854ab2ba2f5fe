// One running corvana-accounts per test, on SQLite or on PostgreSQL (the test parameter).
#pragma once

#include "accounts_harness.h"
#include "sql.h"

#include <gtest/gtest.h>

namespace corvana::accounts::test {

inline const Json alice = {
    {"email", "alice@example.com"}, {"password", "correct horse"}, {"marketing_consent", false}};

class AccountsTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (GetParam() == "postgresql")
            m_database = PostgresCluster::instance().createDatabase();
        else
            m_database = "sqlite:" + m_data.path() + "/accounts.db";
        start();
    }

    void start(std::vector<std::string> extra = {})
    {
        m_extra = extra.empty() ? m_extra : extra;
        std::vector<std::string> args{"--listen", "127.0.0.1:0", "--database",
                                      m_database, "--outbox",    outbox()};
        args.insert(args.end(), m_extra.begin(), m_extra.end());
        m_service.reset(); // a restart: the old process ends first
        std::map<std::string, std::string> env{
            {"XDG_DATA_HOME", m_data.path()},
            {"CORVANA_ACCOUNTS_GITHUB_CLIENT_SECRET", "test-secret"},
            {"CORVANA_ACCOUNTS_GOOGLE_CLIENT_SECRET", "test-secret"}};
        env.insert(m_env.begin(), m_env.end());
        m_service = std::make_unique<ServiceProcess>(args, env, m_launcher);
        m_api = std::make_unique<Api>(m_service->port());
    }

    std::string outbox() const { return m_data.path() + "/outbox"; }
    const Api& api() const { return *m_api; }

    std::string registerUser(const Json& body = alice)
    {
        const Reply reply = api().post("/auth/register", body);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json().value("token", "");
    }

    std::string login(const std::string& email, const std::string& password)
    {
        const Reply reply = api().post("/auth/login", {{"email", email}, {"password", password}});
        return reply.status == 200 ? reply.json()["token"].get<std::string>() : std::string();
    }

    void expectError(const Reply& reply, int status, const std::string& error)
    {
        EXPECT_EQ(reply.status, status) << reply.body;
        ASSERT_NO_THROW(reply.json()) << reply.body;
        EXPECT_EQ(reply.json().value("error", ""), error) << reply.body;
    }

    // Runs a statement on the service's database behind its back, to age what only time would.
    void sql(const std::string& statement, const std::vector<SqlValue>& params = {})
    {
        const auto database = Database::open(m_database, 1);
        database->transaction([&](SqlConnection& db) { db.query(statement, params); });
    }

    // The path and query of a link, for the API client.
    static std::string pathOf(const std::string& link)
    {
        return link.substr(link.find('/', std::string("http://").size()));
    }

    TempDir m_data;
    std::string m_database;
    std::vector<std::string> m_extra;
    std::map<std::string, std::string> m_env; // more environment for the next start()
    std::vector<std::string> m_launcher;      // what runs the next start()'s program
    std::unique_ptr<ServiceProcess> m_service;
    std::unique_ptr<Api> m_api;
};

} // namespace corvana::accounts::test
