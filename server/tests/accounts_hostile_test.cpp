// corvana-accounts against the attacks of a hostile network and a hostile local user: slow and
// idle connections, oversized requests, a full disk, racing requests, NUL in text, folders
// shared with other users.
#include "accounts_fixture.h"
#include "crypto.h"
#include "store.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace corvana::accounts::test {
namespace {

using namespace std::chrono_literals;

// A TCP connection to the service from a loopback address of our choosing (the whole of
// 127.0.0.0/8 is this machine), standing for a client elsewhere.
class Socket {
public:
    Socket(int port, const std::string& from)
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &source.sin_addr);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons(static_cast<std::uint16_t>(port));
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
    }
    ~Socket() { ::close(m_fd); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool connected() const { return m_connected; }
    bool send(const std::string& data)
    {
        return ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(data.size());
    }

    // What the service sends until it closes the connection or `limit` passes.
    std::string read(std::chrono::milliseconds limit)
    {
        std::string answer;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd wait{m_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0)
                return answer;
            char chunk[4096];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                m_closed = true;
                return answer;
            }
            answer.append(chunk, static_cast<std::size_t>(n));
        }
    }
    bool closedByPeer() const { return m_closed; }

    // Sends `head`, then `piece` over and over (up to `total` bytes) for as long as the service
    // reads, and yields its answer as soon as one comes.
    std::string flood(const std::string& head, const std::string& piece, std::size_t total)
    {
        send(head);
        std::size_t sent = 0;
        std::size_t offset = 0;
        while (sent < total) {
            pollfd wait{m_fd, POLLIN | POLLOUT, 0};
            if (::poll(&wait, 1, 5000) <= 0)
                break;
            if (wait.revents & (POLLIN | POLLHUP | POLLERR))
                break;
            const ssize_t n = ::send(m_fd, piece.data() + offset, piece.size() - offset,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN)
                break;
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                offset = (offset + static_cast<std::size_t>(n)) % piece.size();
            }
        }
        return read(10s);
    }

private:
    int m_fd;
    bool m_connected = false;
    bool m_closed = false;
};

int statusOf(const std::string& answer)
{
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(answer.substr(9, 3)) : 0;
}

// The most memory the process has held, in KiB.
long peakMemoryKiB(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// Yields how many files this process may now open.
rlim_t raiseDescriptorLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

using HostileTest = AccountsTest;

// A slowloris and a crowd of idle sockets, from many addresses (so the per-address cap does not
// simply turn them away): an ordinary client is still answered at once, and the service ends
// both kinds after its few seconds.
TEST_P(HostileTest, SlowAndIdleConnectionsDoNotStopOrdinaryRequests)
{
    if (raiseDescriptorLimit() < 2400)
        GTEST_SKIP() << "this system allows fewer than 2400 open files per process";
    std::vector<std::unique_ptr<Socket>> idle;
    std::vector<std::unique_ptr<Socket>> slow;
    for (int i = 0; i < 2000; ++i) {
        const int host = i / 20; // 20 from each address
        idle.push_back(
            std::make_unique<Socket>(m_service->port(), "127.1." + std::to_string(host / 250) +
                                                            "." + std::to_string(host % 250 + 1)));
        ASSERT_TRUE(idle.back()->connected()) << i;
    }
    const std::string slowRequest = "POST /auth/login HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 100; ++i) {
        slow.push_back(
            std::make_unique<Socket>(m_service->port(), "127.2.0." + std::to_string(i / 10 + 1)));
        ASSERT_TRUE(slow.back()->connected());
    }
    std::atomic<bool> attacking{true};
    std::thread dripper([&] {
        for (std::size_t byte = 0; attacking && byte < slowRequest.size(); ++byte) {
            for (auto& socket : slow)
                socket->send(slowRequest.substr(byte, 1));
            for (int i = 0; i < 10 && attacking; ++i)
                std::this_thread::sleep_for(100ms);
        }
    });

    EXPECT_EQ(api().get("/version.json").status, 200);
    const std::string token = registerUser();
    EXPECT_EQ(api().get("/auth/me", token).status, 200);
    EXPECT_FALSE(login("alice@example.com", "correct horse").empty());

    // Neither kind is kept for long: idle ones are closed, slow ones get 408.
    EXPECT_EQ(idle.front()->read(15s), "");
    EXPECT_TRUE(idle.front()->closedByPeer());
    EXPECT_EQ(statusOf(slow.front()->read(15s)), 408);
    attacking = false;
    dripper.join();
}

