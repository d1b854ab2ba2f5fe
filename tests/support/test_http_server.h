#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>

#include <chrono>
#include <functional>

class QTcpSocket;

namespace corvana::test {

// One request as it arrived: header names are lower-cased, values kept as sent.
struct RecordedRequest {
    QByteArray method;
    QString path;  // without the query
    QString query; // after the "?", empty when there is none
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The value of the first header of that name (any case), empty when absent.
    [[nodiscard]] QByteArray header(const QByteArray& name) const;
};

// What the server answers to one request.
struct ScriptedResponse {
    int status = 200;
    QByteArray body;
    // Held back this long after the request is complete; `never` keeps the client waiting
    // until it gives up.
    std::chrono::milliseconds delay{0};
    QList<QPair<QByteArray, QByteArray>> headers = {{"Content-Type", "application/json"}};
    // When set, the head promises a body far longer than `body` and one byte of it follows at
    // this interval, forever: a server that is busy but never finishes.
    std::chrono::milliseconds dribble{0};
    // When set, the head promises more than `body` and the connection closes right after it:
    // a server that died in the middle of its answer.
    bool cutShort = false;

    static constexpr std::chrono::milliseconds never = std::chrono::hours(24);

    static ScriptedResponse json(QByteArray body, int status = 200)
    {
        ScriptedResponse response;
        response.status = status;
        response.body = std::move(body);
        return response;
    }
};

// A real HTTP/1.1 server on 127.0.0.1 and a free port, run by the test's own event loop, so
// it answers while a test awaits a client. Answers are scripted per method and path (the
// query does not take part in the match; handlers see it); requests to anything unscripted
// get 404. Each answer closes its connection.
class TestHttpServer final : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

    TestHttpServer();
    ~TestHttpServer() override;
    Q_DISABLE_COPY_MOVE(TestHttpServer)

    [[nodiscard]] quint16 port() const;
    // "http://127.0.0.1:<port>", without a trailing slash.
    [[nodiscard]] QString baseUrl() const;

    // Every later request to `method` `path` gets this answer.
    void route(const QByteArray& method, const QString& path, ScriptedResponse response);
    // Every later request to `method` `path` is answered by the handler.
    void route(const QByteArray& method, const QString& path, Handler handler);
    // Requests to `method` `path` get these answers in turn; the last one repeats.
    void routeSequence(const QByteArray& method, const QString& path,
                       QList<ScriptedResponse> responses);

    // The requests received so far, in arrival order.
    [[nodiscard]] const QList<RecordedRequest>& requests() const { return m_requests; }
    [[nodiscard]] QList<RecordedRequest> requestsTo(const QString& path) const;
    void clearRequests() { m_requests.clear(); }

    // A port on 127.0.0.1 that nothing listens on (bound and released at once).
    static quint16 closedPort();

private:
    void accept();
    void readFrom(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const RecordedRequest& request);

    QTcpServer m_server;
    QHash<QString, Handler> m_routes; // key: "METHOD path"
    QList<RecordedRequest> m_requests;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

} // namespace corvana::test
