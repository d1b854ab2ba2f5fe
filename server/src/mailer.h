// Outgoing e-mail: files in an outbox folder by default, or an SMTP relay.
#pragma once

#include "config.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace corvana::accounts {

struct Mail {
    std::string to;
    std::string subject;
    std::string body;
};

class Mailer {
public:
    virtual ~Mailer() = default;
    // Never throws: a message that cannot be sent is logged (without its links) and dropped.
    virtual void send(const Mail& mail) = 0;
};

std::unique_ptr<Mailer> makeMailer(const Config& config);

// The message as RFC 5322 text with CRLF line ends.
std::string formatMail(const Mail& mail, const std::string& from);

} // namespace corvana::accounts
