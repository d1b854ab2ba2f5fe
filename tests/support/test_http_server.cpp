/*
 * Serves scripted HTTP answers on the loopback address from the test's own event loop. Bytes
 * collect in a buffer per connection until a whole request is there; it is then parsed, recorded
 * and matched by method and path to a handler, whose response is written before the connection
 * closes. A connection carries one request: its buffer is removed once that is complete, and data
 * arriving later is ignored. Because everything runs through signals, a test must keep its event
 * loop turning while a client waits.
 */
#include "test_http_server.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <stdexcept>

namespace corvana::test {

namespace {

// The method is upper-cased, so a route added for "get" answers GET; the path must match exactly,
// and without its query.
QString routeKey(const QByteArray& method, const QString& path)
{
    return QString::fromLatin1(method.toUpper()) + QLatin1Char(' ') + path;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Decodes a complete chunked body; false while more bytes are needed.
bool decodeChunked(const QByteArray& data, QByteArray* body)
{
    // Decoding starts over at each call, as readFrom passes the whole body received so far, so a
    // partial result must not remain.
    body->clear();
    qsizetype at = 0;
    while (true) {
        const qsizetype lineEnd = data.indexOf("\r\n", at);
        if (lineEnd < 0)
            return false;
        QByteArray sizeText = data.mid(at, lineEnd - at);
        if (const qsizetype semicolon = sizeText.indexOf(';'); semicolon >= 0)
            sizeText.truncate(semicolon);
        bool ok = false;
        // Sizes are hexadecimal, with any extension cut off. For "5;x=1\r\nhello\r\n0\r\n\r\n" the
        // size is 5, the data runs from 7 to 11 and the next size line starts at 14; its 0 ends
        // the body.
        const qsizetype size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok)
            throw std::runtime_error("bad chunk size");
        at = lineEnd + 2;
        if (size == 0)
            return data.indexOf("\r\n", at) >= 0; // end of (empty) trailer section
        // The 2 is the line break that closes a chunk; without it the chunk counts as incomplete.
        if (data.size() < at + size + 2)
            return false;
        body->append(data.mid(at, size));
        at += size + 2;
    }
}

} // namespace

QByteArray RecordedRequest::header(const QByteArray& name) const
{
    const QByteArray wanted = name.toLower();
    // Names were lower-cased when the request was parsed, so this compares without regard to case.
    // With duplicates the first one wins.
    for (const auto& [key, value] : headers) {
        if (key == wanted)
            return value;
    }
    return {};
}

TestHttpServer::TestHttpServer()
{
    // Port 0 lets the system pick a free port, so servers in parallel tests do not collide.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("TestHttpServer: cannot listen on 127.0.0.1");
    connect(&m_server, &QTcpServer::newConnection, this, &TestHttpServer::accept);
}

TestHttpServer::~TestHttpServer()
{
    m_server.close();
    // The sockets' signals reach into members that are gone by the time QObject deletes the
    // children, so cut them loose first.
    const QList<QTcpSocket*> sockets = findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly);
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        delete socket;
    }
}

quint16 TestHttpServer::port() const
{
    return m_server.serverPort();
}

QString TestHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(port());
}

void TestHttpServer::route(const QByteArray& method, const QString& path, ScriptedResponse response)
{
    route(method, path, [response](const RecordedRequest&) { return response; });
}

void TestHttpServer::route(const QByteArray& method, const QString& path, Handler handler)
{
    // A second route for the same method and path replaces the first.
    m_routes.insert(routeKey(method, path), std::move(handler));
}

void TestHttpServer::routeSequence(const QByteArray& method, const QString& path,
                                   QList<ScriptedResponse> responses)
{
    if (responses.isEmpty())
        throw std::invalid_argument("TestHttpServer: an empty answer sequence");
    route(method, path,
          [responses = std::move(responses), next = qsizetype(0)](const RecordedRequest&) mutable {
              // The counter lives in the stored handler and carries over between requests. Past
              // the end the last answer repeats: two responses are given as 0, 1, 1, 1.
              const ScriptedResponse& response = responses.at(qMin(next, responses.size() - 1));
              ++next;
              return response;
          });
}

