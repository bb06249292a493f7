#include "mime/displaycharset.h"

#include "mime/htmlcharset.h"
#include "mime/mimepart.h"
#include "util/ascii.h"

namespace korvel {

namespace {

bool IsHtml(const TMimePart& part) { return EqualsNoCase(part.MediaSubtype, "HTML"); }

// An HTML text left in the charset it names for itself.
bool KeepsOwnCharset(const TMimePart& part, std::string_view text) {
  return IsHtml(part) && !part.TranscodeHtmlAlways && HtmlDeclaresCharset(text);
}

}  // namespace

TDisplayCharset DisplayCharset(const TMimePart& part, std::string_view text) {
  TDisplayCharset d;
  d.Source = part.DeclaredCharsetName.empty() ? DecodingCharset(part.DeclaredCharset)
                                              : DecodingCharset(part.DeclaredCharsetName, text);
  // Equal charsets convert to the same bytes; skipping saves a copy of the body.
  if (d.Source == part.OutputCharset) return d;
  d.DocumentDecides = KeepsOwnCharset(part, text);
  d.Converted = !d.DocumentDecides;
  return d;
}

void PrepareForHtmlPane(TMimePart& part) {
  if (!part.TranscodeText || !PartNamesCharset(part)) return;
  part.TranscodeHtmlAlways = true;
  part.OutputCharset = csUtf8;
}

std::string HtmlPaneCharsetName(const TMimePart& part, std::string_view decodedBody) {
  if (!part.TranscodeHtmlAlways && HtmlDeclaresCharset(decodedBody)) return {};
  return CharsetToName(part.OutputCharset);
}

}  // namespace korvel
