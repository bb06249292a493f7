// Saving a decoded part into a directory without ever overwriting or escaping it.
#pragma once

#include <string>
#include <string_view>

namespace korvel {

struct TSavedFile {
  std::string Name;    // the name as written in the directory (may differ from the part's)
  std::string Path;    // directory + "/" + Name
  bool Reused = false; // a file of that name already held exactly these bytes
};

// The part's bare name made harmless for a file system: empty, "." and ".." become "_",
// bytes below 0x20, 0x7F and "/" become "_".
std::string SafeFileName(std::string_view name);

// Writes bytes into dir under SafeFileName(name). An existing file with identical bytes
// is reused; otherwise the first free "name (2).ext", "name (3).ext", ... is taken.
// Files are created with O_CREAT|O_EXCL|O_NOFOLLOW; an existing symbolic link counts as
// taken. A name too long for the file system is shortened, keeping its extension.
// Throws std::system_error (with the path in its text) when the directory cannot be
// written; a file whose write fails is removed first.
TSavedFile SaveAttachment(const std::string& dir, std::string_view name, std::string_view bytes);

}  // namespace korvel
