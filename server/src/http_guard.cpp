/*
 * Receives HTTP requests on one epoll thread and answers them on a small pool of request threads.
 * An accepted socket goes through m_incoming to admit(); onReadable() gathers its bytes and
 * examine() finds where the request ends. A whole request passes through m_queued to work(), which
 * runs httplib over a RequestStream and gives the connection back through m_returned. Those queues
 * and m_stopping are shared under m_mutex, and a write to m_wakeFd wakes the loop. A Connection
 * has one user at a time: the loop, or the request thread that took it from the queue.
 */
#include "http_guard.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace corvana::accounts {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes read from a connection that has answered with an error, so that the answer is not lost
// to a reset while the client is still sending.
constexpr std::size_t drainBytes = 1024 * 1024;
constexpr std::chrono::seconds drainTime{2};

// Returns the numeric address of the socket's own end (local) or of the other end, and sets the
// port. On failure the text is empty and the port 0; in admit() such connections then share one
// per-address count, that of the empty string.
std::string peerAddress(int fd, int& port, bool local)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int got = local ? ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length)
                          : ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = 0;
    if (got != 0)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    }
    return text;
}

// Sends what fits without waiting; for short answers on a connection about to close.
void sendNow(int fd, const std::string& data)
{
    // A partial or failed send is ignored, because the callers have nothing better to do with it.
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the process.
    [[maybe_unused]] const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
}

// Builds a whole answer by hand, for requests that never reach httplib. The message goes into the
// JSON unescaped, so it must hold no quote, backslash or control character, and extraHeaders must
// end each header with CRLF. "The request is not valid." has 25 characters, which with the 12
// around it gives Content-Length 37.
std::string errorAnswer(int status, const char* reason, const char* message,
                        const char* extraHeaders = "")
{
    const std::string body = std::string("{\"error\":\"") + message + "\"}";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: application/json\r\nCache-Control: no-store\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + extraHeaders + "Connection: close\r\n\r\n" + body;
}

