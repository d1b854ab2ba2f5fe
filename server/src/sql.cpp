/*
 * Runs the same SQL text on SQLite or PostgreSQL and hands every result back as text columns, with
 * NULL as an empty optional. Database::open picks the backend from the URL and stores a function
 * that makes connections; acquire lends them out one thread at a time, and a Lease gives each back
 * when it ends. Failures surface as SqlError or one of its two constraint subclasses, so callers
 * never see driver codes. migrate has to run before schemaVersion or any statement on the account
 * tables, because it creates them.
 */
#include "sql.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <charconv>
#include <cstring>

namespace corvana::accounts {

namespace {

// The schema, one step per entry, never edited once released: a new step goes at the end.
// Written once for both databases: TEXT, BIGINT and INTEGER mean the same in each, booleans are
// 0/1 integers and times are seconds since the epoch.
const std::vector<std::vector<std::string>> migrations = {
    {
        R"(CREATE TABLE users (
            id TEXT PRIMARY KEY,
            email TEXT NOT NULL,
            email_key TEXT NOT NULL UNIQUE,
            password_hash TEXT,
            name TEXT,
            created_at BIGINT NOT NULL,
            marketing_consent INTEGER NOT NULL DEFAULT 0,
            marketing_source TEXT,
            use_case TEXT,
            locale TEXT,
            country TEXT,
            email_verified INTEGER NOT NULL DEFAULT 0))",
        R"(CREATE TABLE sessions (
            token_hash TEXT PRIMARY KEY,
            user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
            created_at BIGINT NOT NULL))",
        "CREATE INDEX sessions_user ON sessions(user_id)",
        R"(CREATE TABLE email_tokens (
            token_hash TEXT PRIMARY KEY,
            user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
            purpose TEXT NOT NULL,
            expires_at BIGINT NOT NULL))",
        "CREATE INDEX email_tokens_user ON email_tokens(user_id, purpose)",
        R"(CREATE TABLE oauth_identities (
            provider TEXT NOT NULL,
            subject TEXT NOT NULL,
            user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
            PRIMARY KEY (provider, subject)))",
        R"(CREATE TABLE oauth_flows (
            state_hash TEXT PRIMARY KEY,
            provider TEXT NOT NULL,
            nonce_hash TEXT NOT NULL UNIQUE,
            status TEXT NOT NULL,
            user_id TEXT REFERENCES users(id) ON DELETE CASCADE,
            error TEXT,
            expires_at BIGINT NOT NULL))",
    },
    {
        // Sessions end after a time unused; NULL (a session of an older version) counts from
        // its creation.
        "ALTER TABLE sessions ADD COLUMN last_used_at BIGINT",
    },
};

