#pragma once

#include "models/palette.h"

#include <QString>

#include <optional>

namespace corvana::side_panel {

inline constexpr int width = 300;
inline constexpr int headerHeight = 40;
inline constexpr int followMilliseconds = 200;
inline constexpr int bubbleMaxWidth = 240;
inline constexpr int agentView = 4;

struct Header {
    QString title; // shown in upper case
    Argb dot;
};
// The header for a rail index: "Images", "Clips", "Voice", "Music" in cyan, "Agent" in violet.
Header header(int railIndex);

// The asset section a rail index shows ("Images", "Clips", "Voice", "Music").
QString section(int railIndex);

struct Note {
    char16_t icon;
    QString title;
    QString body;
};
// What the Voice section says: narration is made per scene in the inspector.
Note voiceNote();

struct StatusLine {
    Argb color;
    QString text;
};
// "connecting…" before an answer, the model while online, "agent offline" otherwise.
StatusLine statusLine(std::optional<bool> online, const QString& model);

// Whether the composer sends `text`: not while disabled, never a blank line.
bool shouldSend(const QString& text, bool enabled);

} // namespace corvana::side_panel
