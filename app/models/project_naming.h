#pragma once

#include <QString>

#include <optional>

namespace corvana {

// The name of a new project started from `brief`: its first six words joined by single
// blanks, cut to 48 UTF-16 code units plus "…" when longer; "Untitled video" for no brief.
QString deriveProjectName(const std::optional<QString>& brief);

} // namespace corvana
