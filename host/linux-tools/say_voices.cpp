/*
 * Finds the English voices of the installed speech engines, picks one for a requested name and has
 * its engine turn text into a WAV file. installedVoices gathers the voices engine by engine and
 * sorts them by quality; chooseVoice relies on that order, since the first match it meets is taken
 * as the best. The chosen Voice carries its engine and the engine's own voice id, from which
 * synthesizeWav builds the command line. Nothing found is remembered between calls, so each
 * listing looks at the machine again. Failures come back as a message in an optional, which is
 * empty on success.
 */
#include "say_voices.h"

#include "tool_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <algorithm>
#include <array>

namespace corvana::tools {

using namespace Qt::StringLiterals;

QString engineName(Engine engine)
{
    switch (engine) {
    case Engine::pico:
        return u"Pico"_s;
    case Engine::flite:
        return u"Flite"_s;
    case Engine::festival:
        return u"Festival"_s;
    case Engine::mbrola:
        return u"MBROLA"_s;
    case Engine::espeak:
        return u"eSpeak NG"_s;
    }
    // The switch has no default, so a compiler that checks enum switches can point out an engine
    // without a name.
    return {};
}

namespace {

// Prefers espeak-ng. The older name is returned without a check; addEspeakVoices lists its voices
// only when one of the two programs is found.
QString espeakProgram()
{
    return findProgram(u"espeak-ng"_s).isEmpty() ? u"espeak"_s : u"espeak-ng"_s;
}

// Only the program is looked for, and both languages are then listed. Their qualities, 90 and 89,
// are the highest in use here, so a Pico voice is the default wherever pico2wave is installed.
void addPicoVoices(QList<Voice>& voices)
{
    if (findProgram(u"pico2wave"_s).isEmpty())
        return;
    voices.append({u"US English (Pico)"_s, u"en_US"_s, true, Engine::pico, u"en-US"_s, 90});
    voices.append({u"British English (Pico)"_s, u"en_GB"_s, true, Engine::pico, u"en-GB"_s, 89});
}

// Offers the voices that are both in the table below and reported by flite itself. If flite cannot
// list its voices, none are added.
void addFliteVoices(QList<Voice>& voices)
{
    if (findProgram(u"flite"_s).isEmpty())
        return;
    const ProcessOutcome outcome = runProgram({u"flite"_s, {u"-lv"_s}});
    if (!outcome.succeeded())
        return;
    // "Voices available: kal awb_time kal16 awb rms slt"
    QString text = QString::fromLocal8Bit(outcome.standardOutput);
    // In the sample line the colon is at index 16, so the text from index 17 is kept. Without a
    // colon indexOf gives -1 and the whole output is kept.
    text = text.mid(text.indexOf(u':') + 1);
    const QStringList builtIn = text.split(QRegularExpression(u"\\s+"_s), Qt::SkipEmptyParts);

    struct Known {
        const char* id;
        const char* name;
        const char* locale;
        bool female;
        // One scale for all engines: installedVoices compares these numbers with those of the
        // other add functions.
        int quality;
    };
    // The 16 kHz statistical voices first; kal (8 kHz) and awb_time (clock phrases only)
    // are left out on purpose.
    static constexpr std::array known{
        Known{"slt", "Slt (Flite)", "en_US", true, 80},
        Known{"rms", "Rms (Flite)", "en_US", false, 79},
        Known{"awb", "Awb (Flite)", "en_GB", false, 77},
        Known{"kal16", "Kal (Flite)", "en_US", false, 50},
    };
    for (const Known& voice : known) {
        const QString id = QString::fromLatin1(voice.id);
        // Whole entries are compared, so "awb_time" does not count as awb, nor "kal" as kal16.
        if (builtIn.contains(id))
            voices.append({QString::fromLatin1(voice.name), QString::fromLatin1(voice.locale),
                           voice.female, Engine::flite, id, voice.quality});
    }
}

// Derives the shown name from a Festival voice id and fills in the other three values.
// "cmu_us_slt_arctic_hts" loses its prefix and suffix to leave "slt", and becomes "Slt HTS
// (Festival)", female, en_US, quality 76. "rab_diphone" becomes "Rab (Festival)", male, en_GB,
// quality 45.
QString festivalVoiceName(QString id, bool* female, QString* locale, int* quality)
{
    // This and the locale are read from the full id, before the parts that show them are removed.
    const bool hts = id.endsWith(u"_hts"_s);
    *locale = (id.contains(u"_uk_"_s) || id.startsWith(u"rab_"_s) || id.startsWith(u"don_"_s))
                  ? u"en_GB"_s
                  : u"en_US"_s;
    static const QRegularExpression prefix(u"^(cmu|nitech)_(us|uk)_"_s);
    static const QRegularExpression suffix(u"(_arctic)?(_hts|_diphone|_clunits|_cg|_ldom)$"_s);
    id.remove(prefix);
    id.remove(suffix);
    // Compared with the bare speaker name, so this must follow the two removals. A speaker not
    // listed here counts as male.
    static const QStringList femaleSpeakers{u"slt"_s, u"clb"_s, u"eey"_s, u"ljm"_s, u"axb"_s};
    *female = femaleSpeakers.contains(id);
    *quality = hts ? 76 : 45;
    // An id such as "_cg" is all suffix and leaves an empty string, which has no first character
    // to change.
    if (!id.isEmpty())
        id[0] = id[0].toUpper();
    return id + (hts ? u" HTS"_s : QString()) + u" (Festival)"_s;
}

void addFestivalVoices(QList<Voice>& voices)
{
    if (findProgram(u"text2wave"_s).isEmpty())
        return;
    // Festival keeps its voices in <lib>/voices/<language>/<voice>; each defines voice_<voice>.
    static const QRegularExpression safeId(u"^[a-z0-9_]+$"_s);
    static const QStringList englishFolders{u"us"_s, u"english"_s, u"uk"_s, u"british"_s};
    // The order matters: when two folders lead to the same shown name, the first one found is
    // kept.
    QStringList folders;
    for (const QString& base : {u"/usr/share/festival/voices"_s, u"/usr/lib/festival/voices"_s}) {
        for (const QString& language : englishFolders)
            folders.append(base + u'/' + language);
    }
    for (const QString& folder : std::as_const(folders)) {
        // A folder that does not exist gives an empty list. Sorting by name makes the result
        // independent of the order on disk.
        const QStringList ids =
            QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& id : ids) {
            // The id later becomes part of a Scheme expression in synthesizeWav, so names with
            // blanks, quotes or parentheses are passed over.
            if (!safeId.match(id).hasMatch())
                continue;
            Voice voice;
            voice.engine = Engine::festival;
            voice.engineVoice = id;
            voice.name = festivalVoiceName(id, &voice.female, &voice.locale, &voice.quality);
            // Different ids can give one name: "cmu_us_slt_cg" and "cmu_us_slt_arctic_clunits"
            // both become "Slt (Festival)". Voices are chosen by name, so a second one could never
            // be reached.
            const bool seen = std::any_of(voices.cbegin(), voices.cend(),
                                          [&](const Voice& v) { return v.name == voice.name; });
            if (!seen)
                voices.append(voice);
        }
    }
}

// Tries three places for the database; for us1 the first is /usr/share/mbrola/us1/us1. Only a
// regular file counts, because in that layout the second path, /usr/share/mbrola/us1, is a folder.
bool mbrolaVoiceInstalled(const QString& id)
{
    for (const QString& file :
         {u"/usr/share/mbrola/%1/%1"_s.arg(id), u"/usr/share/mbrola/%1"_s.arg(id),
          u"/usr/share/mbrola/voices/%1"_s.arg(id)}) {
        if (QFileInfo(file).isFile())
            return true;
    }
    return false;
}

void addMbrolaVoices(QList<Voice>& voices)
{
    // espeak-ng ships the mbrola voice definitions; the mbrola program and its databases live
    // in Debian's contrib/non-free components, so they are used only when present.
    if (findProgram(u"mbrola"_s).isEmpty() || findProgram(u"espeak-ng"_s).isEmpty())
        return;
    const struct {
        const char* id;
        const char* name;
        const char* locale;
        bool female;
        int quality;
    } known[] = {
        {"us1", "US Female (MBROLA)", "en_US", true, 62},
        {"us2", "US Male (MBROLA)", "en_US", false, 61},
        {"us3", "US Male 2 (MBROLA)", "en_US", false, 60},
        {"en1", "British Male (MBROLA)", "en_GB", false, 59},
    };
    for (const auto& voice : known) {
        const QString id = QString::fromLatin1(voice.id);
        // The database is looked up as "us1", but the voice is stored as "mb-us1", the name given
        // to espeak-ng.
        if (mbrolaVoiceInstalled(id))
            voices.append({QString::fromLatin1(voice.name), QString::fromLatin1(voice.locale),
                           voice.female, Engine::mbrola, u"mb-"_s + id, voice.quality});
    }
}

// Either program will do, as espeakProgram picks one when speaking. Qualities 20 and 19 place
// these voices below those of the other engines.
void addEspeakVoices(QList<Voice>& voices)
{
    if (findProgram(u"espeak-ng"_s).isEmpty() && findProgram(u"espeak"_s).isEmpty())
        return;
    voices.append({u"US English (eSpeak)"_s, u"en_US"_s, false, Engine::espeak, u"en-us"_s, 20});
    voices.append(
        {u"British English (eSpeak)"_s, u"en_GB"_s, false, Engine::espeak, u"en-gb"_s, 19});
}

// The add functions produce only en_US and en_GB; another locale would be described as US English.
QString accentWords(const QString& locale)
{
    return locale == u"en_GB"_s ? u"British English"_s : u"US English"_s;
}

} // namespace

