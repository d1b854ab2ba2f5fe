/*
 * Checks the tables that tell the user what the app can do and which providers were found. The
 * capability table is read by position, so its order is part of what is tested, while provider
 * rows are looked up by name. Findings are built by hand as plain values and passed to the
 * catalog, so no real tool, server or voice is needed. Expected texts differ between macOS and the
 * other systems where speech is concerned.
 */
#include "models/catalog.h"

#include <gtest/gtest.h>

using namespace corvana;
using namespace Qt::StringLiterals;

TEST(Catalog, CapabilitiesInOrderWithReadiness)
{
    const QList<Capability> table = capabilities();
    // Stops here on a wrong size, because the checks below index up to 4.
    ASSERT_EQ(table.size(), 5);
    EXPECT_EQ(table[0].name, u"Composition");
    EXPECT_TRUE(table[1].isReady());
#ifdef Q_OS_MACOS
    EXPECT_EQ(table[1].detail, u"macOS say · on-device");
#else
    // Linux has no `say` of its own: the text names what speaks there.
    EXPECT_EQ(table[1].detail, u"system speech · on-device");
    // A known engine name is put in brackets into the speech row; without one the row stays
    // general.
    EXPECT_EQ(capabilities(u"Flite"_s)[1].detail, u"system speech (Flite) · on-device");
#endif
    // Pictures, clips and music are the user's own files, imported into the galleries.
    for (qsizetype i : {2, 3, 4}) {
        EXPECT_TRUE(table[i].isReady()) << table[i].name.toStdString();
        EXPECT_TRUE(table[i].onDevice) << table[i].name.toStdString();
        EXPECT_EQ(table[i].detail, u"your files · on-device") << table[i].name.toStdString();
    }
    EXPECT_EQ(table[2].name, u"Image");
    EXPECT_EQ(table[3].name, u"Video");
    EXPECT_EQ(table[4].name, u"Music");
}

TEST(Catalog, TheLocalProvidersAreWhatWasFound)
{
    const auto entry = [](const QList<ProviderEntry>& table, const QString& name) {
        for (const ProviderEntry& e : table) {
            if (e.name == name)
                return e;
        }
        // Reports without stopping, since a fatal assertion cannot return from a lambda that
        // yields a value; the empty entry then fails the caller's own checks too.
        ADD_FAILURE() << "no " << name.toStdString();
        return ProviderEntry{};
    };
    using enum ProviderStatus;

    // Before the first look nothing claims to be available.
    for (const ProviderEntry& e : providerCatalog({}))
        EXPECT_EQ(e.status, unavailable) << e.name.toStdString();
    EXPECT_EQ(entry(providerCatalog({}), u"FFmpeg"_s).detail, u"checking…");

    // The three findings build on each other: a finished look that found nothing, the same with
    // everything present, and everything present except the pulled model.
    ProviderFindings nothing;
    nothing.checked = true;
    nothing.model = u"qwen2.5:latest"_s;
    nothing.modelStatus = u"server not reachable"_s;
    ProviderFindings all = nothing;
    all.modelServerOnline = true;
    all.modelPulled = true;
    all.modelStatus = u"qwen2.5:latest · ready"_s;
    // The System Voice row counts all three voices but names only Flite, the engine of the first
    // one.
    all.voices = {u"Slt (Flite)"_s, u"Rms (Flite)"_s, u"English (eSpeak NG)"_s};
    all.ffmpeg = true;
    all.composer = true;
    ProviderFindings noModel = all;
    noModel.modelPulled = false;
    noModel.modelStatus = u"model not pulled: run `ollama pull qwen2.5:latest`"_s;
    // The checking flag separates a look that has not run yet from one that ended with nothing
    // found; both have the status unavailable.
    EXPECT_TRUE(entry(providerCatalog({}), u"Ollama"_s).checking);
    EXPECT_FALSE(entry(providerCatalog(nothing), u"Ollama"_s).checking);

    const struct {
        // A reference to the findings above, which must outlive the table.
        const ProviderFindings& found;
        const char16_t* name;
        ProviderStatus status;
        const char16_t* detail;
        // Whether the row offers a set-up command; ready providers have none, and some unavailable
        // ones have none either.
        bool command;
    } cases[] = {
        {nothing, u"Remotion", unavailable, u"no composer project installed", false},
        {all, u"Remotion", available, u"composer project", false},
        {nothing, u"FFmpeg", unavailable, u"not found", true},
        {all, u"FFmpeg", available, u"system binary", false},
#ifdef Q_OS_MACOS
        {all, u"System Voice", available, u"macOS say · 3 voices", false},
#else
        {nothing, u"System Voice", unavailable, u"no speech engine found", true},
        {all, u"System Voice", available, u"Flite · 3 voices", false},
#endif
        {all, u"Piper", unavailable, u"not supported yet", false},
        {all, u"ElevenLabs", unavailable, u"ELEVENLABS_API_KEY", false},
        {all, u"Ollama", available, u"qwen2.5:latest · ready", false},
        {noModel, u"Ollama", unavailable, u"model not pulled: run `ollama pull qwen2.5:latest`",
         true},
    };
    for (const auto& c : cases) {
        const ProviderEntry e = entry(providerCatalog(c.found), QString::fromUtf16(c.name));
        EXPECT_EQ(e.status, c.status) << e.name.toStdString();
        EXPECT_EQ(e.detail, QString::fromUtf16(c.detail)) << e.name.toStdString();
        EXPECT_EQ(!e.setUpCommand.isEmpty(), c.command) << e.name.toStdString();
    }
    // The command is the bare text, without the backticks that surround it in the status message.
    EXPECT_EQ(entry(providerCatalog(noModel), u"Ollama"_s).setUpCommand,
              u"ollama pull qwen2.5:latest");
    for (const ProviderEntry& e : providerCatalog(all)) {
        if (e.kind == ProviderKind::cloud) {
            EXPECT_TRUE(e.setUpCommand.isEmpty()) << "no key setting to open";
        }
    }
    EXPECT_EQ(providerStatusLabel(ProviderStatus::configured), u"Configured");
    EXPECT_EQ(providerStatusLabel(ProviderStatus::available), u"Available");
    EXPECT_EQ(providerStatusLabel(unavailable), u"Not set up");
}

TEST(Catalog, TheSpeechEngineComesFromTheVoiceNames)
{
#ifndef Q_OS_MACOS
    // With several engines the first name in the list decides.
    EXPECT_EQ(speechEngineName({u"US English (Pico)"_s, u"Slt (Flite)"_s}), u"Pico");
    // A name without brackets is skipped, and spaces inside the brackets are trimmed.
    EXPECT_EQ(speechEngineName({u"Alex"_s, u"Slt ( Flite )"_s}), u"Flite");
    EXPECT_TRUE(speechEngineName({u"Alex"_s}).isEmpty());
    EXPECT_TRUE(speechEngineName({}).isEmpty());
#else
    // On macOS the engine is fixed, so even an empty voice list gives a name.
    EXPECT_EQ(speechEngineName({}), u"macOS say");
#endif
}
