// TNEF (application/ms-tnef, "winmail.dat"): the stream Outlook and Exchange pack a
// message's attachments and formatted body into. The reader is lenient: a checksum that
// does not match, a length past the end or an attribute it does not know becomes a
// warning, and everything read before it is kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mapi/mapi.h"

namespace korvel::tnef {

struct TTnefWarning {
  std::string Code;  // a short stable word: "tnef-checksum", "tnef-truncated", ...
  std::string Text;
  std::size_t Offset = 0;  // into the stream
};

struct TTnefMessage;

struct TTnefAttachment {
  std::string LongName;   // UTF-8, from PidTagAttachLongFilename
  std::string ShortName;  // UTF-8, from the attachment title or PidTagAttachFilename
  std::string MimeType;   // PidTagAttachMimeTag, lower case, "" when absent
  std::string ContentId;
  std::uint32_t Method = mapi::amByValue;
  std::string Data;  // the file's bytes; for an OLE object, the object's storage
  std::shared_ptr<TTnefMessage> Embedded;  // an attached message, read from its own stream
  mapi::TPropertySet Props;

  // The long name, else the short one, else "".
  const std::string& Name() const { return LongName.empty() ? ShortName : LongName; }
};

struct TTnefMessage {
  std::uint16_t Key = 0;
  std::string MessageClass;  // "IPM.Microsoft Mail.Note", "IPM.Schedule.Meeting.Request", ...
  std::string Subject;       // UTF-8
  std::int64_t Sent = 0;     // Unix seconds, 0 when absent
  int OemCodePage = 0;
  mapi::TPropertySet Props;  // the message's own properties
  std::string LegacyBody;    // the attBody attribute: 8-bit plain text
  std::vector<TTnefAttachment> Attachments;
  std::vector<TTnefWarning> Warnings;
  bool Valid = false;  // the stream started with the TNEF signature
};

// Whether the bytes start like a TNEF stream.
bool LooksLikeTnef(std::string_view bytes);

// Reads a stream. Never throws for bad input; embedded messages nest at most
// kMaxEmbeddingDepth deep.
inline constexpr int kMaxEmbeddingDepth = 8;
TTnefMessage ReadTnef(std::string_view bytes, int depth = 0);

// The message body as the viewer shows it: HTML or plain text where the stream carries
// them, else the compressed RTF decompressed and, when it encapsulates HTML, that HTML;
// else the RTF itself, with its text to read alongside.
struct TTnefBody {
  enum class TKind { None, Plain, Html, Rtf } Kind = TKind::None;
  std::string Bytes;
  std::string Charset;  // a charset name for Plain and Html ("utf-8", "windows-1252")
  // For Rtf: the text of the RTF, in TextCharset, for the plain pane.
  std::string Text;
  std::string TextCharset;
  std::vector<std::string> Warnings;
};
TTnefBody ChooseBody(const TTnefMessage& message);

// The decompressed RTF body, when the stream has one ("" otherwise).
std::string RtfBody(const TTnefMessage& message, std::vector<std::string>* warnings = nullptr);

}  // namespace korvel::tnef