// Each call searches for the programs again and may run flite, so callers should keep the result.
QList<Voice> installedVoices()
{
    QList<Voice> voices;
    addPicoVoices(voices);
    addFliteVoices(voices);
    addFestivalVoices(voices);
    addMbrolaVoices(voices);
    addEspeakVoices(voices);
    // Being stable, the sort leaves voices of equal quality in the order they were added; the
    // Festival voices at 45 stay in folder and name order.
    std::stable_sort(voices.begin(), voices.end(),
                     [](const Voice& a, const Voice& b) { return a.quality > b.quality; });
    return voices;
}

QString listingLine(const Voice& voice)
{
    // Padding never cuts: a name longer than 28 characters pushes the other columns to the right.
    // "US English (Pico)" has 17 characters and gets 11 blanks, then one more before the locale.
    return voice.name.leftJustified(28) + u' ' + voice.locale.leftJustified(8) +
           u"# Hello, I am a "_s + accentWords(voice.locale) +
           (voice.female ? u" female"_s : u" male"_s) + u" voice from "_s +
           engineName(voice.engine) + u'.';
}

std::optional<VoiceChoice> chooseVoice(const QList<Voice>& voices, const QString& requested)
{
    // The later steps use voices.first(), which needs a list that is not empty.
    if (voices.isEmpty())
        return std::nullopt;
    const QString wanted = requested.trimmed();
    if (wanted.isEmpty())
        return VoiceChoice{voices.first(), {}};
    // Installed names are tried before the macOS names, so a listed voice can always be asked for
    // exactly.
    for (const Voice& voice : voices) {
        if (voice.name.compare(wanted, Qt::CaseInsensitive) == 0)
            return VoiceChoice{voice, {}};
    }

    // Projects made on a Mac name its voices; the default one is Samantha. Each becomes the best
    // installed voice of the same gender, and of the same accent where one exists.
    struct MacVoice {
        const char* name;
        bool female;
        const char* locale;
    };
    // The add functions supply no en_AU, en_IE, en_ZA or en_IN voices, so Karen, Moira, Tessa,
    // Rishi and Veena are matched by gender alone.
    static constexpr std::array macVoices{
        MacVoice{"Samantha", true, "en_US"}, MacVoice{"Alex", false, "en_US"},
        MacVoice{"Daniel", false, "en_GB"},  MacVoice{"Karen", true, "en_AU"},
        MacVoice{"Moira", true, "en_IE"},    MacVoice{"Tessa", true, "en_ZA"},
        MacVoice{"Fred", false, "en_US"},    MacVoice{"Victoria", true, "en_US"},
        MacVoice{"Allison", true, "en_US"},  MacVoice{"Ava", true, "en_US"},
        MacVoice{"Susan", true, "en_US"},    MacVoice{"Tom", false, "en_US"},
        MacVoice{"Evan", false, "en_US"},    MacVoice{"Nathan", false, "en_US"},
        MacVoice{"Kate", true, "en_GB"},     MacVoice{"Serena", true, "en_GB"},
        MacVoice{"Oliver", false, "en_GB"},  MacVoice{"Fiona", true, "en_GB"},
        MacVoice{"Rishi", false, "en_IN"},   MacVoice{"Veena", true, "en_IN"},
    };
    for (const MacVoice& mac : macVoices) {
        if (wanted.compare(QLatin1StringView(mac.name), Qt::CaseInsensitive) != 0)
            continue;
        const QString locale = QString::fromLatin1(mac.locale);
        const Voice* sameGender = nullptr;
        // With the four Flite voices, Daniel passes over slt as female, remembers rms as a male
        // voice and returns awb, the British male. Kate finds no British female and gets slt.
        for (const Voice& voice : voices) {
            if (voice.female != mac.female)
                continue;
            if (voice.locale == locale)
                return VoiceChoice{voice, {}};
            // Only the first voice of the gender is kept, as later ones are no better. The pointer
            // refers into the caller's list and is copied before returning.
            if (!sameGender)
                sameGender = &voice;
        }
        // A known macOS name gives no note, even when no voice of that gender exists and the best
        // voice stands in.
        return VoiceChoice{sameGender ? *sameGender : voices.first(), {}};
    }
    // Both names are filled in by one arg call, so a "%2" typed as part of the requested name is
    // left as it is.
    return VoiceChoice{voices.first(), u"no voice named \u201c%1\u201d, using \u201c%2\u201d"_s.arg(
                                           wanted, voices.first().name)};
}

