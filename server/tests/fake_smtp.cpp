/*
 * A background thread accepts connections on a loopback port and answers SMTP commands by script,
 * while the test's thread waits for what arrived. The constructor starts that thread; serve()
 * takes connections one after another and passes each to converse(), which reads commands through
 * LineReader and replies with say(). Finished messages and the connection count cross between
 * threads under m_mutex, with m_changed waking the waiters. Every blocking wait in the thread
 * lasts at most 100 ms before m_stopping is looked at again, so the destructor can join it.
 */
#include "fake_smtp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace corvana::accounts::test {

namespace {

// Collects six bits per character and emits a byte once eight are there. For "TW" the values 19
// and 22 give bits = 1238 and count = 12; shifting right by the 4 left over yields 77, 'M'. Bits
// already emitted stay in the upper part and are masked off or shifted out.
std::string decodeBase64(const std::string& text)
{
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const auto at = alphabet.find(c);
        if (at == std::string::npos)
            continue; // padding and blanks
        bits = (bits << 6) | static_cast<unsigned>(at);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

std::string upper(std::string text)
{
    // toupper is undefined for negative values, so the lambda takes each char as unsigned.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The address between the angle brackets of "MAIL FROM:<a@b> SIZE=1".
std::string bracketed(const std::string& argument)
{
    const auto open = argument.find('<');
    // With no '<', open is npos and this search finds nothing either, so the argument comes back
    // whole. In "FROM:<a@b> SIZE=1" open is 5 and close is 9, which cuts out the three characters
    // "a@b".
    const auto close = argument.find('>', open);
    if (open == std::string::npos || close == std::string::npos)
        return argument;
    return argument.substr(open + 1, close - open - 1);
}

// One connection's lines, read with a short poll so the relay can stop at any time.
class LineReader {
public:
    LineReader(int fd, const std::atomic<bool>& stopping)
        : m_fd(fd)
        , m_stopping(stopping)
    {
    }

    // The next line without its CRLF; none when the peer has gone or the relay stops.
    std::optional<std::string> next()
    {
        for (;;) {
            // The buffer is looked at before the socket because one read may bring several lines;
            // polling first would wait for bytes that have already come. An unfinished line stays
            // here until its CRLF arrives.
            if (const auto end = m_buffer.find("\r\n"); end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 2);
                return line;
            }
            if (m_stopping)
                return std::nullopt;
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            // Zero means the peer closed, negative an error; a partial line still in the buffer is
            // dropped.
            if (n <= 0)
                return std::nullopt;
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int m_fd;
    // A reference, so that a stop set by the destructor is seen in the middle of a conversation.
    const std::atomic<bool>& m_stopping;
    std::string m_buffer;
};

void say(int fd, const std::string& line)
{
    const std::string text = line + "\r\n";
    // Without MSG_NOSIGNAL, writing to a client that has hung up would raise SIGPIPE and end the
    // whole test process.
    [[maybe_unused]] const ssize_t written = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

} // namespace

FakeSmtp::FakeSmtp(Behaviour behaviour, std::optional<Credentials> credentials)
    : m_behaviour(behaviour)
    , m_credentials(std::move(credentials))
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the zeroed address is 0, so the kernel picks a free one and getsockname reads it
    // back. Listening starts before the constructor returns, so a client may connect before the
    // thread first runs.
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the stand-in SMTP relay cannot listen");
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

FakeSmtp::~FakeSmtp()
{
    m_stopping = true;
    // The descriptors are closed only after the join, since the thread may still be using them;
    // this also lets m_heldOpen do without the mutex.
    m_thread.join();
    for (int fd : m_heldOpen)
        ::close(fd);
    ::close(m_listener);
}

std::vector<FakeSmtp::Message> FakeSmtp::waitForMessages(std::size_t count,
                                                         std::chrono::seconds limit)
{
    std::unique_lock lock(m_mutex);
    // On a time-out the result holds fewer than count messages, so callers check its size. It is a
    // copy made under the lock, as the thread may still be appending.
    m_changed.wait_for(lock, limit, [&] { return m_messages.size() >= count; });
    return m_messages;
}

bool FakeSmtp::waitForConnection(std::chrono::seconds limit)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_connections > 0; });
}

void FakeSmtp::serve()
{
    while (!m_stopping) {
        pollfd ready{m_listener, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        {
            std::lock_guard lock(m_mutex);
            ++m_connections;
        }
        m_changed.notify_all();
        if (m_behaviour == Behaviour::silent) {
            // Closing the descriptor would tell the client at once that the relay is gone; held
            // open, it leaves the client waiting for a greeting.
            m_heldOpen.push_back(fd);
            continue;
        }
        // Runs on the accepting thread, so a second client waits in the listen queue until this
        // conversation ends.
        converse(fd);
        ::close(fd);
    }
}

void FakeSmtp::converse(int fd)
{
    LineReader lines(fd, m_stopping);
    say(fd, "220 relay.test ESMTP ready");
    Message message;
    // Without credentials the client counts as signed in from the start, and MAIL is accepted at
    // once.
    bool signedIn = !m_credentials;
    bool inTransaction = false;
    // Reads m_credentials unchecked, so it may be called only from the AUTH branch, which requires
    // them.
    const auto checkCredentials = [&](const std::string& user, const std::string& password) {
        signedIn = user == m_credentials->user && password == m_credentials->password;
        if (signedIn)
            message.authenticatedAs = user;
        say(fd, signedIn ? "235 2.7.0 Authentication successful"
                         : "535 5.7.8 Authentication credentials invalid");
    };
    while (const auto line = lines.next()) {
        const std::string verb = upper(line->substr(0, line->find(' ')));
        const std::string argument = line->find(' ') == std::string::npos
                                         ? std::string()
                                         : line->substr(line->find(' ') + 1);
        if (verb == "EHLO") {
            say(fd, "250-relay.test greets " + argument);
            if (m_credentials)
                say(fd, "250-AUTH PLAIN LOGIN");
            say(fd, "250 8BITMIME");
        } else if (verb == "HELO") {
            say(fd, "250 relay.test");
        } else if (verb == "AUTH" && m_credentials) {
            const std::string mechanism = upper(argument.substr(0, argument.find(' ')));
            const std::string initial = argument.find(' ') == std::string::npos
                                            ? std::string()
                                            : argument.substr(argument.find(' ') + 1);
            if (mechanism == "PLAIN") {
                std::string response = initial;
                if (response.empty()) {
                    say(fd, "334 ");
                    response = lines.next().value_or("");
                }
                // authzid NUL authcid NUL password
                const std::string decoded = decodeBase64(response);
                const auto first = decoded.find('\0');
                // If first is npos, first + 1 wraps to 0 and this search fails too, so the test
                // below catches both cases. For NUL "bob" NUL "pw", first is 0 and second is 4:
                // the user is the three characters from 1, the password starts at 5.
                const auto second = decoded.find('\0', first + 1);
                if (first == std::string::npos || second == std::string::npos)
                    say(fd, "501 5.5.2 Malformed");
                else
                    checkCredentials(decoded.substr(first + 1, second - first - 1),
                                     decoded.substr(second + 1));
            } else if (mechanism == "LOGIN") {
                std::string user = decodeBase64(initial);
                if (initial.empty()) {
                    say(fd, "334 VXNlcm5hbWU6"); // "Username:"
                    user = decodeBase64(lines.next().value_or(""));
                }
                say(fd, "334 UGFzc3dvcmQ6"); // "Password:"
                checkCredentials(user, decodeBase64(lines.next().value_or("")));
            } else {
                say(fd, "504 5.5.4 Unrecognized authentication type");
            }
        } else if (verb == "MAIL") {
            if (!signedIn) {
                say(fd, "530 5.7.0 Authentication required");
                continue;
            }
            message.from = bracketed(argument);
            message.to.clear();
            inTransaction = true;
            say(fd, "250 2.1.0 OK");
        } else if (verb == "RCPT") {
            if (!inTransaction)
                say(fd, "503 5.5.1 MAIL first");
            else if (m_behaviour == Behaviour::refuseRecipient)
                say(fd, "550 5.1.1 Mailbox unavailable");
            else {
                message.to.push_back(bracketed(argument));
                say(fd, "250 2.1.5 OK");
            }
        } else if (verb == "DATA") {
            // Recipients are added only inside a transaction and cleared when it ends, so this
            // also refuses DATA without MAIL, or after every recipient was refused.
            if (message.to.empty()) {
                say(fd, "503 5.5.1 RCPT first");
                continue;
            }
            say(fd, "354 End data with <CR><LF>.<CR><LF>");
            std::string data;
            bool complete = false;
            while (const auto dataLine = lines.next()) {
                if (*dataLine == ".") {
                    complete = true;
                    break;
                }
                // Senders double a leading dot so that a text line cannot pass for the end mark;
                // "..a" becomes ".a" again.
                data += (dataLine->rfind('.', 0) == 0 ? dataLine->substr(1) : *dataLine) + "\r\n";
            }
            // The connection ended before the final dot, so the partial message is not recorded.
            if (!complete)
                return;
            message.data = std::move(data);
            {
                std::lock_guard lock(m_mutex);
                // A copy, because authenticatedAs must carry over to further messages on this
                // connection. It is stored before the 250 goes out, so a client that has its reply
                // can count on the message being visible to waitForMessages().
                m_messages.push_back(message);
            }
            m_changed.notify_all();
            message.to.clear();
            inTransaction = false;
            say(fd, "250 2.0.0 OK queued");
        } else if (verb == "RSET") {
            message.to.clear();
            inTransaction = false;
            say(fd, "250 2.0.0 OK");
        } else if (verb == "NOOP") {
            say(fd, "250 2.0.0 OK");
        } else if (verb == "QUIT") {
            say(fd, "221 2.0.0 Bye");
            return;
        } else {
            say(fd, "502 5.5.2 Command not recognized");
        }
    }
}

} // namespace corvana::accounts::test