// One address cannot hold more connections than --connections-per-address; others still get in.
TEST_P(HostileTest, ConnectionsPerClientAddressAreCapped)
{
    start({"--connections-per-address", "4"});
    std::vector<std::unique_ptr<Socket>> held;
    for (int i = 0; i < 6; ++i)
        held.push_back(std::make_unique<Socket>(m_service->port(), "127.0.0.9"));
    for (int i = 4; i < 6; ++i) {
        const std::string answer = held[static_cast<std::size_t>(i)]->read(10s);
        EXPECT_EQ(statusOf(answer), 429) << answer;
        EXPECT_NE(answer.find("Too many connections from your address."), std::string::npos);
    }
    EXPECT_EQ(api().get("/version.json").status, 200);
    EXPECT_EQ(Api(m_service->port(), "127.0.0.10").get("/version.json").status, 200);
}

// Requests over a limit are answered before the rest is read, however they are framed, and
// the service's memory stays where it was.
TEST_P(HostileTest, OversizedRequestsAreRefusedBeforeTheyAreRead)
{
    const std::string post = "POST /auth/register HTTP/1.1\r\nHost: x\r\nContent-Type: "
                             "application/json\r\n";
    std::string manyHeaders;
    for (int i = 0; i < 200; ++i)
        manyHeaders += "X-" + std::to_string(i) + ": y\r\n";
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
    const std::string filler = "X-Filler: " + std::string(1000, 'b') + "\r\n";
    struct Case {
        const char* what;
        std::string head;
        std::string piece; // sent over and over after the head
        std::size_t total;
        int status;
    };
    const std::vector<Case> cases = {
        {"chunked body without end", post + "Transfer-Encoding: chunked\r\n\r\n", chunk, 400u << 20,
         413},
        {"announced body too large", post + "Content-Length: 104857600\r\n\r\n", "", 0, 413},
        {"endless headers", post, filler, 40u << 20, 431},
        {"too many headers", post + manyHeaders + "\r\n", "", 0, 431},
        {"length and chunks at once",
         post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "", 0, 400},
        {"bad chunk size", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", "", 0, 400},
    };
    const long before = peakMemoryKiB(m_service->pid());
    for (const Case& c : cases) {
        Socket socket(m_service->port(), "127.0.0.1");
        const std::string answer = c.piece.empty() ? (socket.send(c.head), socket.read(10s))
                                                   : socket.flood(c.head, c.piece, c.total);
        EXPECT_EQ(statusOf(answer), c.status) << c.what << ": " << answer.substr(0, 200);
    }
    const long after = peakMemoryKiB(m_service->pid());
    EXPECT_LT(after - before, 16 * 1024) << "peak memory grew by " << (after - before) << " KiB";

    // A body within the cap, sent in chunks, is read as usual.
    Socket socket(m_service->port(), "127.0.0.1");
    const std::string body = R"({"email":"chunky@example.com","password":"long enough"})";
    socket.send(post + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + "10\r\n" +
                body.substr(0, 16) + "\r\n" +
                [&] {
                    char size[16];
                    std::snprintf(size, sizeof size, "%zx", body.size() - 16);
                    return std::string(size);
                }() +
                "\r\n" + body.substr(16) + "\r\n0\r\n\r\n");
    const std::string answer = socket.read(30s);
    EXPECT_EQ(statusOf(answer), 200) << answer;
}

// With the disk full (a file-size limit on the service), a registration that fails leaves no
// account behind: once there is room again the address is free and cannot sign in.
TEST_P(HostileTest, ARegistrationThatFailsLeavesNoAccount)
{
    if (GetParam() != "sqlite")
        GTEST_SKIP() << "the file-size limit reaches only the service's own files";
    registerUser();
    m_launcher = {"/usr/bin/prlimit", "--fsize=65536", "--"};
    start();
    std::string failed;
    for (int i = 0; i < 25 && failed.empty(); ++i) {
        const std::string email = "user" + std::to_string(i) + "@example.com";
        const Reply reply =
            api().post("/auth/register", {{"email", email}, {"password", "long enough"}});
        if (reply.status == 500)
            failed = email;
        else
            ASSERT_EQ(reply.status, 200) << reply.body;
    }
    ASSERT_FALSE(failed.empty()) << "the disk never filled up";
    m_launcher.clear();
    start();
    EXPECT_TRUE(login(failed, "long enough").empty()) << "the failed registration signs in";
    EXPECT_EQ(api().post("/auth/register", {{"email", failed}, {"password", "long enough"}}).status,
              200);
    EXPECT_FALSE(login("alice@example.com", "correct horse").empty());
}

// Ten changes at once with the same session and the right current password: one wins, the
// others are told the current password is wrong, and only the winner's password works.
TEST_P(HostileTest, ParallelPasswordChangesDoNotLoseOne)
{
    const std::string token = registerUser();
    std::vector<int> statuses(10);
    std::vector<std::thread> racers;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        racers.emplace_back([&, i] {
            statuses[i] = api()
                              .post("/auth/password",
                                    {{"current", "correct horse"},
                                     {"new", "new password " + std::to_string(i)}},
                                    token)
                              .status;
        });
    }
    for (auto& racer : racers)
        racer.join();
    ASSERT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 403), 9);
    const auto winner = std::find(statuses.begin(), statuses.end(), 200) - statuses.begin();
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        EXPECT_EQ(login("alice@example.com", "new password " + std::to_string(i)).empty(),
                  static_cast<long>(i) != winner)
            << i;
    }
}

