#pragma once

#include "models/studio_models.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace corvana {

class ProjectStore;

// Writes projects to a project store on a thread of its own, so the disk never holds up the
// window. Of the projects handed in while a write runs only the newest of each id is written.
// When the store's preferences can only be used from one thread (an in-memory store), each
// write runs at once on the caller's thread instead.
class ProjectWriter final : public QObject {
    Q_OBJECT

public:
    explicit ProjectWriter(ProjectStore& store, QObject* parent = nullptr);
    // Writes what is still waiting, then ends the thread.
    ~ProjectWriter() override;
    Q_DISABLE_COPY_MOVE(ProjectWriter)

    void write(StudioProject project);
    // Returns once every project handed in so far is in the store (or failed), after written()
    // went out for each.
    void flush();

Q_SIGNALS:
    // A write ended: nothing when the project was stored, otherwise why not. Emitted on the
    // writer's owning thread, in the order of the writes.
    void written(const QString& projectId, const std::optional<QString>& failure);

private:
    struct Queue;
    void deliver();

    ProjectStore& m_store;
    std::shared_ptr<Queue> m_queue; // null: writes run on the caller's thread
};

} // namespace corvana