bool iequals(std::string_view a, std::string_view b)
{
    // The sizes are compared first because a view need not end in a null character; strncasecmp
    // then stays inside both.
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

// What is known of one open socket. The offsets below count from the front of `in`, so they hold
// only while nothing is erased there; work() erases an answered request and calls resetFraming()
// right after.
struct GuardedServer::Connection {
    // Reading goes to Working when a request is whole and back when it is answered; Reading goes
    // to Draining after an error answer, and from there the connection can only be closed.
    enum class State { Reading, Working, Draining };

    int fd = -1;
    std::string address;
    int port = 0;
    std::string localAddress;
    int localPort = 0;
    State state = State::Reading;
    // Set again after an answer, so headTime also limits how long a kept-alive connection may stay
    // idle. In Draining it is the moment of the error answer.
    Clock::time_point start; // of the request being received
    std::string in;          // received and not yet answered, this request first
    // work() raises this to requestsPerConnection to tell the loop that the connection must be
    // closed, whatever the real count.
    int served = 0;
    // The client sends no more, or reading failed. A request that had already arrived whole is
    // still answered, as the last one.
    bool peerClosed = false;
    bool sentContinue = false;
    std::size_t drained = 0;

    // Framing of the request at the front of `in`, kept between reads.
    std::size_t searchedTo = 0; // where the search for the end of the head resumes
    std::size_t headEnd = 0;    // 0: the head is not complete yet
    enum class Body { None, Length, Chunked } body = Body::None;
    std::size_t contentLength = 0;
    std::size_t chunkPos = 0;   // next chunk-size line (chunked)
    std::size_t chunkBytes = 0; // body bytes so far (chunked)
    bool inTrailers = false;
    // Bytes of `in` from here on belong to the next, pipelined request.
    std::size_t requestEnd = 0; // set once the request is whole

    void resetFraming()
    {
        searchedTo = headEnd = contentLength = chunkPos = chunkBytes = requestEnd = 0;
        body = Body::None;
        inTrailers = sentContinue = false;
    }
};

namespace {

// One request as httplib reads it: the bytes the event loop gathered, then nothing. httplib
// writes an answer's head and body separately; they are gathered and sent together (flush()),
// so a small answer leaves in one segment instead of two that wait on each other.
class RequestStream final : public httplib::Stream {
public:
    // The write deadline is fixed here, before httplib routes the request, so a handler's own
    // running time counts against it. It matters only when a send would have to wait.
    RequestStream(const GuardedServer::Connection& connection, std::size_t end,
                  std::chrono::milliseconds writeTime)
        : m_connection(connection)
        , m_end(end)
        , m_writeDeadline(Clock::now() + writeTime)
    {
    }

    bool failed() const { return m_failed; }

    bool is_readable() const override { return m_pos < m_end; }
    bool is_writable() const override { return !m_failed; }

    // Returns 0 once the request is used up, which httplib takes as the end of the stream.
    // Stopping at m_end keeps it from reading into a pipelined request behind this one.
    ssize_t read(char* ptr, size_t size) override
    {
        const std::size_t n = std::min(size, m_end - m_pos);
        std::memcpy(ptr, m_connection.in.data() + m_pos, n);
        m_pos += n;
        return static_cast<ssize_t>(n);
    }

    // Reports the full size as soon as the bytes are stored, so a client that has gone away may
    // show up only at a later write or at flush(). With the 64 KiB threshold, a 300-byte head and
    // a 2,000-byte body wait for flush(), while a 100 KiB body is sent from here.
    ssize_t write(const char* ptr, size_t size) override
    {
        if (m_failed)
            return -1;
        m_pending.append(ptr, size);
        if (m_pending.size() >= flushBytes && !flush())
            return -1;
        return static_cast<ssize_t>(size);
    }

    // Sends what was written, within the write time; false when the client did not take it.
    bool flush()
    {
        if (!m_pending.empty() && !m_failed)
            send(m_pending.data(), m_pending.size());
        // Cleared after a failure too: part of the data may have left, so sending it again would
        // corrupt the answer.
        m_pending.clear();
        return !m_failed;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        ip = m_connection.address;
        port = m_connection.port;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        ip = m_connection.localAddress;
        port = m_connection.localPort;
    }
    socket_t socket() const override { return m_connection.fd; }

private:
    static constexpr std::size_t flushBytes = 64 * 1024;

    // Sends everything or sets m_failed. The socket is non-blocking, so when its buffer is full
    // this waits in poll() for room, but no longer than what is left until the deadline.
    void send(const char* ptr, size_t size)
    {
        std::size_t done = 0;
        while (done < size && !m_failed) {
            const ssize_t n = ::send(m_connection.fd, ptr + done, size - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                m_writeDeadline - Clock::now());
            pollfd wait{m_connection.fd, POLLOUT, 0};
            // The remaining time is tested before poll() is reached, because a negative timeout
            // would make poll() wait without limit.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && left.count() > 0 &&
                ::poll(&wait, 1, static_cast<int>(left.count())) > 0)
                continue;
            m_failed = true;
        }
    }

    // A reference, so the stream must be gone or unused once work() gives the connection back to
    // the loop.
    const GuardedServer::Connection& m_connection;
    std::size_t m_pos = 0;
    std::size_t m_end;
    Clock::time_point m_writeDeadline;
    bool m_failed = false;
    std::string m_pending;
};

// httplib's accept loop hands each socket to a task queue; this one runs the task at once on
// the accept thread, where it only passes the socket to the event loop.
class InlineQueue final : public httplib::TaskQueue {
public:
    explicit InlineQueue(std::function<void()> onShutdown)
        : m_onShutdown(std::move(onShutdown))
    {
    }
    void enqueue(std::function<void()> fn) override { fn(); }
    // httplib calls this when its accept loop ends, so leaving listen() also stops the event loop
    // and the request threads.
    void shutdown() override { m_onShutdown(); }

private:
    std::function<void()> m_onShutdown;
};

// examine() answers Invalid with 400, BodyTooLarge with 413 and HeadTooLarge with 431; Complete
// goes to a request thread.
enum class Framing { Incomplete, Complete, Invalid, BodyTooLarge, HeadTooLarge };

} // namespace

