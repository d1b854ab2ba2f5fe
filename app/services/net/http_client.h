#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace corvana {

// One HTTP request as a service client describes it.
struct HttpRequest {
    QByteArray method = "GET";
    QString url;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Sent as the body when set; without one the request carries no body and no Content-Type.
    std::optional<QByteArray> body;
    // For the whole exchange, from sending to the last byte of the answer.
    std::chrono::milliseconds limit = std::chrono::seconds(15);
    // Off by default, so that a bearer token never travels to another address; when on, only
    // redirects that keep or raise the transport's safety are followed (never https to http).
    bool followRedirects = false;
};

// What the server answered: any status, redirects included when they are not followed.
struct HttpAnswer {
    int status = 0;
    QByteArray body;
};

// The one way the services talk HTTP: request in, answer out, with one deadline for the whole
// exchange and an answer that broke off counted as no answer.
class HttpClient final {
public:
    // With an access manager of its own.
    HttpClient();
    // Through `network`, which outlives the client.
    explicit HttpClient(QNetworkAccessManager& network);
    ~HttpClient();
    Q_DISABLE_COPY_MOVE(HttpClient)

    // Throws HttpTransportError when no answer came: no connection, a connection that broke in
    // the middle of the answer, no complete answer within the time limit, or the access manager
    // taken down while waiting. The client may end while a request is under way.
    QCoro::Task<HttpAnswer> send(HttpRequest request) const;

private:
    std::unique_ptr<QNetworkAccessManager> m_owned;
    QNetworkAccessManager* m_network;
};

} // namespace corvana
