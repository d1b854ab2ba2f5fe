#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace corvana::cli {

// While it lives, SIGINT (Ctrl-C) and SIGTERM no longer end the program: the event loop calls
// `onInterrupt` instead, so a command can stop its tools and report. A second signal ends the
// program at once, as usual. One at a time; on the UI thread.
class InterruptGuard final {
public:
    explicit InterruptGuard(std::function<void()> onInterrupt);
    ~InterruptGuard();
    Q_DISABLE_COPY_MOVE(InterruptGuard)

private:
    std::function<void()> m_onInterrupt;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace corvana::cli