class SqliteConnection final : public SqlConnection {
public:
    explicit SqliteConnection(const std::string& path)
    {
        // NOMUTEX turns off SQLite's own locking of the handle, so one connection must never be
        // used by two threads at once. The pool keeps that rule by lending a connection to one
        // Lease at a time.
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
            // A failed open usually still leaves a handle, which holds the message and has to be
            // closed. The text is copied first because it belongs to that handle; closing a null
            // handle does nothing.
            const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
            sqlite3_close(m_db);
            throw SqlError("cannot open " + path + ": " + message);
        }
        // Without extended codes a step reports only a general constraint error, and fail could
        // not tell a duplicate from a missing parent row.
        sqlite3_extended_result_codes(m_db, 1);
        // Milliseconds: a statement waits up to 15 seconds for another connection's lock before it
        // fails with an SqlError.
        sqlite3_busy_timeout(m_db, 15000);
        // WAL lets readers run beside the one writer; FULL syncs every commit, so an answered
        // registration survives a crash of the machine, not only of the process.
        query("PRAGMA journal_mode=WAL", {});
        query("PRAGMA synchronous=FULL", {});
        // SQLite leaves foreign keys unenforced by default; the ON DELETE CASCADE clauses and
        // ForeignKeyViolation depend on this. The setting has no effect inside a transaction, so
        // it belongs here, before any begin.
        query("PRAGMA foreign_keys=ON", {});
    }
    ~SqliteConnection() override { sqlite3_close(m_db); }

    // Compiles, binds, steps and finalizes in one call. Only the first statement in the text would
    // run, which is why the migrations keep one statement per string.
    std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlValue>& params) override
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &statement,
                               nullptr) != SQLITE_OK)
            fail("prepare");
        // Finalizes on every way out, including a throw from fail. A failed prepare leaves the
        // statement null, so nothing is lost by throwing before this line.
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(statement, sqlite3_finalize);
        for (std::size_t i = 0; i < params.size(); ++i) {
            // SQLite numbers parameters from 1, so params[0] fills the first "?". SQLITE_TRANSIENT
            // below makes SQLite take its own copy of the text.
            const int index = static_cast<int>(i + 1);
            if (const auto* number = std::get_if<std::int64_t>(&params[i]))
                sqlite3_bind_int64(statement, index, *number);
            else if (const auto* text = std::get_if<std::string>(&params[i]))
                sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()),
                                  SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(statement, index);
        }
        std::vector<SqlRow> rows;
        for (;;) {
            const int step = sqlite3_step(statement);
            if (step == SQLITE_DONE)
                break;
            if (step != SQLITE_ROW)
                fail("step");
            const int columns = sqlite3_column_count(statement);
            SqlRow row(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c) {
                // A skipped column stays an empty optional, which keeps NULL apart from an empty
                // string.
                if (sqlite3_column_type(statement, c) == SQLITE_NULL)
                    continue;
                // Reading as text converts integers too, so a stored 42 arrives as "42", just as
                // PostgreSQL sends it. The text is fetched before its byte count, because the
                // conversion can change the length, and copied because the next step invalidates
                // the pointer.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                row[static_cast<std::size_t>(c)] =
                    std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, c)));
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    // IMMEDIATE takes the write lock even for a transaction that only reads, so transactions on
    // one file run one after another.
    void begin() override { query("BEGIN IMMEDIATE", {}); }
    void commit() override { query("COMMIT", {}); }
    // Uses sqlite3_exec rather than query because it must not throw. An error is ignored: SQLite
    // may already have rolled back by itself, leaving no transaction to end.
    void rollback() noexcept override { sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr); }
    // A local file handle has no link that can drop, so after a failed transaction and its
    // rollback the connection goes back to the pool.
    bool healthy() override { return true; }

private:
    // Reads code and message at once, while they still describe the failed call; the statement is
    // finalized only afterwards, as the exception unwinds query.
    [[noreturn]] void fail(const char* what)
    {
        const int code = sqlite3_extended_errcode(m_db);
        const std::string message = std::string("sqlite ") + what + ": " + sqlite3_errmsg(m_db);
        if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY)
            throw UniqueViolation(message);
        if (code == SQLITE_CONSTRAINT_FOREIGNKEY)
            throw ForeignKeyViolation(message);
        throw SqlError(message);
    }

    sqlite3* m_db = nullptr;
};