QList<RecordedRequest> TestHttpServer::requestsTo(const QString& path) const
{
    QList<RecordedRequest> matching;
    for (const RecordedRequest& request : m_requests) {
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

quint16 TestHttpServer::closedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("TestHttpServer: cannot bind a probe port");
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

void TestHttpServer::accept()
{
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        // An entry here marks a connection whose request is still to be completed; readFrom relies
        // on that.
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void TestHttpServer::readFrom(QTcpSocket* socket)
{
    auto buffer = m_buffers.find(socket);
    if (buffer == m_buffers.end())
        return; // already answered; the client has nothing more to say
    buffer->append(socket->readAll());
    const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;

    RecordedRequest request;
    // Splitting at the line feed leaves a carriage return on the lines, which trimmed() removes.
    const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        m_buffers.erase(buffer);
        socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    request.method = requestLine[0];
    const QString target = QString::fromUtf8(requestLine[1]);
    const qsizetype question = target.indexOf(u'?');
    request.path = question < 0 ? target : target.left(question);
    request.query = question < 0 ? QString() : target.mid(question + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append(
                {line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }

    const QByteArray rest = buffer->mid(headEnd + 4);
    if (request.header("transfer-encoding").toLower().contains("chunked")) {
        // The buffer is left as it is, so the next readyRead parses the request again from its
        // first line with more data.
        if (!decodeChunked(rest, &request.body))
            return;
    } else {
        // Without the header this is 0, and the request is complete with an empty body.
        const qsizetype length = request.header("content-length").toLongLong();
        if (rest.size() < length)
            return;
        request.body = rest.left(length);
    }

    // Erased before answering, so that further data cannot trigger a second answer. The request is
    // recorded before its handler runs, and a handler looking at the recorded requests finds its
    // own among them.
    m_buffers.erase(buffer);
    m_requests.append(request);
    answer(socket, request);
}

void TestHttpServer::answer(QTcpSocket* socket, const RecordedRequest& request)
{
    ScriptedResponse response;
    if (const auto handler = m_routes.constFind(routeKey(request.method, request.path));
        handler != m_routes.constEnd()) {
        response = (*handler)(request);
    } else {
        response.status = 404;
        response.body = R"({"error":"not found"})";
    }

    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                       reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers)
        bytes += name + ": " + value + "\r\n";
    // Sends a body that does not finish in practice: a huge length is promised, then one byte
    // follows per tick, cycling through the body, so "ab" goes out as a, b, a, b. This branch
    // returns early, so delay and cutShort have no effect with it.
    if (response.dribble.count() > 0) {
        bytes += "Content-Length: 1000000000\r\nConnection: close\r\n\r\n";
        socket->write(bytes);
        auto* tick = new QTimer(socket); // ends with the connection
        QObject::connect(tick, &QTimer::timeout, socket,
                         [socket, body = response.body, at = qsizetype(0)]() mutable {
                             socket->write(body.isEmpty() ? QByteArray(" ")
                                                          : body.mid(at++ % body.size(), 1));
                         });
        tick->start(response.dribble);
        return;
    }
    // A body of 10 bytes cut short promises 21, so the client sees the connection close too early.
    // The added 1 makes this work for an empty body too.
    const qsizetype promised =
        response.cutShort ? 2 * response.body.size() + 1 : response.body.size();
    bytes += "Content-Length: " + QByteArray::number(promised) + "\r\n";
    bytes += "Connection: close\r\n\r\n";
    bytes += response.body;

    // The bytes are captured by value because a delayed send runs after this method has returned.
    // disconnectFromHost lets pending data go out before it closes.
    const auto send = [socket, bytes] {
        socket->write(bytes);
        socket->disconnectFromHost();
    };
    if (response.delay.count() <= 0)
        send();
    else // tied to the socket: a client that gives up first cancels the answer
        QTimer::singleShot(response.delay, socket, send);
}

} // namespace corvana::test