// Sign-ins racing the deletion of their account: each gets a session or 401, never a 500, and
// no session outlives the account.
TEST_P(HostileTest, ASignInDuringDeletionGets401)
{
    const std::string token = registerUser();
    std::vector<Reply> replies(8);
    std::vector<std::thread> racers;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        racers.emplace_back([&, i] {
            replies[i] = api().post(
                "/auth/login", {{"email", "alice@example.com"}, {"password", "correct horse"}});
        });
    }
    // The deletion lands while the passwords are being checked.
    EXPECT_EQ(api().postRaw("/auth/delete", "", "", token).status, 200);
    for (auto& racer : racers)
        racer.join();
    for (const Reply& reply : replies) {
        EXPECT_TRUE(reply.status == 200 || reply.status == 401) << reply.status << reply.body;
        if (reply.status == 200)
            EXPECT_EQ(api().get("/auth/me", reply.json()["token"]).status, 401);
        else
            EXPECT_EQ(reply.json()["error"], "Incorrect email or password.");
    }
    EXPECT_EQ(m_service->errors().find("FOREIGN KEY"), std::string::npos);
    EXPECT_EQ(m_service->errors().find("foreign key"), std::string::npos);
}

// NUL would be cut off by PostgreSQL and kept by SQLite: both refuse it in stored text.
TEST_P(HostileTest, NulInTextIsRefusedOnBothDatabases)
{
    const std::string nul("A\0B", 3);
    for (const char* field : {"name", "use_case", "marketing_source", "locale", "password"}) {
        Json body = {
            {"email", "nul@example.com"}, {"password", "long enough"}, {"marketing_consent", true}};
        body[field] = nul + "cdefghij";
        expectError(api().post("/auth/register", body), 400,
                    std::string("\"") + field + "\" must not contain NUL characters.");
    }
    expectError(api().post("/auth/register",
                           {{"email", "n" + nul + "@example.com"}, {"password", "long enough"}}),
                400, "\"email\" must not contain NUL characters.");
    EXPECT_TRUE(login("nul@example.com", "long enough").empty()) << "nothing was stored";
    // A password is only compared with its hash, so one with NUL is an ordinary wrong one.
    registerUser();
    expectError(api().post("/auth/login", {{"email", "alice@example.com"}, {"password", nul}}), 401,
                "Incorrect email or password.");
}