class PostgresConnection final : public SqlConnection {
public:
    explicit PostgresConnection(const std::string& url)
        : m_conn(PQconnectdb(url.c_str()))
    {
        // PQconnectdb returns null only when memory runs out; on other failures the object exists,
        // carries the message and still needs PQfinish.
        if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
            const std::string message = m_conn ? PQerrorMessage(m_conn) : "out of memory";
            PQfinish(m_conn);
            // The message names host and database, never the password.
            throw SqlError("cannot connect to PostgreSQL: " + message);
        }
        // Silences notices, which libpq would otherwise print to standard error, such as the one
        // CREATE TABLE IF NOT EXISTS raises at each later start.
        PQsetNoticeProcessor(
            m_conn, [](void*, const char*) {}, nullptr);
    }
    ~PostgresConnection() override { PQfinish(m_conn); }

    std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlValue>& params) override
    {
        const std::string text = numberedPlaceholders(sql);
        std::vector<std::string> storage;
        // The reserve is required, not a speed-up: values keeps pointers into these strings, and a
        // growing vector would move short strings and leave the pointers dangling.
        storage.reserve(params.size());
        std::vector<const char*> values;
        for (const SqlValue& param : params) {
            if (const auto* number = std::get_if<std::int64_t>(&param)) {
                storage.push_back(std::to_string(*number));
                values.push_back(storage.back().c_str());
            } else if (const auto* string = std::get_if<std::string>(&param)) {
                values.push_back(string->c_str());
            } else {
                values.push_back(nullptr);
            }
        }
        // No parameter types are given, so the server infers them from the statement, and numbers
        // can travel as decimal text. The last 0 asks for text results.
        PGresult* result = PQexecParams(m_conn, text.c_str(), static_cast<int>(values.size()),
                                        nullptr, values.data(), nullptr, nullptr, 0);
        // A null result needs no check of its own: PQresultStatus reports it as a fatal error,
        // there is no SQLSTATE, and the plain SqlError below is thrown.
        std::unique_ptr<PGresult, void (*)(PGresult*)> guard(result, PQclear);
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
            const std::string message = std::string("postgresql: ") + PQerrorMessage(m_conn);
            if (state && std::strcmp(state, "23505") == 0)
                throw UniqueViolation(message);
            if (state && std::strcmp(state, "23503") == 0)
                throw ForeignKeyViolation(message);
            throw SqlError(message);
        }
        std::vector<SqlRow> rows;
        const int count = PQntuples(result);
        const int columns = PQnfields(result);
        rows.reserve(static_cast<std::size_t>(count));
        for (int r = 0; r < count; ++r) {
            SqlRow row(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c) {
                if (!PQgetisnull(result, r, c))
                    row[static_cast<std::size_t>(c)] =
                        std::string(PQgetvalue(result, r, c),
                                    static_cast<std::size_t>(PQgetlength(result, r, c)));
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    void begin() override { query("BEGIN", {}); }
    void commit() override { query("COMMIT", {}); }
    void rollback() noexcept override
    {
        if (PGresult* result = PQexec(m_conn, "ROLLBACK"))
            PQclear(result);
    }
    // The status turns bad once libpq notices a lost connection; transaction then discards it
    // instead of pooling it.
    bool healthy() override { return PQstatus(m_conn) == CONNECTION_OK; }

private:
    // "?" to "$1", "$2", ...; the statements of this program hold no "?" inside literals.
    static std::string numberedPlaceholders(const std::string& sql)
    {
        // For example, "user_id = ? AND purpose = ?" becomes "user_id = $1 AND purpose = $2", in
        // the same order as params.
        std::string out;
        out.reserve(sql.size() + 8);
        int n = 0;
        for (char c : sql) {
            if (c == '?')
                out += "$" + std::to_string(++n);
            else
                out += c;
        }
        return out;
    }

    PGconn* m_conn;
};

} // namespace

std::optional<SqlRow> SqlConnection::queryOne(const std::string& sql,
                                              const std::vector<SqlValue>& params)
{
    auto rows = query(sql, params);
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

std::unique_ptr<Database> Database::open(const std::string& url, int poolSize)
{
    // rfind with position 0 is a prefix test. The prefix has 7 characters, so "sqlite:data/a.db"
    // opens "data/a.db".
    if (url.rfind("sqlite:", 0) == 0) {
        const std::string path = url.substr(7);
        if (path.empty())
            throw SqlError("the database URL sqlite: needs a file path");
        // The constructor is private, so make_unique cannot reach it. The lambda holds its own
        // copy of the path because it outlives this call.
        return std::unique_ptr<Database>(new Database(
            SqlDialect::Sqlite, [path] { return std::make_unique<SqliteConnection>(path); },
            poolSize));
    }
    if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0) {
        return std::unique_ptr<Database>(new Database(
            SqlDialect::Postgres, [url] { return std::make_unique<PostgresConnection>(url); },
            poolSize));
    }
    throw SqlError("unsupported database URL (use sqlite:PATH or postgresql://...)");
}

