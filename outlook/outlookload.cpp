/*
 * Swaps loaded lines for MIME text when the first line carries the compound file signature and the
 * conversion succeeds; otherwise the lines stay as they were.
 */
#include "outlook/outlookload.h"

#include "outlook/cfb.h"
#include "outlook/outlookmail.h"

namespace korvel::outlook {

bool ReplaceMsgLines(TLineList& lines) {
  if (lines.Count() == 0 || !TCompoundFile::HasSignature(lines[0])) return false;
  std::string_view bytes;
  std::string copy;
  if (!lines.SourceBytes(0, lines.Count(), bytes)) {
    copy = lines.Text();
    bytes = copy;
  }
  auto mime = MsgToMime(bytes);
  if (!mime) return false;
  lines.LoadFromText(std::move(*mime));
  return true;
}

}  // namespace korvel::outlook
