/*
 * Prints the name of each voice TtsClient reports, one per line, and rejects any argument first;
 * an empty list still returns ok.
 */
#include "cli.h"

#include "services/media/tts_client.h"

namespace corvana::cli {

QCoro::Task<int> voicesCommand(QStringList arguments)
{
    if (!arguments.isEmpty())
        throw UsageError("takes no arguments");
    const SystemCommandRunner runner;
    TtsClient tts(runner);
    const QStringList voices = co_await tts.voices();
    for (const QString& voice : voices)
        out() << voice << '\n';
    co_return ok;
}

} // namespace corvana::cli