GuardedServer::GuardedServer(ConnectionLimits limits)
    : m_limits(limits)
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epoll < 0 || m_wakeFd < 0)
        throw std::runtime_error("cannot create the connection event loop");
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = m_wakeFd;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &event);
    // httplib asks for the queue when it starts listening and deletes it afterwards, hence the
    // plain new.
    new_task_queue = [this] { return new InlineQueue([this] { stopAll(); }); };
    set_keep_alive_max_count(static_cast<std::size_t>(m_limits.requestsPerConnection));
    set_keep_alive_timeout(
        std::chrono::duration_cast<std::chrono::seconds>(m_limits.headTime).count());
    set_payload_max_length(m_limits.bodyBytes);
    // The threads start last, since they use the descriptors and limits at once. At least one
    // request thread is made, even for a limit of 0, or whole requests would wait for ever.
    m_loop = std::thread([this] { loop(); });
    for (int i = 0; i < std::max(1, m_limits.workers); ++i)
        m_workers.emplace_back([this] { work(); });
}

GuardedServer::~GuardedServer()
{
    // The threads must be joined before the descriptors are closed: they still write to m_wakeFd,
    // and a closed number could by then belong to another file.
    stopAll();
    ::close(m_epoll);
    ::close(m_wakeFd);
}

// Runs when httplib's accept loop ends and again from the destructor; the second call finds the
// loop joined and returns. It must not be called from a request thread or the loop, which would
// then join itself.
void GuardedServer::stopAll()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping && !m_loop.joinable())
            return;
        // Set under the lock, so that a request thread between testing its condition and going to
        // sleep cannot miss the notification below.
        m_stopping = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    m_workReady.notify_all();
    // Requests being answered are finished first; then the loop closes every connection.
    for (std::thread& worker : m_workers) {
        if (worker.joinable())
            worker.join();
    }
    if (m_loop.joinable())
        m_loop.join();
}

void GuardedServer::widenListenQueue()
{
    if (svr_sock_ != INVALID_SOCKET)
        ::listen(svr_sock_, SOMAXCONN); // on a listening socket this only resizes its queue
}

bool GuardedServer::process_and_close_socket(socket_t sock)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopping) {
            m_incoming.push_back(sock);
            // The loop owns the socket now; -1 keeps the code below from closing it. A socket that
            // arrives after the stop is closed here, because the loop may no longer look at
            // m_incoming.
            sock = -1;
        }
    }
    if (sock >= 0)
        ::close(sock);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    return true;
}

// The only thread that touches m_connections and m_perAddress, which is why they need no lock. It
// takes over both hand-over queues in one go, then deals with readable sockets, new sockets and
// answered connections in turn.
void GuardedServer::loop()
{
    std::vector<epoll_event> events(256);
    auto lastSweep = Clock::now();
    for (;;) {
        // Waits at most 100 ms, so that sweep() enforces the time limits even when no socket has
        // anything to report.
        const int ready =
            ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), 100);
        std::deque<int> incoming;
        std::deque<Connection*> returned;
        bool stopping = false;
        {
            // m_stopping is read under the same lock that empties m_incoming: once it is seen
            // true, process_and_close_socket() adds no more sockets, and none is left open when
            // the loop ends.
            std::lock_guard lock(m_mutex);
            incoming.swap(m_incoming);
            returned.swap(m_returned);
            stopping = m_stopping;
        }
        for (int i = 0; i < ready; ++i) {
            const int fd = events[static_cast<std::size_t>(i)].data.fd;
            if (fd == m_wakeFd) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
                continue;
            }
            const auto it = m_connections.find(fd);
            if (it != m_connections.end() && it->second->state != Connection::State::Working)
                onReadable(*it->second);
        }
        for (int fd : incoming) {
            if (stopping)
                ::close(fd);
            else
                admit(fd);
        }
        for (Connection* connection : returned) {
            connection->state = Connection::State::Reading;
            // The count reaches the limit either by real requests or because work() set it there
            // to have the connection closed.
            if (stopping || connection->served >= m_limits.requestsPerConnection) {
                close(*connection);
            } else {
                watch(*connection);
                examine(*connection); // a pipelined request may be there already
            }
        }
        if (stopping) {
            // Requests that no request thread took before the stop are not answered.
            std::deque<Connection*> unanswered;
            {
                std::lock_guard lock(m_mutex);
                unanswered.swap(m_queued);
            }
            // These are still marked Working, so the search for idle connections below would pass
            // over them and the loop would wait for an answer that no thread is writing.
            for (Connection* connection : unanswered)
                close(*connection);
            bool working = false;
            // Collected first, because close() erases from m_connections and would invalidate the
            // iterator of the loop over it.
            std::vector<Connection*> idle;
            for (auto& [fd, connection] : m_connections) {
                if (connection->state != Connection::State::Working)
                    idle.push_back(connection.get());
                else
                    working = true;
            }
            for (Connection* connection : idle)
                close(*connection);
            // Connections still being answered keep the loop alive; each one comes back through
            // m_returned and is closed above.
            if (!working && m_connections.empty())
                return;
            continue;
        }
        if (Clock::now() - lastSweep >= std::chrono::milliseconds(100)) {
            sweep();
            lastSweep = Clock::now();
        }
    }
}

