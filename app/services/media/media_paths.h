#pragma once

#include <QString>

#include <stdexcept>

namespace corvana {

// No private media folder could be had (see mediaWorkDir).
class MediaFolderError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Makes `path` a folder that belongs to the effective user alone, or accepts it when it is one
// already: created with mode 0700 (its parent must exist), else it must be a real folder, not a
// symbolic link, owned by the user; an own folder that others may enter is tightened to 0700.
// Throws MediaFolderError saying why not.
void ensurePrivateFolder(const QString& path);

// Removes `path` and, when it is a real folder, everything in it. Symbolic links are removed as
// links and never followed, at the top as anywhere inside, so a link planted in place of a folder
// never has another folder's files deleted through it. Nesting deeper than a folder of ours ever
// has is left in place. Returns whether `path` is gone.
bool removeTree(const QString& path);

// Whether `path` is, without following a link, a folder or a regular file of the effective user
// that no one else may write: something only the user can have put there or changed.
bool isUsersOwn(const QString& path);

// The media work folder: the system temporary folder + "/corvana-media", private to the user
// (ensurePrivateFolder) and checked on every call, so a cleaned temporary folder never breaks a
// narration. When the temporary folder is missing, or that folder is not the user's alone (a
// link or a folder another user made first), the user's cache folder + "/corvana-media" serves
// instead. Throws MediaFolderError when neither can be used.
QString mediaWorkDir();

// The render folder inside it: mediaWorkDir() + "/render". Each render writes into a fresh
// folder beside it and moves that into place when it succeeds, so this is not created here.
QString mediaRenderDir();

// The studio's data folder (on Linux ~/.local/share/Corvana/Corvana Studio), the same for the
// studio and the command-line program whatever their application names.
QString studioDataDir();

} // namespace corvana
