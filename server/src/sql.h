// One small SQL layer over SQLite and PostgreSQL: the same statements (with "?" placeholders),
// the same migrations, a pool of connections shared by the request threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace corvana::accounts {

using SqlValue = std::variant<std::monostate, std::int64_t, std::string>;
using SqlRow = std::vector<std::optional<std::string>>;

class SqlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A UNIQUE or PRIMARY KEY constraint refused the row (for example an e-mail address taken by a
// registration that committed first).
class UniqueViolation : public SqlError {
public:
    using SqlError::SqlError;
};

// A row refers to one that is gone (for example a session for an account deleted meanwhile).
class ForeignKeyViolation : public SqlError {
public:
    using SqlError::SqlError;
};

class SqlConnection {
public:
    virtual ~SqlConnection() = default;
    // Runs one statement; yields its rows (none for statements without a result).
    virtual std::vector<SqlRow> query(const std::string& sql,
                                      const std::vector<SqlValue>& params = {}) = 0;
    // Opens a transaction that takes the write lock at once, so two writers never deadlock
    // upgrading their locks.
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
    virtual bool healthy() = 0;

    std::optional<SqlRow> queryOne(const std::string& sql,
                                   const std::vector<SqlValue>& params = {});
};

enum class SqlDialect { Sqlite, Postgres };

class Database {
public:
    // "sqlite:PATH" or "postgresql://..." / "postgres://...". Throws SqlError.
    static std::unique_ptr<Database> open(const std::string& url, int poolSize);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    SqlDialect dialect() const { return m_dialect; }

    // Runs fn with a connection of the pool, inside a transaction that commits when fn
    // returns and rolls back when it throws.
    template <typename Fn>
    auto transaction(Fn&& fn) -> decltype(fn(std::declval<SqlConnection&>()));

    // Brings the schema to the newest version; safe when several instances start at once.
    void migrate();
    int schemaVersion();

private:
    Database(SqlDialect dialect, std::function<std::unique_ptr<SqlConnection>()> connect,
             int poolSize);

    class Lease {
    public:
        Lease(Database& db, std::unique_ptr<SqlConnection> connection);
        ~Lease();
        SqlConnection& operator*() { return *m_connection; }
        void discard() { m_connection.reset(); }

    private:
        Database& m_db;
        std::unique_ptr<SqlConnection> m_connection;
    };
    Lease acquire();

    SqlDialect m_dialect;
    std::function<std::unique_ptr<SqlConnection>()> m_connect;
    std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<std::unique_ptr<SqlConnection>> m_idle;
    int m_capacity;
    int m_open = 0;
};

template <typename Fn>
auto Database::transaction(Fn&& fn) -> decltype(fn(std::declval<SqlConnection&>()))
{
    Lease lease = acquire();
    SqlConnection& connection = *lease;
    try {
        connection.begin();
    } catch (...) {
        lease.discard(); // a connection that cannot begin is broken: open a fresh one next time
        throw;
    }
    try {
        if constexpr (std::is_void_v<decltype(fn(connection))>) {
            fn(connection);
            connection.commit();
        } else {
            auto result = fn(connection);
            connection.commit();
            return result;
        }
    } catch (...) {
        connection.rollback();
        if (!connection.healthy())
            lease.discard();
        throw;
    }
}

// Column helpers for rows read as text.
std::int64_t asInt(const std::optional<std::string>& value);
bool asBool(const std::optional<std::string>& value);

} // namespace corvana::accounts
