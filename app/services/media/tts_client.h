#pragma once

#include "services/media/command_runner.h"
#include "services/service_exception.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

namespace corvana {

CORVANA_SERVICE_EXCEPTION(TtsException);

// One synthesis: the AIFF file, the voice used, its size and length (0 when unknown).
struct TtsClip {
    QString path;
    QString voice;
    qint64 bytes = 0;
    double seconds = 0.0;
};

// Narration through the system speech tools: `say` speaks, `afinfo` measures, `afplay` plays.
class TtsClient final {
public:
    explicit TtsClient(const SystemCommandRunner& runner)
        : m_runner(runner)
    {
    }
    Q_DISABLE_COPY_MOVE(TtsClient)

    // Writes narration_<n>.aiff in the media work directory; the number is taken before `say`
    // runs, so overlapping or failed syntheses never share a file. Throws TtsException when
    // `say` exits non-zero, ProcessError when it cannot run.
    QCoro::Task<TtsClip> synthesize(QString text, QString voice);

    // The installed English voices, preferred ones first; empty when the listing fails.
    QCoro::Task<QStringList> voices() const;

    // Starts playback detached and returns at once.
    void play(const QString& path) const;

    // Whether `say` is installed. Never fails.
    QCoro::Task<bool> health() const;

    // The length `afinfo` reports, 0 when it cannot tell. Never fails.
    static QCoro::Task<double> durationSeconds(const SystemCommandRunner& runner, QString path);

    // The voice names of a `say -v ?` listing, in preference order.
    [[nodiscard]] static QStringList parseVoiceListing(const QString& listing);
    // The seconds of an `afinfo` report, 0 when it holds none.
    [[nodiscard]] static double parseDuration(const QString& report);

private:
    const SystemCommandRunner& m_runner;
    int m_counter = 0;
};

} // namespace corvana
