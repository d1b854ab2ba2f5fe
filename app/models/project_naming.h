#pragma once

#include <QString>

#include <optional>

namespace corvana {

// The name of a new project started from `brief`: its first six words joined by single
// blanks, cut to 48 UTF-16 code units plus "…" when longer; "Untitled video" for no brief.
QString deriveProjectName(const std::optional<QString>& brief);

// The file-name form of a project name, without an extension: the name as the user wrote it,
// letters of every script kept, with only what is unsafe in a file name replaced by "-" (path
// separators, the characters other systems reserve, control characters, and "!", "$" and "`",
// which a shell expands even inside quotes). Runs of "-" become one, a "-" beside a blank goes,
// and blanks, dots and dashes are trimmed from both ends (a leading dot hides a file). At most
// 200 bytes of UTF-8, cut between characters; "Untitled video" when nothing is left.
// "Über!" gives "Über", "My Video: Part 2" gives "My Video Part 2", "AC/DC" gives "AC-DC".
QString safeFileName(const QString& name);

// A file or key name for an identifier: ASCII letters, digits, "-" and "_" kept and anything else
// replaced by "_", at most 64 of them; `whenEmpty` for an empty one. When anything was replaced
// or cut, "-" and the first `hashDigits` hexadecimal digits of the identifier's SHA-256 follow,
// so distinct identifiers never share a name.
QString identifierFileStem(const QString& id, qsizetype hashDigits,
                           const QString& whenEmpty = QString());

} // namespace corvana