// Takes ownership of the socket: it is either entered in m_connections or answered with an error
// and closed. The total is tested before m_perAddress is touched, so a refusal there leaves no
// empty entry behind.
void GuardedServer::admit(int fd)
{
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->address = peerAddress(fd, connection->port, false);
    connection->localAddress = peerAddress(fd, connection->localPort, true);
    connection->start = Clock::now();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Each answer is one write; without this, an answer on a kept-alive connection could wait
    // for the client's delayed acknowledgement of the one before (about 40 ms).
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (static_cast<int>(m_connections.size()) >= m_limits.total) {
        sendNow(fd,
                errorAnswer(503, "Service Unavailable",
                            "The server is busy. Try again in a moment.", "Retry-After: 5\r\n"));
        ::close(fd);
        return;
    }
    int& count = m_perAddress[connection->address];
    // A perAddress of 0 or less turns this limit off. A refused address already has a count above
    // 0, so the lookup has not created a new entry for it.
    if (m_limits.perAddress > 0 && count >= m_limits.perAddress) {
        sendNow(fd, errorAnswer(429, "Too Many Requests",
                                "Too many connections from your address. Try again in a moment.",
                                "Retry-After: 5\r\n"));
        ::close(fd);
        return;
    }
    ++count;
    Connection& added = *connection;
    m_connections.emplace(fd, std::move(connection));
    watch(added);
}

void GuardedServer::watch(Connection& connection)
{
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = connection.fd;
    // Adding fails if the socket is already registered; then its registration is changed instead.
    // Reporting is level-triggered, so bytes left unread in the kernel are reported again.
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, connection.fd, &event) != 0)
        ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, connection.fd, &event);
}

// Only for the loop's thread. The reference and any pointer to the connection are invalid
// afterwards, so callers return or move on at once.
void GuardedServer::close(Connection& connection)
{
    const int fd = connection.fd;
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    const auto count = m_perAddress.find(connection.address);
    // Entries that fall to 0 are removed, or the map would keep one for every address that ever
    // connected.
    if (count != m_perAddress.end() && --count->second <= 0)
        m_perAddress.erase(count);
    ::close(fd);
    m_connections.erase(fd); // destroys `connection`
}

void GuardedServer::onReadable(Connection& connection)
{
    char chunk[16 * 1024];
    if (connection.state == Connection::State::Draining) {
        for (;;) {
            const ssize_t n = ::recv(connection.fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                connection.drained += static_cast<std::size_t>(n);
                if (connection.drained < drainBytes)
                    continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                // Nothing more for now. The next event continues the count, and sweep() ends the
                // draining after drainTime if the client goes quiet.
                return;
            }
            return close(connection);
        }
    }
    // Never more than a request may hold: the head, the body in its framing and a little more.
    const std::size_t cap = m_limits.headerBytes + 2 * m_limits.bodyBytes + 8 * 1024;
    // With the default limits the cap is 32,768 + 2 * 65,536 + 8,192 = 172,032 bytes. One byte
    // more may be read, and that byte is how examine() recognises an unfinished request that has
    // outgrown the cap.
    while (connection.in.size() <= cap) {
        const std::size_t want = std::min(sizeof chunk, cap + 1 - connection.in.size());
        const ssize_t n = ::recv(connection.fd, chunk, want, 0);
        if (n > 0) {
            connection.in.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0)
            connection.peerClosed = true;
        else if (errno == EINTR)
            continue;
        else if (errno != EAGAIN && errno != EWOULDBLOCK)
            connection.peerClosed = true;
        break;
    }
    examine(connection);
}

