#pragma once

#include <QList>
#include <QString>

#include <optional>

// The speech engines `say` can drive and the English voices they bring, best first.
namespace corvana::tools {

enum class Engine { pico, flite, festival, mbrola, espeak };

struct Voice {
    QString name;   // the name shown by `say -v ?` and accepted by -v
    QString locale; // en_US, en_GB
    bool female = false;
    Engine engine = Engine::espeak;
    QString engineVoice; // what the engine calls it (flite -voice, espeak-ng -v, ...)
    int quality = 0;     // higher is better; orders the listing
};

[[nodiscard]] QString engineName(Engine engine);

// The voices of the engines installed on this machine, best first.
[[nodiscard]] QList<Voice> installedVoices();

// One line of the `say -v ?` listing: name, blanks, locale, blank, "# " and a sample sentence.
[[nodiscard]] QString listingLine(const Voice& voice);

struct VoiceChoice {
    Voice voice;
    QString note; // set when the requested name was not found as such
};

// The voice for a -v argument: a listed name (any case); a familiar macOS name (Samantha,
// Alex, Daniel...) becomes the best installed voice of the same gender and accent; any other
// name falls back to the best voice. Empty when no engine is installed.
[[nodiscard]] std::optional<VoiceChoice> chooseVoice(const QList<Voice>& voices,
                                                     const QString& requested);

struct SpeechRequest {
    Voice voice;
    QString text;
    QString wavPath; // where the engine writes its WAV
    std::optional<double> wordsPerMinute;
};

// Runs the voice's engine; returns the reason on failure, nothing on success.
[[nodiscard]] std::optional<QString> synthesizeWav(const SpeechRequest& request);

} // namespace corvana::tools
