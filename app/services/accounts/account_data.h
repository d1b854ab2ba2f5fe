#pragma once

#include <QString>

#include <optional>

namespace corvana {

class PreferencesStore;

// What this machine keeps for one account: its project list in the preferences (ProjectStore
// with the account as owner) and its kept renders in a folder of its own.
namespace account_data {

// The account id as a key part and a folder name: letters, digits, "-" and "_" kept, anything
// else replaced, plus a hash of the id when something was replaced, so two ids never share one.
[[nodiscard]] QString safeName(const QString& accountId);

// studioDataDir()/accounts/<safe name>/renders.
[[nodiscard]] QString rendersDirectory(const QString& accountId);

// Removes the account's projects and its folder, and the kept renders of its projects in the
// shared renders folder of the time before accounts had their own (nothing outside the studio's
// data folder: an exported copy is the user's). Nothing when all of it went, else what stayed.
std::optional<QString> remove(PreferencesStore& preferences, const QString& accountId);

} // namespace account_data
} // namespace corvana
