#pragma once

#include <QString>

#include <optional>

namespace corvana {

// The name of a new project started from `brief`: its first six words joined by single
// blanks, cut to 48 UTF-16 code units plus "…" when longer; "Untitled video" for no brief.
QString deriveProjectName(const std::optional<QString>& brief);

// The file-name form of a project name: lower case, every run of characters other than a-z and
// 0-9 replaced by one "-" ("My Video: Part 2" gives "my-video-part-2").
QString safeFileName(const QString& name);

} // namespace corvana
