#include "services/net/http_exchange.h"

#include "services/net/http_transport_error.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroNetworkReply>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

QString limitText(std::chrono::milliseconds limit)
{
    if (limit.count() % 1000 == 0)
        return QString::number(limit.count() / 1000) + u" s"_s;
    return QString::number(limit.count()) + u" ms"_s;
}

} // namespace

QCoro::Task<HttpAnswer> httpExchange(QNetworkAccessManager& network, HttpRequest request)
{
    QNetworkRequest outgoing{QUrl(request.url)};
    outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                          QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : request.headers)
        outgoing.setRawHeader(name, value);

    // The reply is a child of the access manager: a QPointer notices if the manager takes it
    // down first.
    QPointer<QNetworkReply> reply;
    if (request.method == "GET" && !request.body)
        reply = network.get(outgoing);
    else
        // A POST without a body still goes out with an (empty) one, so that it says
        // "Content-Length: 0": without it a server may wait for a body until the connection
        // closes, as cpp-httplib does.
        reply = network.sendCustomRequest(outgoing, request.method,
                                          request.body.value_or(QByteArray()));

    // A deadline for the whole exchange; Qt's transfer timeout only measures silence. The
    // timer belongs to the reply, so it never outlives it.
    bool timedOut = false;
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 5% early
    QObject::connect(deadline, &QTimer::timeout, reply, [&timedOut, r = reply.data()] {
        timedOut = true;
        r->abort();
    });
    deadline->start(request.limit);
    co_await reply.data();
    if (!reply)
        throw HttpTransportError(HttpTransportError::Kind::connection,
                                 (request.url + u" was abandoned"_s).toStdString());
    deadline->stop();
    reply->deleteLater();

    if (timedOut)
        throw HttpTransportError(
            HttpTransportError::Kind::timedOut,
            (request.url + u" did not answer within "_s + limitText(request.limit)).toStdString());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw HttpTransportError(
            HttpTransportError::Kind::connection,
            (u"Could not reach "_s + request.url + u": "_s + reply->errorString()).toStdString());
    QByteArray body = reply->readAll();
    // A connection that broke in the middle of the answer (the server died or was cut off)
    // gave a head but not all of the body: that is no answer at all, whatever the status said.
    // Qt does not always say so: a close right after a short body may finish without an error,
    // or with the error of the status (a 401), so a body shorter than its promised length counts
    // too. A compressed body's length says nothing about what it unpacks to.
    const QNetworkReply::NetworkError error = reply->error();
    const bool broken = (error >= QNetworkReply::ConnectionRefusedError &&
                         error <= QNetworkReply::UnknownNetworkError) ||
                        (error >= QNetworkReply::ProxyConnectionRefusedError &&
                         error <= QNetworkReply::UnknownProxyError);
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    const bool lengthCounts = encoding.isEmpty() || encoding == "identity";
    const QVariant promised = reply->header(QNetworkRequest::ContentLengthHeader);
    const bool cutShort = lengthCounts && promised.isValid() && body.size() < promised.toLongLong();
    if (cutShort || (broken && (!promised.isValid() || !lengthCounts)))
        throw HttpTransportError(
            HttpTransportError::Kind::connection,
            (request.url + u" broke off its answer: "_s + reply->errorString()).toStdString());
    co_return HttpAnswer{status.toInt(), std::move(body)};
}

} // namespace corvana
