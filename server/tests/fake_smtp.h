// A stand-in SMTP relay on 127.0.0.1 that speaks enough of RFC 5321 for a real client: the 220
// greeting, EHLO/HELO, AUTH PLAIN and LOGIN when it is given credentials, MAIL FROM, RCPT TO,
// DATA up to <CRLF>.<CRLF> (dot-unstuffed), RSET, NOOP and QUIT.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvana::accounts::test {

class FakeSmtp {
public:
    enum class Behaviour {
        accept,
        refuseRecipient, // 550 on every RCPT TO
        silent,          // takes the connection and never says a word
    };
    struct Credentials {
        std::string user;
        std::string password;
    };
    struct Message {
        std::string from;            // the MAIL FROM address, without brackets
        std::vector<std::string> to; // the RCPT TO addresses
        std::string data;            // the message as sent, without the final "."
        std::string authenticatedAs; // empty without AUTH
    };

    // With credentials the relay offers AUTH and refuses MAIL until a client has signed in.
    explicit FakeSmtp(Behaviour behaviour = Behaviour::accept,
                      std::optional<Credentials> credentials = std::nullopt);
    ~FakeSmtp();
    FakeSmtp(const FakeSmtp&) = delete;
    FakeSmtp& operator=(const FakeSmtp&) = delete;

    int port() const { return m_port; }
    std::string url() const { return "smtp://127.0.0.1:" + std::to_string(m_port); }

    // The messages accepted so far, once there are at least `count` or `limit` has passed.
    std::vector<Message> waitForMessages(std::size_t count,
                                         std::chrono::seconds limit = std::chrono::seconds(60));
    // Whether a client has connected within `limit`.
    bool waitForConnection(std::chrono::seconds limit = std::chrono::seconds(60));

private:
    void serve();
    void converse(int fd);

    Behaviour m_behaviour;
    std::optional<Credentials> m_credentials;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Message> m_messages;
    int m_connections = 0;
    std::vector<int> m_heldOpen; // the silent relay's connections
    std::thread m_thread;
};

} // namespace corvana::accounts::test
