/*
 * Builds the JSON answers a scripted server gives for a user, a session and an error, and sorts
 * out how an awaited call failed. The session and user answers wrap the same user object, so a
 * client under test parses one shape from both. The failure helper runs a task through runAsync
 * and turns a transport exception into a value a test can compare.
 */
#pragma once

#include "async_test.h"
#include "test_http_server.h"

#include "services/net/http_transport_error.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace corvana::test {

// Answers of the account service as the studio's account client reads them.
inline QByteArray userJson(const char* email = "ada@example.com", bool consent = false,
                           bool verified = true)
{
    // The email goes in unescaped, so it must hold no quote or backslash; the two flags become
    // bare JSON booleans.
    return QByteArray(R"({"id":"u_1","email":")") + email +
           R"(","name":"Ada","created_at":"2026-01-02T03:04:05Z","marketing_consent":)" +
           (consent ? "true" : "false") +
           R"(,"marketing_source":null,"use_case":"explainers","country":"GB","email_verified":)" +
           (verified ? "true" : "false") + "}";
}

inline ScriptedResponse sessionAnswer(const char* token = "tok-1",
                                      const char* email = "ada@example.com")
{
    return ScriptedResponse::json(QByteArray(R"({"token":")") + token + R"(","user":)" +
                                  userJson(email) + "}");
}

inline ScriptedResponse userAnswer(const char* email = "ada@example.com", bool consent = false,
                                   bool verified = true)
{
    return ScriptedResponse::json(QByteArray(R"({"user":)") + userJson(email, consent, verified) +
                                  "}");
}

inline ScriptedResponse errorAnswer(int status, const char* error)
{
    return ScriptedResponse::json(QByteArray(R"({"error":")") + error + R"("})", status);
}

// The kind of transport failure a call ended in; none when it ended any other way.
template <typename T>
std::optional<HttpTransportError::Kind>
transportFailure(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    try {
        // The task's value is dropped. A task still unfinished at the limit aborts the process
        // inside runAsync instead of coming back as nullopt.
        runAsync(std::move(task), limit);
    } catch (const HttpTransportError& error) {
        return error.kind();
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace corvana::test