namespace {

// Flite and Festival read Latin text only: typographic punctuation becomes its ASCII form,
// accents are dropped, anything else becomes a blank instead of noise.
QString foldToAscii(const QString& text)
{
    QString result;
    // Compatibility decomposition splits "é" into "e" and a combining accent, which the loop
    // drops. It also turns a ligature such as "ﬁ" into plain letters.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    result.reserve(decomposed.size());
    // Works on UTF-16 units, so a character outside the basic plane, such as an emoji, becomes two
    // blanks.
    for (const QChar c : decomposed) {
        const char16_t u = c.unicode();
        if (u < 0x80)
            result.append(c);
        else if (c.category() == QChar::Mark_NonSpacing)
            continue;
        else if (u == 0x2018 || u == 0x2019 || u == 0x2032)
            result.append(u'\'');
        else if (u == 0x201C || u == 0x201D || u == 0x00AB || u == 0x00BB)
            result.append(u'"');
        else if (u == 0x2013 || u == 0x2014)
            result.append(u", "_s);
        else if (u == 0x00A0 || c.isSpace())
            result.append(u' ');
        else
            result.append(u' ');
    }
    return result;
}

bool writeEmptyWav(const QString& path)
{
    // A valid 16 kHz mono WAV without samples: what an empty text sounds like.
    static constexpr unsigned char header[44] = {
        'R', 'I', 'F', 'F', 36, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm', 't',
        ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x80, 0x3e, 0,   0,   0,   0x7d,
        0,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write counts as a failure.
    return file.write(reinterpret_cast<const char*>(header), sizeof header) == sizeof header;
}

// Turns the outcome of a run into a message, or nothing on success. A missing output file has size
// 0, so the size test at the end catches it as well as an empty one; 44 bytes is the length of the
// header that writeEmptyWav writes.
std::optional<QString> runEngine(const QString& program, const QStringList& arguments,
                                 const QString& wavPath)
{
    const ProcessOutcome outcome = runProgram({program, arguments});
    // This and the time limit are tested before the exit code, which is -1 in both cases and would
    // hide the real reason.
    if (!outcome.started)
        return program + u" could not be started"_s;
    if (outcome.timedOut)
        return program + u" took too long"_s;
    QString detail = lastLine(outcome.standardError);
    if (outcome.exitCode != 0)
        return program + u" failed"_s + (detail.isEmpty() ? QString() : u": "_s + detail);
    // text2wave reports some errors only on its error stream and leaves an empty file.
    if (QFileInfo(wavPath).size() < 44)
        return program + u" wrote no audio"_s + (detail.isEmpty() ? QString() : u": "_s + detail);
    return std::nullopt;
}

} // namespace

std::optional<QString> synthesizeWav(const SpeechRequest& request)
{
    const Voice& voice = request.voice;
    // Blank text never reaches an engine, so the caller still gets a WAV file it can play or
    // convert.
    if (request.text.trimmed().isEmpty()) {
        if (writeEmptyWav(request.wavPath))
            return std::nullopt;
        return u"cannot write "_s + request.wavPath;
    }

    const bool asciiOnly = voice.engine == Engine::flite || voice.engine == Engine::festival;
    const QString text = asciiOnly ? foldToAscii(request.text) : request.text;

    // Pico takes the text as one argument after "--"; the others read it from a file, so the
    // text never meets an option parser or a shell.
    if (voice.engine == Engine::pico) {
        return runEngine(u"pico2wave"_s,
                         {u"-l"_s, voice.engineVoice, u"-w"_s, request.wavPath, u"--"_s, text},
                         request.wavPath);
    }

    // Stays in scope until the engine has finished and is then deleted.
    QTemporaryFile textFile(QDir::tempPath() + u"/corvana-say-XXXXXX.txt"_s);
    if (!textFile.open())
        return u"cannot write a temporary file"_s;
    // foldToAscii leaves only ASCII, so the Latin-1 form loses nothing.
    textFile.write(asciiOnly ? text.toLatin1() : text.toUtf8());
    textFile.write("\n");
    // Closing flushes the buffered text to disk before the engine opens the file.
    textFile.close();
    const QString textPath = textFile.fileName();
    // Speaking rates are words per minute as with macOS, where about 175 is normal.
    const double stretch = request.wordsPerMinute ? 175.0 / *request.wordsPerMinute : 0.0;

    switch (voice.engine) {
    case Engine::flite: {
        QStringList arguments{u"-voice"_s, voice.engineVoice};
        // The stretch lengthens the speech, so it falls as the rate rises: 350 words per minute
        // gives 175 / 350, written as 0.500. Zero means that no rate was asked for.
        if (stretch > 0.0)
            arguments << u"--setf"_s << u"duration_stretch=%1"_s.arg(stretch, 0, 'f', 3);
        arguments << u"-f"_s << textPath << u"-o"_s << request.wavPath;
        return runEngine(u"flite"_s, arguments, request.wavPath);
    }
    case Engine::festival: {
        // Only our own checked voice id and number go into the Scheme expressions.
        QStringList arguments{u"-eval"_s, u"(voice_%1)"_s.arg(voice.engineVoice)};
        if (stretch > 0.0)
            arguments << u"-eval"_s
                      << u"(Parameter.set 'Duration_Stretch %1)"_s.arg(stretch, 0, 'f', 3);
        arguments << u"-o"_s << request.wavPath << textPath;
        return runEngine(u"text2wave"_s, arguments, request.wavPath);
    }
    case Engine::mbrola:
    case Engine::espeak: {
        QStringList arguments{u"-v"_s, voice.engineVoice};
        // This engine takes words per minute directly, so the stretch is not used; 187.5 is
        // rounded to 188.
        if (request.wordsPerMinute)
            arguments << u"-s"_s << QString::number(qRound(*request.wordsPerMinute));
        arguments << u"-w"_s << request.wavPath << u"-f"_s << textPath;
        // The mbrola voices were listed only because espeak-ng was found, so they must not fall
        // back to the older program.
        return runEngine(voice.engine == Engine::mbrola ? u"espeak-ng"_s : espeakProgram(),
                         arguments, request.wavPath);
    }
    // Handled above; the case is here so that the switch names each engine.
    case Engine::pico:
        break;
    }
    return u"unknown engine"_s;
}

} // namespace corvana::tools
