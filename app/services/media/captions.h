#pragma once

// Captions of a narration: where its sentences break, how a sentence is cut into captions of one
// or two lines, when each caption shows, and the SRT and WebVTT files that carry them. Pure
// functions; the render's timing speaks the sentences and gives them their times.

#include <QList>
#include <QString>
#include <QStringList>

namespace corvana::captions {

// About as many characters as a caption line holds and stays readable at a glance.
inline constexpr int lineCharacters = 42;

// One caption: shown from `start` to `end` seconds, one or two lines joined by "\n".
struct Cue {
    double start = 0.0;
    double end = 0.0;
    QString text;

    friend bool operator==(const Cue&, const Cue&) = default;
};

// The sentences of a narration in the order they are spoken: a sentence ends after ".", "!",
// "?" or "…" (closing quotes and brackets kept with it) that is followed by white space, and at
// every line break. White space inside a sentence is one space; nothing is empty.
QStringList sentences(const QString& narration);

// The captions a sentence is shown as: its words in lines of about `lineLength` characters (a
// line ends at a comma once it is at least half full, a single longer word keeps its own line),
// two lines to a caption.
QStringList captionTexts(const QString& sentence, int lineLength = lineCharacters);

// The cues of one sentence spoken from `start` to `end`: its captions share that time by their
// length, the first starting at `start` and the last ending at `end`.
QList<Cue> sentenceCues(const QString& sentence, double start, double end);

// The cues of a video from each scene's cues (in the scene's own time) and the scenes' starts in
// it: shifted to their place, in order, each ending no later than the next begins.
QList<Cue> videoCues(const QList<QList<Cue>>& sceneCues, const QList<double>& starts);

// The cue showing at `seconds`, or null.
const Cue* cueAt(const QList<Cue>& cues, double seconds);

// "HH:MM:SS,mmm" (SRT) or "HH:MM:SS.mmm" (WebVTT), rounded to the millisecond.
QString timestamp(double seconds, QChar separator);

// A SubRip file. SRT has no escapes, so what a reader would take as markup ("<b>", "{\an8}",
// "\N") or as a timing line ("-->") gets an invisible word joiner after its opening character
// and shows as typed; cues never hold a blank line.
QString srtText(const QList<Cue>& cues);

// A WebVTT file: "&", "<" and ">" written as entities, so no tag is read and "-->" never
// appears in a cue's text.
QString vttText(const QList<Cue>& cues);

// The caption files of a video: its path with ".srt" and ".vtt" in place of its suffix.
QStringList sidecarPaths(const QString& videoPath);

// Writes both caption files beside `videoPath`, each through a temporary file and a rename, so
// an earlier file stays whole until the new one is in place. The error, or an empty text.
QString writeSidecars(const QString& videoPath, const QList<Cue>& cues);

} // namespace corvana::captions
