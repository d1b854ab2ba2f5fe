#include "mailer.h"

#include "crypto.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>

namespace corvana::accounts {

namespace {

std::string headerSafe(std::string text)
{
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    return text;
}

std::string addressOf(const std::string& from)
{
    const auto open = from.find('<');
    const auto close = from.rfind('>');
    if (open != std::string::npos && close != std::string::npos && close > open)
        return from.substr(open + 1, close - open - 1);
    return from;
}

class OutboxMailer final : public Mailer {
public:
    OutboxMailer(std::string folder, std::string from)
        : m_folder(std::move(folder))
        , m_from(std::move(from))
    {
        // The messages carry sign-in links: a folder made here is private (the service's umask),
        // and one that exists was checked at start and keeps its mode; each file is 0600.
        std::filesystem::create_directories(m_folder);
    }

    void send(const Mail& mail) override
    {
        const std::string text = formatMail(mail, m_from);
        const std::string name =
            std::to_string(std::time(nullptr)) + "-" + newToken().substr(0, 12) + ".eml";
        const std::string partial = m_folder + "/." + name + ".part";
        const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        bool ok = fd >= 0;
        if (ok) {
            ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ok = ::fsync(fd) == 0 && ok;
            ok = ::close(fd) == 0 && ok;
        }
        // Whole files only: a reader of the outbox never sees half a message.
        if (ok && std::rename(partial.c_str(), (m_folder + "/" + name).c_str()) == 0)
            return;
        ::unlink(partial.c_str());
        std::fprintf(stderr, "corvana-accounts: could not write a message to %s\n",
                     m_folder.c_str());
    }

private:
    std::string m_folder;
    std::string m_from;
};

// Sends on its own thread, so a slow relay never holds up an answer, and an answer's timing
// never tells whether a message was sent. When the service stops, what is queued still goes
// out, but only for a short grace: a relay that has stopped answering must not hold up the
// shutdown for its time-out on every queued message.
class SmtpMailer final : public Mailer {
public:
    explicit SmtpMailer(const Config& config)
        : m_config(config)
        , m_worker([this] { run(); })
    {
    }
    ~SmtpMailer() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_giveUpAt = Clock::now() + stopGrace;
        }
        m_cv.notify_one();
        m_worker.join();
    }

