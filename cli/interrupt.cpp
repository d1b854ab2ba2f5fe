/*
 * Turns SIGINT and SIGTERM into a callback on the event loop: the handler writes a byte to a pipe,
 * the notifier wakes on the read end, and the callback runs as ordinary code, free to do what a
 * signal handler may not. If the pipe cannot be made, no handler is installed and the signals keep
 * their usual effect.
 */
#include "interrupt.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace corvana::cli {

namespace {

// The self-pipe: the handler may only write, the event loop reads.
int pipeEnds[2] = {-1, -1};

extern "C" void onSignal(int signal)
{
    // The next one ends the program.
    std::signal(signal, SIG_DFL);
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(pipeEnds[1], &byte, 1);
}

} // namespace

InterruptGuard::InterruptGuard(std::function<void()> onInterrupt)
    : m_onInterrupt(std::move(onInterrupt))
{
    if (::pipe(pipeEnds) != 0)
        return;
    for (const int end : pipeEnds)
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
    ::fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
    m_notifier = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
        char byte = 0;
        if (::read(pipeEnds[0], &byte, 1) == 1 && m_onInterrupt)
            m_onInterrupt();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

InterruptGuard::~InterruptGuard()
{
    if (!m_notifier)
        return;
    // The default handlers come back before the pipe closes, so a late signal cannot write to a
    // closed descriptor; the notifier goes before the descriptor it watches.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    m_notifier.reset();
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

} // namespace corvana::cli
