#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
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
};

// What the server answered: any status, redirects included (they are not followed, so a
// bearer token never travels to another address).
struct HttpAnswer {
    int status = 0;
    QByteArray body;
};

// Throws HttpTransportError when no answer came: no connection, a broken one, or the time
// limit passed.
QCoro::Task<HttpAnswer> httpExchange(QNetworkAccessManager& network, HttpRequest request);

} // namespace corvana