    void send(const Mail& mail) override
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.size() > 1000) {
                std::fprintf(stderr, "corvana-accounts: mail queue full, message dropped\n");
                return;
            }
            m_queue.push_back(mail);
        }
        m_cv.notify_one();
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto stopGrace = std::chrono::seconds(5);

    bool givingUp()
    {
        std::lock_guard lock(m_mutex);
        return m_stopping && Clock::now() >= m_giveUpAt;
    }

    void run()
    {
        std::size_t unsent = 0;
        for (;;) {
            Mail mail;
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                if (m_stopping && Clock::now() >= m_giveUpAt) {
                    unsent += m_queue.size();
                    m_queue.clear();
                }
                if (m_queue.empty())
                    break;
                mail = std::move(m_queue.front());
                m_queue.pop_front();
            }
            if (!deliver(mail))
                ++unsent;
        }
        if (unsent > 0)
            std::fprintf(stderr, "corvana-accounts: %zu message(s) not sent: the service stopped\n",
                         unsent);
    }

    // False only when the transfer was given up because the service stops; a relay's refusal
    // is logged here.
    bool deliver(const Mail& mail)
    {
        struct Reader {
            std::string text;
            std::size_t offset = 0;
        } reader{formatMail(mail, m_config.mailFrom)};
        CURL* curl = curl_easy_init();
        if (!curl)
            return true;
        curl_slist* recipients = curl_slist_append(nullptr, ("<" + mail.to + ">").c_str());
        curl_easy_setopt(curl, CURLOPT_URL, m_config.smtpUrl.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
        // Plain SMTP is upgraded with STARTTLS whenever the relay is not on this machine.
        curl_easy_setopt(
            curl, CURLOPT_USE_SSL,
            isAllowedUrl("http://" + m_config.smtpUrl.substr(m_config.smtpUrl.find("://") + 3))
                ? CURLUSESSL_TRY
                : CURLUSESSL_ALL);
        if (!m_config.smtpUser.empty()) {
            curl_easy_setopt(curl, CURLOPT_USERNAME, m_config.smtpUser.c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, m_config.smtpPassword.c_str());
        }
        const std::string from = "<" + addressOf(m_config.mailFrom) + ">";
        curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
        curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
        curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, 30L);
        curl_easy_setopt(
            curl, CURLOPT_READFUNCTION, +[](char* buffer, size_t size, size_t count, void* user) {
                auto* r = static_cast<Reader*>(user);
                const std::size_t n = std::min(size * count, r->text.size() - r->offset);
                r->text.copy(buffer, n, r->offset);
                r->offset += n;
                return n;
            });
        curl_easy_setopt(curl, CURLOPT_READDATA, &reader);
        const std::optional<CURLcode> result = perform(curl);
        if (result && *result != CURLE_OK) {
            // The relay's reply code and curl's description only: never the URL, which may
            // carry credentials, nor the message, which carries a sign-in link.
            long code = 0;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
            const std::string reply = code > 0 ? " (" + std::to_string(code) + ")" : "";
            std::fprintf(stderr,
                         "corvana-accounts: could not send a message to the SMTP relay%s: %s\n",
                         reply.c_str(), curl_easy_strerror(*result));
        }
        curl_slist_free_all(recipients);
        curl_easy_cleanup(curl);
        return result.has_value();
    }

    // Runs one transfer; none when it was given up because the service stops.
    std::optional<CURLcode> perform(CURL* curl)
    {
        CURLM* multi = curl_multi_init();
        if (!multi)
            return CURLE_OUT_OF_MEMORY;
        // The connection's socket, so that giving up can close it: curl would otherwise say
        // QUIT on it and wait for the silent relay's answer.
        curl_socket_t socket = CURL_SOCKET_BAD;
        curl_easy_setopt(
            curl, CURLOPT_SOCKOPTFUNCTION, +[](void* user, curl_socket_t fd, curlsocktype) {
                *static_cast<curl_socket_t*>(user) = fd;
                return static_cast<int>(CURL_SOCKOPT_OK);
            });
        curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &socket);
        curl_multi_add_handle(multi, curl);
        std::optional<CURLcode> result = CURLE_OK;
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                result = CURLE_SEND_ERROR;
                break;
            }
            if (running == 0) {
                int left = 0;
                while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
                    if (message->msg == CURLMSG_DONE)
                        result = message->data.result;
                }
                break;
            }
            if (givingUp()) {
                if (socket != CURL_SOCKET_BAD)
                    ::shutdown(socket, SHUT_RDWR);
                result.reset();
                break;
            }
            curl_multi_poll(multi, nullptr, 0, 200, nullptr);
        }
        curl_multi_remove_handle(multi, curl);
        curl_multi_cleanup(multi);
        return result;
    }

    Config m_config;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Mail> m_queue;
    bool m_stopping = false;
    Clock::time_point m_giveUpAt;
    std::thread m_worker;
};

} // namespace

std::string formatMail(const Mail& mail, const std::string& from)
{
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    std::string domain = addressOf(from);
    domain = domain.substr(domain.find('@') == std::string::npos ? 0 : domain.find('@') + 1);

    std::string text;
    text += "From: " + headerSafe(from) + "\r\n";
    text += "To: <" + headerSafe(mail.to) + ">\r\n";
    text += "Subject: " + headerSafe(mail.subject) + "\r\n";
    text += std::string("Date: ") + date + "\r\n";
    text += "Message-ID: <" + newId() + "@" + headerSafe(domain) + ">\r\n";
    text += "MIME-Version: 1.0\r\n";
    text += "Content-Type: text/plain; charset=utf-8\r\n";
    text += "Content-Transfer-Encoding: 8bit\r\n\r\n";
    for (char c : mail.body) {
        if (c == '\n')
            text += "\r\n";
        else
            text += c;
    }
    return text;
}

std::unique_ptr<Mailer> makeMailer(const Config& config)
{
    if (!config.smtpUrl.empty())
        return std::make_unique<SmtpMailer>(config);
    return std::make_unique<OutboxMailer>(config.outbox, config.mailFrom);
}

} // namespace corvana::accounts
