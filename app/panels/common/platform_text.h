#pragma once

#include <QString>

namespace corvana {

// How texts name the user's machine: "your Mac" where the studio runs on macOS, "your computer"
// elsewhere.
inline QString yourMachine()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("your Mac");
#else
    return QStringLiteral("your computer");
#endif
}

} // namespace corvana