// A pool size below 1 is raised to 1; with a capacity of 0 the acquire below would wait forever.
// The lease ends with the constructor and leaves its connection idle for the first request.
Database::Database(SqlDialect dialect, std::function<std::unique_ptr<SqlConnection>()> connect,
                   int poolSize)
    : m_dialect(dialect)
    , m_connect(std::move(connect))
    , m_capacity(poolSize < 1 ? 1 : poolSize)
{
    // Fail at start, not at the first request, when the database cannot be reached.
    Lease lease = acquire();
}

Database::~Database() = default;

Database::Lease::Lease(Database& db, std::unique_ptr<SqlConnection> connection)
    : m_db(db)
    , m_connection(std::move(connection))
{
}

// m_open counts idle and lent connections together, so a returned one leaves it unchanged and a
// discarded one lowers it. Either way one waiting thread can go on.
Database::Lease::~Lease()
{
    std::lock_guard lock(m_db.m_mutex);
    if (m_connection)
        m_db.m_idle.push_back(std::move(m_connection));
    else
        --m_db.m_open;
    m_db.m_returned.notify_one();
}

// Waits without a time limit while all connections are lent. A thread that opened a second
// transaction inside the first could therefore wait for itself, at once with a pool of one.
Database::Lease Database::acquire()
{
    {
        std::unique_lock lock(m_mutex);
        m_returned.wait(lock, [this] { return !m_idle.empty() || m_open < m_capacity; });
        if (!m_idle.empty()) {
            auto connection = std::move(m_idle.back());
            m_idle.pop_back();
            return Lease(*this, std::move(connection));
        }
        // Takes the slot under the lock, then connects without it, so a slow connect does not hold
        // up other threads and the capacity is still kept.
        ++m_open;
    }
    try {
        return Lease(*this, m_connect());
    } catch (...) {
        // Gives the slot back and wakes a waiter, or each failed connect would shrink the pool for
        // good.
        std::lock_guard lock(m_mutex);
        --m_open;
        m_returned.notify_one();
        throw;
    }
}

// All missing steps run in one transaction, so a failing step leaves the schema as it was. SQLite
// needs no extra lock here because its begin already shuts out other writers.
void Database::migrate()
{
    transaction([this](SqlConnection& db) {
        if (m_dialect == SqlDialect::Postgres)
            db.query("SELECT pg_advisory_xact_lock(847001)"); // one migrating instance at a time
        db.query("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY)");
        const auto current = db.queryOne("SELECT MAX(version) FROM schema_migrations");
        // MAX over an empty table gives one row holding NULL, read as version 0. With two steps, a
        // new database runs entries 0 and 1 and records versions 1 and 2; one at version 1 runs
        // only entry 1.
        const std::int64_t applied = current && (*current)[0] ? asInt((*current)[0]) : 0;
        if (applied > static_cast<std::int64_t>(migrations.size()))
            throw SqlError("the database was written by a newer corvana-accounts (schema " +
                           std::to_string(applied) + ")");
        for (auto version = applied; version < static_cast<std::int64_t>(migrations.size());
             ++version) {
            for (const std::string& statement : migrations[static_cast<std::size_t>(version)])
                db.query(statement);
            db.query("INSERT INTO schema_migrations (version) VALUES (?)", {version + 1});
        }
    });
}

int Database::schemaVersion()
{
    return transaction([](SqlConnection& db) {
        const auto row = db.queryOne("SELECT MAX(version) FROM schema_migrations");
        return row && (*row)[0] ? static_cast<int>(asInt((*row)[0])) : 0;
    });
}

// NULL, text that does not start with a number, and a number too large for 64 bits all give 0.
std::int64_t asInt(const std::optional<std::string>& value)
{
    std::int64_t number = 0;
    if (value)
        std::from_chars(value->data(), value->data() + value->size(), number);
    return number;
}

bool asBool(const std::optional<std::string>& value)
{
    return asInt(value) != 0;
}

} // namespace corvana::accounts
