// cpp-httplib's server with its connections held by one event loop instead of by the request
// threads. httplib gives each connection a thread for as long as it is open, so eight clients
// sending a byte a second, or a few thousand idle sockets, would take every thread. Here one
// thread (epoll) receives each request whole, within a time and size limit, and only then hands
// it to a request thread, which routes it through httplib as before and gives the connection
// back for the next request.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace corvana::accounts {

struct ConnectionLimits {
    int workers = 8;                              // request threads
    int perAddress = 32;                          // open connections per client address
    int total = 10000;                            // open connections in all
    std::chrono::milliseconds headTime{5000};     // from connecting (or the last answer)
    std::chrono::milliseconds requestTime{15000}; // head and body
    std::chrono::milliseconds writeTime{15000};   // to send an answer
    std::size_t headerBytes = 32 * 1024;          // request line and headers
    int headerCount = 100;
    std::size_t bodyBytes = 64 * 1024; // however the body is framed
    int requestsPerConnection = 100;
};

class GuardedServer final : public httplib::Server {
public:
    explicit GuardedServer(ConnectionLimits limits);
    ~GuardedServer() override;
    GuardedServer(const GuardedServer&) = delete;
    GuardedServer& operator=(const GuardedServer&) = delete;

    // httplib listens with a queue of 5 connections; a crowd of clients (or an attacker's
    // crowd of sockets) would have its connection attempts dropped and retried a second later.
    // Call after binding.
    void widenListenQueue();

    struct Connection;

private:
    // Called by httplib's accept loop for each new connection (through a task queue that runs it
    // at once): the event loop takes the socket over.
    bool process_and_close_socket(socket_t sock) override;

    void loop();
    void work();
    void stopAll();

    void admit(int fd);
    void onReadable(Connection& connection);
    // Looks at what has arrived: hands a whole request to the request threads, answers a
    // request over a limit, or keeps waiting.
    void examine(Connection& connection);
    void reject(Connection& connection, int status, const char* reason, const char* message);
    void watch(Connection& connection);
    void close(Connection& connection);
    void sweep();
    void serve(Connection& connection);

    ConnectionLimits m_limits;
    int m_epoll = -1;
    int m_wakeFd = -1;

    // Owned by the event loop's thread.
    std::unordered_map<int, std::unique_ptr<Connection>> m_connections;
    std::unordered_map<std::string, int> m_perAddress;

    std::mutex m_mutex; // guards what follows
    std::condition_variable m_workReady;
    std::deque<int> m_incoming;         // accepted, not yet seen by the loop
    std::deque<Connection*> m_queued;   // whole requests for the request threads
    std::deque<Connection*> m_returned; // answered, back to the loop
    bool m_stopping = false;

    std::thread m_loop;
    std::vector<std::thread> m_workers;
};

} // namespace corvana::accounts
