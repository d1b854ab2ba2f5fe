#pragma once

namespace corvana {

// Whether the media tools (`say` and ffmpeg) are usable, as the provider manager last found:
// not yet probed, a probe under way after a start action, usable or not.
enum class MediaPhase { unknown, starting, up, down };

} // namespace corvana
