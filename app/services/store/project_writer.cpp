/*
 * Passes projects from the calling thread to a worker thread through one mutex-guarded queue, and
 * brings each outcome back as a signal. The worker saves through a store handle of its own,
 * records the outcome and posts a call to deliver(), which emits it. Without an opener there is no
 * queue, and write() saves and emits before it returns.
 */
#include "services/store/project_writer.h"

#include "services/store/project_store.h"

#include <QList>
#include <QMetaObject>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace corvana {

struct ProjectWriter::Queue {
    std::mutex mutex;
    std::condition_variable work; // something to write, or the end
    std::condition_variable idle; // nothing waiting and nothing being written
    QList<StudioProject> waiting;
    bool writing = false;
    bool ending = false;
    QList<std::pair<QString, std::optional<QString>>> outcomes; // not yet reported
    std::thread thread;
};

ProjectWriter::ProjectWriter(ProjectStore& store, QObject* parent)
    : QObject(parent)
    , m_store(store)
{
    ProjectStore::Opener opener = store.opener();
    if (!opener)
        return;
    m_queue = std::make_shared<Queue>();
    m_queue->thread = std::thread([this, queue = m_queue, opener = std::move(opener)] {
        // Made here: the store's handle belongs to this thread.
        std::unique_ptr<ProjectStore> own = opener();
        std::unique_lock lock(queue->mutex);
        for (;;) {
            queue->work.wait(lock, [&] { return queue->ending || !queue->waiting.isEmpty(); });
            if (queue->waiting.isEmpty())
                break; // ending, and everything is written
            const StudioProject project = queue->waiting.takeFirst();
            // Set under the same lock as the take, so flush() cannot find the queue empty while
            // this project is still unsaved.
            queue->writing = true;
            lock.unlock();
            std::optional<QString> failure = own->save(project);
            lock.lock();
            queue->writing = false;
            queue->outcomes.append({project.id, std::move(failure)});
            // Queued, so deliver() runs on the object's own thread; if flush() has already taken
            // the outcomes, it finds none and emits nothing.
            QMetaObject::invokeMethod(
                this, [this] { deliver(); }, Qt::QueuedConnection);
            queue->idle.notify_all();
        }
    });
}

ProjectWriter::~ProjectWriter()
{
    if (!m_queue)
        return;
    {
        const std::lock_guard lock(m_queue->mutex);
        m_queue->ending = true;
    }
    m_queue->work.notify_all();
    // The worker needs the mutex to finish, so it is released before this wait.
    m_queue->thread.join();
}

void ProjectWriter::write(StudioProject project)
{
    if (!m_queue) {
        std::optional<QString> failure = m_store.save(project);
        Q_EMIT written(project.id, failure);
        return;
    }
    {
        const std::lock_guard lock(m_queue->mutex);
        // An older version still waiting would only be overwritten by this one.
        m_queue->waiting.removeIf([&](const StudioProject& p) { return p.id == project.id; });
        // The newer version goes to the back: A1, B1 followed by A2 leaves B1, A2.
        m_queue->waiting.append(std::move(project));
    }
    m_queue->work.notify_one();
}

void ProjectWriter::flush()
{
    if (!m_queue)
        return;
    {
        std::unique_lock lock(m_queue->mutex);
        m_queue->idle.wait(lock, [&] { return m_queue->waiting.isEmpty() && !m_queue->writing; });
    }
    deliver();
}

void ProjectWriter::deliver()
{
    QList<std::pair<QString, std::optional<QString>>> outcomes;
    {
        const std::lock_guard lock(m_queue->mutex);
        // Taken under the lock but emitted after it, so a slot may call write() without
        // deadlocking, and no outcome is emitted twice.
        outcomes.swap(m_queue->outcomes);
    }
    for (const auto& [id, failure] : std::as_const(outcomes))
        Q_EMIT written(id, failure);
}

} // namespace corvana