// Goes on from the offsets stored in the connection, so bytes already judged are not searched
// again on every read. It may queue, reject or destroy the connection, so a caller must not use it
// after this returns.
void GuardedServer::examine(Connection& connection)
{
    std::string& in = connection.in;
    Framing framing = Framing::Incomplete;

    if (connection.headEnd == 0) {
        // Steps back three bytes, since the blank line may be split between reads: if 100 bytes
        // were searched and the last three were CR LF CR, the search resumes at 97 and finds the
        // end when the LF arrives.
        const std::size_t from = connection.searchedTo > 3 ? connection.searchedTo - 3 : 0;
        const std::size_t end = in.find("\r\n\r\n", from);
        if (end == std::string::npos) {
            connection.searchedTo = in.size();
            if (in.size() > m_limits.headerBytes)
                framing = Framing::HeadTooLarge;
        } else if (end + 4 > m_limits.headerBytes) {
            framing = Framing::HeadTooLarge;
        } else {
            connection.headEnd = end + 4;
            // The framing headers, read as strictly as httplib reads them, so that both see
            // the same request.
            int lines = 0;
            bool hasLength = false;
            bool hasEncoding = false;
            bool valid = true;
            std::size_t pos = in.find("\r\n") + 2;
            // `end` is where the last header's own CRLF starts. For "GET / HTTP/1.1", "Host: a"
            // and the blank line, pos starts at 16, end is 23 and headEnd 27; after the Host line
            // pos is 25, which equals end + 2, and the walk stops.
            while (pos < end + 2) {
                const std::size_t eol = in.find("\r\n", pos);
                const std::string_view line(in.data() + pos, eol - pos);
                pos = eol + 2;
                ++lines;
                const auto colon = line.find(':');
                if (colon == std::string_view::npos)
                    continue; // httplib refuses it
                const std::string_view name = line.substr(0, colon);
                const std::string_view value = trimmed(line.substr(colon + 1));
                if (iequals(name, "Content-Length")) {
                    std::size_t length = 0;
                    // Digits only, so "+5" and "5, 5" are refused. Eighteen digits fit in 64 bits;
                    // for a longer value the sum may wrap, but the request is refused anyway.
                    bool digits = !value.empty() && value.size() <= 18;
                    for (char c : value) {
                        digits = digits && c >= '0' && c <= '9';
                        length = length * 10 + static_cast<std::size_t>(c - '0');
                    }
                    // A repeated length passes if it has the same value: 5 and 5 is accepted, 5
                    // and 6 is not.
                    if (!digits || (hasLength && length != connection.contentLength))
                        valid = false;
                    hasLength = true;
                    connection.contentLength = length;
                } else if (iequals(name, "Transfer-Encoding")) {
                    // The one coding accepted is "chunked", given once; "gzip, chunked" or a
                    // second such header makes the request invalid.
                    if (hasEncoding || !iequals(value, "chunked"))
                        valid = false;
                    hasEncoding = true;
                }
            }
            if (lines > m_limits.headerCount)
                framing = Framing::HeadTooLarge;
            else if (!valid || (hasLength && hasEncoding))
                framing = Framing::Invalid; // a smuggling attempt, or a framing httplib reads
                                            // differently
            else if (hasEncoding)
                connection.body = Connection::Body::Chunked;
            else if (hasLength && connection.contentLength > m_limits.bodyBytes)
                framing = Framing::BodyTooLarge;
            else if (hasLength)
                connection.body = Connection::Body::Length;
            connection.chunkPos = connection.headEnd;
        }
    }

    if (connection.headEnd != 0 && framing == Framing::Incomplete) {
        if (connection.body == Connection::Body::None) {
            connection.requestEnd = connection.headEnd;
        } else if (connection.body == Connection::Body::Length) {
            // With a head of 200 bytes and a length of 50 the request is whole at 250 bytes;
            // anything behind that stays in `in` for the next one. A length of 0 completes at
            // once.
            if (in.size() >= connection.headEnd + connection.contentLength)
                connection.requestEnd = connection.headEnd + connection.contentLength;
        } else {
            // Chunked: walk the chunks that have arrived, resuming where the last read ended.
            while (framing == Framing::Incomplete && connection.requestEnd == 0) {
                const std::size_t eol = in.find("\r\n", connection.chunkPos);
                if (eol == std::string::npos) {
                    // A size or trailer line still without its CRLF after 1,024 bytes is refused
                    // instead of awaited.
                    if (in.size() - connection.chunkPos > 1024)
                        framing = Framing::Invalid;
                    break;
                }
                const std::string_view line(in.data() + connection.chunkPos,
                                            eol - connection.chunkPos);
                if (connection.inTrailers) {
                    // The empty line after the trailers ends the request. The limit for the others
                    // counts all bytes since the head except chunk data, so the size lines count
                    // as well.
                    if (line.empty())
                        connection.requestEnd = eol + 2;
                    else if (eol + 2 - connection.headEnd - connection.chunkBytes >
                             m_limits.headerBytes)
                        framing = Framing::HeadTooLarge;
                    connection.chunkPos = eol + 2;
                    continue;
                }
                // A chunk extension after ';' is ignored: "1A;x=1" means 26 bytes. Eight
                // hexadecimal digits give at most 4,294,967,295, so the size cannot overflow 64
                // bits.
                const std::string_view digits = line.substr(0, line.find(';'));
                std::size_t size = 0;
                bool ok = !digits.empty() && digits.size() <= 8;
                for (char c : digits) {
                    const int v = c >= '0' && c <= '9'   ? c - '0'
                                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : -1;
                    ok = ok && v >= 0;
                    size = size * 16 + static_cast<std::size_t>(v < 0 ? 0 : v);
                }
                if (!ok) {
                    framing = Framing::Invalid;
                    break;
                }
                // Tested on the announced size, so an oversized chunk is refused before its data
                // is awaited.
                if (connection.chunkBytes + size > m_limits.bodyBytes) {
                    framing = Framing::BodyTooLarge;
                    break;
                }
                if (size == 0) {
                    connection.inTrailers = true;
                    connection.chunkPos = eol + 2;
                    continue;
                }
                // chunkPos stays put until the chunk and its CRLF are here, so the size line is
                // read again next time. For "5", CRLF, "hello", CRLF at 200, eol is 201, 210 bytes
                // are needed, and the next size line starts at 210.
                if (in.size() < eol + 2 + size + 2)
                    break;
                if (in.compare(eol + 2 + size, 2, "\r\n") != 0) {
                    framing = Framing::Invalid;
                    break;
                }
                connection.chunkBytes += size;
                connection.chunkPos = eol + 2 + size + 2;
            }
        }
        // Small chunks can pass the cap with little body: a one-byte chunk takes 6 bytes, so
        // 172,032 bytes carry fewer than 28,672 bytes of body.
        if (connection.requestEnd != 0)
            framing = Framing::Complete;
        else if (framing == Framing::Incomplete &&
                 in.size() > m_limits.headerBytes + 2 * m_limits.bodyBytes + 8 * 1024)
            framing = Framing::BodyTooLarge; // the framing alone outgrew any allowed body
    }

    switch (framing) {
    case Framing::Complete:
        return serve(connection);
    case Framing::Invalid:
        return reject(connection, 400, "Bad Request", "The request is not valid.");
    case Framing::BodyTooLarge:
        return reject(connection, 413, "Payload Too Large", "The request body is too large.");
    case Framing::HeadTooLarge:
        return reject(connection, 431, "Request Header Fields Too Large",
                      "The request headers are too large.");
    case Framing::Incomplete:
        break;
    }
    // The rest of the request can no longer arrive.
    if (connection.peerClosed)
        return close(connection);
    if (connection.headEnd != 0 && !connection.sentContinue &&
        connection.body != Connection::Body::None) {
        // A client that waits for "100 Continue" before sending its body gets it here; httplib
        // sends another when it routes the request, which HTTP allows.
        const std::string_view head(in.data(), connection.headEnd);
        std::string lower(head);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower.find("\r\nexpect: 100-continue\r\n") != std::string::npos)
            sendNow(connection.fd, "HTTP/1.1 100 Continue\r\n\r\n");
        // Set even without an Expect header, so the head is copied and searched once per request
        // and not on every read of the body.
        connection.sentContinue = true;
    }
}

