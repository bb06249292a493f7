// Whether an HTML text names its own charset, found the way browsers find it.
#pragma once

#include <string>
#include <string_view>

namespace korvel {

class TMimePart;

// The charset label an HTML text declares for itself, in lower case: a byte order mark,
// or a meta element within the first 1024 bytes, either <meta charset=...> or
// http-equiv="Content-Type" with a charset in its content, in any case and quoting,
// attributes in any order, line breaks inside the tag. Comments and other tags are
// stepped over as a browser's prescan does. Empty when the text declares nothing.
std::string HtmlDeclaredCharset(std::string_view text);

// An HTML text that names its own charset is left in it by DecodeBody.
inline bool HtmlDeclaresCharset(std::string_view text) {
  return !HtmlDeclaredCharset(text).empty();
}

// Whether the part's Content-Type field names a charset (otherwise the part's charset is
// the assumed one).
bool PartNamesCharset(const TMimePart& part);

}  // namespace korvel
