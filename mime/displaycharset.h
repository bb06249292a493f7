// The one rule for the charset a text part is shown in: which charset its bytes are read
// in, whether they are converted, and what the HTML pane is told. DecodeBody, the viewer
// and maildump all go through it.
#pragma once

#include <string>
#include <string_view>

#include "charset/korvelchar.h"

namespace korvel {

class TMimePart;

struct TDisplayCharset {
  // The charset the transfer-decoded bytes are read in: the label as mail readers read
  // it (DecodingCharset), or, without a usable label, guessed from the bytes.
  TCharsetCode Source = csIso8859_1;
  // An HTML text that names its own charset keeps its bytes, so that the document's own
  // declaration decides, unless the part is to be shown in OutputCharset anyway.
  bool DocumentDecides = false;
  // Whether DecodeBody converts the bytes from Source to the part's OutputCharset.
  bool Converted = false;
};

// For a text part whose transfer-decoded bytes are text.
TDisplayCharset DisplayCharset(const TMimePart& part, std::string_view text);

// Readies an HTML part for a pane that reads any charset it is told: a part whose
// Content-Type names a charset is converted to UTF-8 even where the document names
// another, since the field outranks the document (as mail readers have it).
void PrepareForHtmlPane(TMimePart& part);

// The charset name an HTML pane is to read a decoded body in; empty when the document's
// own declaration is to decide.
std::string HtmlPaneCharsetName(const TMimePart& part, std::string_view decodedBody);

}  // namespace korvel