void GuardedServer::reject(Connection& connection, int status, const char* reason,
                           const char* message)
{
    sendNow(connection.fd, errorAnswer(status, reason, message));
    // Read on for a moment without keeping anything, so that the client reads the answer
    // instead of a reset caused by the bytes it is still sending.
    ::shutdown(connection.fd, SHUT_WR);
    // From here onReadable() throws away what arrives, up to drainBytes, and sweep() measures
    // drainTime from the new start.
    connection.state = Connection::State::Draining;
    connection.start = Clock::now();
    connection.in.clear();
    connection.in.shrink_to_fit();
    if (connection.peerClosed)
        close(connection);
}

void GuardedServer::serve(Connection& connection)
{
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, connection.fd, nullptr);
    // The socket has left epoll, or pipelined bytes would wake the loop again and again while a
    // request thread has the connection. During that time the loop looks at nothing in it but this
    // state.
    connection.state = Connection::State::Working;
    {
        std::lock_guard lock(m_mutex);
        m_queued.push_back(&connection);
    }
    m_workReady.notify_one();
}

// Applies the time limits to connections the loop holds. By default, after 5 s an empty connection
// is closed and an unfinished head gets 408; with the head complete, the body has until 15 s from
// the start. A requestTime below headTime would act only from headTime on.
void GuardedServer::sweep()
{
    const auto now = Clock::now();
    std::vector<Connection*> expired;
    for (auto& [fd, connection] : m_connections) {
        if (connection->state == Connection::State::Working)
            continue;
        const auto age = now - connection->start;
        if (connection->state == Connection::State::Draining ? age >= drainTime
                                                             : age >= m_limits.headTime)
            expired.push_back(connection.get());
    }
    for (Connection* connection : expired) {
        if (connection->state == Connection::State::Draining || connection->in.empty()) {
            close(*connection); // idle: nothing to answer
        } else if (connection->headEnd == 0 || now - connection->start >= m_limits.requestTime) {
            reject(*connection, 408, "Request Timeout", "The request took too long to arrive.");
        }
    }
}

