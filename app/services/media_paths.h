#pragma once

#include <QString>

namespace corvana {

// The media work directory: the system temporary folder + "/corvana-media", created (with
// any missing parents) on every call so a cleaned temporary folder never breaks a narration.
QString mediaWorkDir();

// The render directory inside it: mediaWorkDir() + "/render", created likewise.
QString mediaRenderDir();

} // namespace corvana
