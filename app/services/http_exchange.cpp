#include "services/http_exchange.h"

#include "services/http_transport_error.h"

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
    if (request.body)
        reply = network.sendCustomRequest(outgoing, request.method, *request.body);
    else if (request.method == "GET")
        reply = network.get(outgoing);
    else
        reply = network.sendCustomRequest(outgoing, request.method);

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
    co_return HttpAnswer{status.toInt(), reply->readAll()};
}

} // namespace corvana