void GuardedServer::work()
{
    for (;;) {
        Connection* connection = nullptr;
        {
            std::unique_lock lock(m_mutex);
            m_workReady.wait(lock, [this] { return m_stopping || !m_queued.empty(); });
            // Woken with an empty queue means the server is stopping. Requests still queued at
            // that point are taken first, unless the loop has already removed them.
            if (m_queued.empty())
                return;
            connection = m_queued.front();
            m_queued.pop_front();
        }
        bool stopping = false;
        {
            std::lock_guard lock(m_mutex);
            stopping = m_stopping;
        }
        ++connection->served;
        // Passed to httplib as its wish to close, so that the answer itself tells the client that
        // the connection ends.
        const bool last = stopping || connection->peerClosed ||
                          connection->served >= m_limits.requestsPerConnection;
        RequestStream stream(*connection, connection->requestEnd, m_limits.writeTime);
        bool closed = false;
        bool answered = false;
        try {
            answered = process_request(stream, last, closed, nullptr);
            // Flushed whatever process_request() returned, since the answer may still be waiting
            // in the stream's buffer.
            const bool sent = stream.flush(); // an error answer too
            answered = answered && sent;
        } catch (const std::exception& error) {
            // httplib answers what handlers throw; this is httplib itself (out of memory).
            std::fprintf(stderr, "corvana-accounts: a request failed: %s\n", error.what());
        }
        // Removes just this request, so a pipelined one moves to the front, where examine() starts
        // afresh after the reset.
        connection->in.erase(0, connection->requestEnd);
        connection->resetFraming();
        connection->start = Clock::now();
        if (!answered || closed || last || stream.failed())
            connection->served = m_limits.requestsPerConnection; // the loop closes it
        {
            std::lock_guard lock(m_mutex);
            // The last use of the connection here: as soon as the lock is released the loop may
            // close and destroy it.
            m_returned.push_back(connection);
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
}

} // namespace corvana::accounts
