// The file names of parts, in one place: the bare name a part sends, a name made up for
// a part that sends none, and the name made safe for a file system and for the eye.
// Names are byte strings in the user's charset.
#pragma once

#include <string>
#include <string_view>

namespace korvel {

class TMimePart;

// The last path component of a name as sent (what follows the last "\\", "/" or ":"):
// a name never chooses the folder it lands in.
std::string BareFileName(std::string_view name);

// A file name for a part that must be saved but brings no usable name of its own:
// "attachment-" + its path ("1-2" for "1.2") + an extension known for its media type.
std::string MadeUpFileName(const TMimePart& part, std::string_view path);

// The part's bare name made harmless for a file system and for the eye. The name is in
// the user's charset. Empty, "." and ".." become "_"; trailing dots and blanks go; a
// leading dot becomes "_" (no hidden files); bytes below 0x20, 0x7F and "/" become "_";
// so do C1 controls, line and paragraph separators, bidirectional controls and the other
// invisible format characters, and bytes that are not valid in a UTF-8 name.
std::string SafeFileName(std::string_view name);

}  // namespace korvel
