#include "mime/filenames.h"

#include <array>

#include "charset/korvelchar.h"
#include "mime/mimepart.h"
#include "util/ascii.h"

namespace korvel {

namespace {

// Characters that show nothing, or move or break the text around them: a name holding
// one can look like another name ("invoice\u202Efdp.exe" shows as "invoiceexe.pdf").
bool IsInvisible(char32_t c) {
  if (c < 0xA0) return c < 0x20 || (c >= 0x7F && c <= 0x9F);  // C0, DEL, C1
  switch (c) {
    case 0x00AD: case 0x061C: case 0x06DD: case 0x070F: case 0x08E2: case 0x180E:
    case 0xFEFF: case 0x110BD: case 0x110CD: case 0xE0001:
      return true;
    default: break;
  }
  return (c >= 0x0600 && c <= 0x0605) || (c >= 0x0890 && c <= 0x0891) ||
         (c >= 0x200B && c <= 0x200F) ||  // zero widths, LRM, RLM
         (c >= 0x2028 && c <= 0x202E) ||  // line and paragraph separators, embeddings
         (c >= 0x2060 && c <= 0x206F) ||  // word joiner, isolates, deprecated formats
         (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0x13430 && c <= 0x1343F) ||
         (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
         (c >= 0xE0020 && c <= 0xE007F);
}

// A UTF-8 name with every invisible character and every invalid byte replaced by "_".
std::string ReplaceInvisibleUtf8(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    char32_t c;
    std::size_t bad;
    const std::size_t len = Utf8SequenceAt(name, i, c, bad);
    if (len == 0) {
      out += '_';
      ++i;
      continue;
    }
    if (IsInvisible(c) || c == '/')
      out += '_';
    else
      out.append(name.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace

std::string BareFileName(std::string_view name) {
  const std::size_t cut = name.find_last_of("\\/:");
  if (cut == std::string_view::npos) return std::string(name);
  return std::string(name.substr(cut + 1));
}

std::string MadeUpFileName(const TMimePart& part, std::string_view path) {
  struct Known {
    std::string_view type, extension;
  };
  static constexpr std::array<Known, 40> kKnown{{
      {"text/plain", "txt"},
      {"text/html", "html"},
      {"text/calendar", "ics"},
      {"text/csv", "csv"},
      {"text/xml", "xml"},
      {"text/rtf", "rtf"},
      {"text/vcard", "vcf"},
      {"text/x-vcard", "vcf"},
      {"text/directory", "vcf"},
      {"text/x-vcalendar", "vcs"},
      {"text/enriched", "txt"},
      {"message/rfc822", "eml"},
      {"message/global", "eml"},
      {"application/pdf", "pdf"},
      {"application/zip", "zip"},
      {"application/gzip", "gz"},
      {"application/x-gzip", "gz"},
      {"application/json", "json"},
      {"application/xml", "xml"},
      {"application/rtf", "rtf"},
      {"application/msword", "doc"},
      {"application/vnd.ms-excel", "xls"},
      {"application/vnd.ms-powerpoint", "ppt"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
      {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
      {"application/vnd.oasis.opendocument.text", "odt"},
      {"application/octet-stream", "bin"},
      {"application/pgp-signature", "asc"},
      {"application/pkcs7-signature", "p7s"},
      {"application/x-pkcs7-signature", "p7s"},
      {"image/png", "png"},
      {"image/jpeg", "jpg"},
      {"image/gif", "gif"},
      {"image/bmp", "bmp"},
      {"image/webp", "webp"},
      {"image/svg+xml", "svg"},
      {"image/tiff", "tif"},
      {"audio/mpeg", "mp3"},
      {"video/mp4", "mp4"},
  }};
  std::string name = "attachment";
  if (!path.empty()) {
    name += '-';
    for (char c : path) name += c == '.' ? '-' : c;
  }
  const std::string type = LowerAscii(part.MediaType) + "/" + LowerAscii(part.MediaSubtype);
  for (const Known& k : kKnown) {
    if (k.type == type) {
      name += '.';
      name += k.extension;
      break;
    }
  }
  return name;
}

std::string SafeFileName(std::string_view name) {
  // Trailing dots and blanks are dropped, as file managers and shells hide them.
  while (!name.empty() && (static_cast<unsigned char>(name.back()) <= 0x20 || name.back() == '.'))
    name.remove_suffix(1);
  if (name.empty()) return "_";
  std::string safe;
  const TCharsetCode cs = SystemCharset();
  bool ascii = true;
  for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii || cs == csUtf8) {
    safe = ReplaceInvisibleUtf8(name);
  } else {
    // Judged as characters, written back in the user's charset.
    safe = ConvertCharset(ReplaceInvisibleUtf8(ConvertCharset(name, cs, csUtf8)), csUtf8, cs);
  }
  // A leading dot would hide the file (and ".bashrc" and the like are run by shells).
  if (safe.front() == '.') safe.front() = '_';
  return safe;
}

}  // namespace korvel
