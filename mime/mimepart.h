// One MIME entity: its lines, decoded MIME header fields, sub-part tree and decoded body.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "charset/korvelchar.h"
#include "mime/diagnostics.h"
#include "util/bytestream.h"
#include "util/linelist.h"

namespace korvel {

enum TPrimaryKind : std::uint8_t { pkText, pkMultipart, pkMessage, pkOther };
enum TTransferKind : std::uint8_t {
  tk7Bit, tk8Bit, tkQuotedPrintable, tkBase64, tkUu, tkXx
};

struct TUnwrapState;
struct TParserOptions;

// The MIME fields a part reads from its header; the other fields of a message's header
// are its header record's.
enum class TContentField : std::uint8_t { None, Type, TransferEncoding, Description, Disposition, Id };
// Which of them an unfolded header line is ("Content-Type:" and so on, in any case).
TContentField ContentFieldOf(std::string_view line);

class TMimePart {
 public:
  TMimePart();
  ~TMimePart();  // tears the subtree down without recursion
  TMimePart(const TMimePart&) = delete;
  TMimePart& operator=(const TMimePart&) = delete;

  std::string MediaType;
  TPrimaryKind PrimaryKind = pkText;
  std::string MediaSubtype;
  std::string TransferEncoding;
  TTransferKind TransferKind = tk7Bit;
  std::string AssumedCharset;
  std::string DeclaredCharsetName;
  TCharsetCode DeclaredCharset = csIso8859_1;
  TCharsetCode OutputCharset;
  std::string PartDescription;
  std::string DispositionType;
  std::string PartId;
  std::string BoundaryValue;
  std::string PartFileName;
  TLineList PartLines;
  TLineList BodyLines;
  TLineList HeaderLines;
  TLineList PreambleLines;
  TLineList EpilogueLines;
  TByteStream DecodedBody;
  std::vector<std::unique_ptr<TMimePart>> SubPartList;
  std::int32_t NestingLevel = 0;
  std::int32_t NestingLimit = -1;
  // The header named a file, even if nothing usable was left of the name.
  bool FileNameGiven = false;
  bool ContainsUuBegin = false;
  bool TranscodeText = true;
  bool TranscodeHtmlAlways = false;
  // The options the tree was parsed with (mime/mimeparser.h), handed to each sub-part;
  // null for the defaults. Kept by Reset.
  std::shared_ptr<const TParserOptions> ParsedWith;
  // Where this part and its sub-parts note what they tolerated; none when null.
  TDiagnostics* Diagnostics = nullptr;
  // Set by a multipart/digest parent: without a Content-Type the part is message/rfc822.
  // Kept by Reset, like the nesting fields.
  bool InDigest = false;
  // What unwrapping (mime/unwrapping.h) made of this part; null until then.
  std::unique_ptr<TUnwrapState> Unwrapped;
  // Set by the parent: a delimiter line follows the part's lines, and the line break
  // before it is the delimiter's, not the body's. Kept by Reset.
  bool EndsBeforeDelimiter = false;

  void Reset();
  int SubPartCount() const;
  TMimePart* SubPart(int index) const;  // nullptr outside 0..SubPartCount()-1
  void FreeSubParts();
  TMimePart* NewSubPart();
  bool MayNest() const;

  void ParsePartHeader();
  void ClassifyMediaType(std::string_view value);
  void ClassifyTransferEncoding(std::string_view value);
  void AssignCharset(std::string_view name);

  // Decomposes the part and its whole subtree from PartLines (no recursion on the stack).
  void SplitIntoParts();
  static bool IsUuBeginLine(std::string_view line);

  // Transfer-decodes BodyLines into DecodedBody; text is converted to OutputCharset when
  // TranscodeText is set. Otherwise a 7bit/8bit/binary body comes back as the exact bytes
  // it was sent with, line ends included; a message part gives the whole encapsulated
  // message.
  void DecodeBody();
  // Whether DecodeBodyInPieces decodes the body a piece at a time: Base64 that is not
  // text, of half a megabyte or more. Other bodies are decoded whole and handed over in
  // one piece.
  bool BodyComesInPieces() const;
  // DecodeBody for a taker that need not hold the whole body: its bytes go to piece in
  // order, with the same warnings, and DecodedBody is left empty. No piece is empty.
  void DecodeBodyInPieces(const std::function<void(std::string_view)>& piece);
  void Warn(TWarningCode code, std::size_t line, std::string text) const;
};

}  // namespace korvel