// A session unused for 90 days ends, like a revoked one; one in use stays.
TEST_P(HostileTest, SessionsUnusedFor90DaysEnd)
{
    const std::string old = registerUser();
    const std::string fresh = login("alice@example.com", "correct horse");
    const std::string legacy = login("alice@example.com", "correct horse");
    const std::int64_t now = nowSeconds();
    sql("UPDATE sessions SET last_used_at = ? WHERE token_hash = ?",
        {now - 91 * 24 * 3600, tokenDigest(old)});
    sql("UPDATE sessions SET last_used_at = ?, created_at = ? WHERE token_hash = ?",
        {now - 89 * 24 * 3600, now - 200 * 24 * 3600, tokenDigest(fresh)});
    // A session of an older version has no last use: its age counts from its creation.
    sql("UPDATE sessions SET last_used_at = NULL, created_at = ? WHERE token_hash = ?",
        {now - 100 * 24 * 3600, tokenDigest(legacy)});
    expectError(api().get("/auth/me", old), 401, "Not signed in.");
    expectError(api().get("/auth/me", legacy), 401, "Not signed in.");
    EXPECT_EQ(api().get("/auth/me", fresh).status, 200);
    // Using it counts as a use: it has 90 days again.
    sql("UPDATE sessions SET created_at = 0");
    EXPECT_EQ(api().get("/auth/me", fresh).status, 200);
}

// Wrong passwords from one client lock the address out for that client only.
TEST_P(HostileTest, AStrangerCannotLockTheOwnerOut)
{
    registerUser();
    const Api stranger(m_service->port(), "127.0.0.7");
    for (int i = 0; i < 10; ++i)
        stranger.post("/auth/login",
                      {{"email", "alice@example.com"}, {"password", "guess " + std::to_string(i)}});
    expectError(stranger.post("/auth/login",
                              {{"email", "alice@example.com"}, {"password", "correct horse"}}),
                429, "Too many attempts. Wait a minute and try again.");
    EXPECT_FALSE(login("alice@example.com", "correct horse").empty());
}

INSTANTIATE_TEST_SUITE_P(Sqlite, HostileTest, ::testing::Values("sqlite"));
INSTANTIATE_TEST_SUITE_P(Postgres, HostileTest, ::testing::Values("postgresql"));

// The service sets modes only on folders it creates, and refuses a database or outbox folder
// that other users can write to (unless the sticky bit keeps them from each other's files).
TEST(HostileLocalUser, FoldersItDidNotCreateKeepTheirModeAndSharedOnesAreRefused)
{
    namespace fs = std::filesystem;
    TempDir data;
    struct Case {
        const char* what;
        mode_t mode;
        bool starts;
    };
    const std::vector<Case> cases = {
        {"shared, sticky (like /tmp)", 01777, true},
        {"readable by all", 0755, true},
        {"writable by all", 0777, false},
        {"writable by the group", 0775, false},
    };
    for (const Case& c : cases) {
        for (const bool outbox : {false, true}) {
            const fs::path dir =
                fs::path(data.path()) / (std::to_string(c.mode) + (outbox ? "-out" : "-db"));
            fs::create_directory(dir);
            ::chmod(dir.c_str(), c.mode);
            const fs::path own = fs::path(data.path()) / "own" / dir.filename() / "sub";
            std::vector<std::string> args{"--listen", "127.0.0.1:0"};
            args.insert(args.end(),
                        {"--database", "sqlite:" + ((outbox ? own : dir) / "a.db").string(),
                         "--outbox", (outbox ? dir : own / "out").string()});
            std::string error;
            try {
                ServiceProcess service(args, {{"XDG_DATA_HOME", data.path()}});
                EXPECT_EQ(Api(service.port()).get("/version.json").status, 200);
            } catch (const std::exception& e) {
                error = e.what();
            }
            EXPECT_EQ(error.empty(), c.starts) << c.what << " " << outbox << ": " << error;
            if (!c.starts) {
                EXPECT_NE(error.find("can be written by other users"), std::string::npos) << error;
            }
            struct stat info {};
            ::stat(dir.c_str(), &info);
            EXPECT_EQ(info.st_mode & 07777, c.mode) << c.what << ": the mode was changed";
            if (c.starts) { // the folders it made itself are private
                ::stat((outbox ? own : own / "out").c_str(), &info);
                EXPECT_EQ(info.st_mode & 0777, 0700u) << c.what;
            }
        }
    }
}

} // namespace
} // namespace corvana::accounts::test
