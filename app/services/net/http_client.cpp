#include "services/net/http_client.h"

#include "services/net/http_transport_error.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <coroutine>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

QString limitText(std::chrono::milliseconds limit)
{
    if (limit.count() % 1000 == 0)
        return QString::number(limit.count() / 1000) + u" s"_s;
    return QString::number(limit.count()) + u" ms"_s;
}

// Waits until the reply has finished, the deadline has passed (aborting it) or the reply is
// gone, whichever comes first. Qt's transfer timeout only measures silence, so a server that
// dribbles bytes would otherwise hold the request forever.
//
// The coroutine resumes on a later turn of the event loop, never inside the reply's signals or
// its destructor: what runs after the await may end the client's owner, and with it the access
// manager and the reply, while abort() or the finished signal is still using the reply.
class ReplyEnd {
public:
    ReplyEnd(QNetworkReply* reply, std::chrono::milliseconds limit)
        : m_reply(reply)
        , m_limit(limit)
    {
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiter)
    {
        // Shared with the connections, which outlive this awaiter when the reply does.
        const auto state = m_state;
        const auto resumeLater = [state, waiter] {
            if (state->resumed)
                return;
            state->resumed = true;
            QTimer::singleShot(0, [waiter] { waiter.resume(); });
        };
        auto* deadline = new QTimer(m_reply); // never outlives the reply it guards
        deadline->setSingleShot(true);
        deadline->setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 5% early
        QObject::connect(m_reply, &QObject::destroyed, resumeLater);
        if (m_reply->isFinished()) {
            resumeLater();
            return;
        }
        QObject::connect(m_reply, &QNetworkReply::finished, deadline, [deadline, resumeLater] {
            deadline->stop();
            resumeLater();
        });
        QObject::connect(deadline, &QTimer::timeout, m_reply, [state, reply = m_reply] {
            state->timedOut = true;
            reply->abort(); // emits finished, which schedules the resumption
        });
        deadline->start(m_limit);
    }

    bool await_resume() const noexcept { return m_state->timedOut; }

private:
    struct State {
        bool resumed = false;
        bool timedOut = false;
    };
    QNetworkReply* m_reply;
    std::chrono::milliseconds m_limit;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The network layer failed: the connection could not be made, broke, or a proxy failed.
// Errors that only mirror the HTTP status (a 404, a 401) are no failure of the exchange.
bool brokenConnection(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ConnectionRefusedError &&
            error <= QNetworkReply::UnknownNetworkError) ||
           (error >= QNetworkReply::ProxyConnectionRefusedError &&
            error <= QNetworkReply::UnknownProxyError);
}

} // namespace

HttpClient::HttpClient()
    : m_owned(std::make_unique<QNetworkAccessManager>())
    , m_network(m_owned.get())
{
}

HttpClient::HttpClient(QNetworkAccessManager& network)
    : m_network(&network)
{
}

HttpClient::~HttpClient() = default;

QCoro::Task<HttpAnswer> HttpClient::send(HttpRequest request) const
{
    QNetworkRequest outgoing{QUrl(request.url)};
    outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                          request.followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                  : QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : request.headers)
        outgoing.setRawHeader(name, value);

    // The reply is a child of the access manager: a QPointer notices if the manager takes it
    // down first. Nothing after the await touches this client, which may be gone by then.
    QPointer<QNetworkReply> reply;
    if (request.method == "GET" && !request.body)
        reply = m_network->get(outgoing);
    else
        // A POST without a body still goes out with an (empty) one, so that it says
        // "Content-Length: 0": without it a server may wait for a body until the connection
        // closes, as cpp-httplib does.
        reply = m_network->sendCustomRequest(outgoing, request.method,
                                             request.body.value_or(QByteArray()));

    // Named: g++ 12 may destroy a temporary awaiter inside a co_await expression twice.
    ReplyEnd end(reply.data(), request.limit);
    const bool timedOut = co_await end;
    if (!reply)
        throw HttpTransportError(HttpTransportError::Kind::connection,
                                 (request.url + u" was abandoned"_s).toStdString());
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
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    const bool lengthCounts = encoding.isEmpty() || encoding == "identity";
    const QVariant promised = reply->header(QNetworkRequest::ContentLengthHeader);
    const bool cutShort = lengthCounts && promised.isValid() && body.size() < promised.toLongLong();
    if (cutShort || (brokenConnection(reply->error()) && (!promised.isValid() || !lengthCounts)))
        throw HttpTransportError(
            HttpTransportError::Kind::connection,
            (request.url + u" broke off its answer: "_s + reply->errorString()).toStdString());
    co_return HttpAnswer{status.toInt(), std::move(body)};
}

} // namespace corvana
