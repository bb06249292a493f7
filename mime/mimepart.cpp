#include "mime/mimepart.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "codec/korvelcode.h"
#include "mime/displaycharset.h"
#include "mime/filenames.h"
#include "mime/mimeinln.h"
#include "mime/mimeparser.h"
#include "mime/unwrapping.h"
#include "util/korvelutil.h"

namespace korvel {

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

struct TTransferName {
  std::string_view Prefix;
  TTransferKind Kind;
};

// The one table of transfer-encoding names: a value that begins with a prefix, in any
// case, is of its kind. "X-UU" covers x-uuencode and x-uue. Binary bodies pass through
// as 7bit ones do. A value that no row begins is read as 7bit, with a warning.
constexpr TTransferName kTransferNames[] = {
    {"7BIT", tk7Bit},   {"8BIT", tk8Bit},     {"BINARY", tk7Bit}, {"QUOTED-PRINTABLE", tkQuotedPrintable},
    {"BASE64", tkBase64}, {"X-UU", tkUu}, {"UUENCODE", tkUu}, {"X-XX", tkXx},
};

struct TContentName {
  std::string_view Name;  // after "CONTENT-"
  TContentField Field;
};

constexpr TContentName kContentNames[] = {
    {"TYPE:", TContentField::Type},
    {"TRANSFER-ENCODING:", TContentField::TransferEncoding},
    {"DESCRIPTION:", TContentField::Description},
    {"DISPOSITION:", TContentField::Disposition},
    {"ID:", TContentField::Id},
};

const TTransferName* FindTransferName(std::string_view value) {
  for (const TTransferName& row : kTransferNames)
    if (StartsWithNoCase(value, row.Prefix)) return &row;
  return nullptr;
}

// A file name parameter decoded into target: the extended form from the charset it
// names, read as encoded words read theirs; the plain form through its encoded words.
std::string NameParam(std::string_view line, std::string_view name, TCharsetCode target) {
  TParamValue param = ExtractParamValue(line, name);
  if (!param.Extended) return DecodeHeaderWords(param.Value, target);
  if (param.Charset.empty()) return std::move(param.Value);
  return ConvertCharset(param.Value, DecodingCharset(param.Charset, param.Value), target);
}

// The words of the warnings that splitting a header gives.
std::string WarningText(TWarningCode code) {
  switch (code) {
    case TWarningCode::HeaderLineWithoutColon: return "header line without a colon";
    case TWarningCode::BlankHeaderLine:
      return "header line of only blanks or control bytes, skipped";
    case TWarningCode::NotMail: return "not a mail message: no header and binary content";
    default: return WarningCodeName(code);
  }
}

// A header field: a name of visible characters, then a colon.
bool IsFieldLine(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (std::size_t k = 0; k < colon; ++k)
    if (static_cast<unsigned char>(line[k]) <= 0x20 || static_cast<unsigned char>(line[k]) >= 0x7F)
      return false;
  return true;
}

// Whether the first few kilobytes of lines hold a byte that text never does: NUL or a
// control byte other than tab, form feed and the escape of ISO-2022 charsets.
bool LooksBinary(const TLineList& lines) {
  std::size_t budget = 4096;
  for (std::size_t k = 0; k < lines.Count() && budget > 0; ++k) {
    const std::string_view line = lines[k].substr(0, budget);
    budget -= line.size();
    for (const char c : line) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 && b != '\t' && b != '\f' && b != 0x1B) return true;
    }
  }
  return false;
}

// Marks the part when one of lines [from, to) of list opens a UU-encoded block. Only
// lines that begin with "be" in any case are looked at; a big text knows those without
// reading its bytes again.
void NoteUuBegin(TMimePart& part, const TLineList& list, std::size_t from, std::size_t to) {
  if (part.ContainsUuBegin || from >= to) return;
  for (std::size_t k = list.FindFirstPair(from, to, "bB", "eE"); k < to;
       k = list.FindFirstPair(k + 1, to, "bB", "eE")) {
    if (TMimePart::IsUuBeginLine(list[k])) {
      part.ContainsUuBegin = true;
      return;
    }
  }
}

enum class TDelimiter : std::uint8_t { None, Open, Close };

// A line that begins with "--" B is a delimiter only when nothing but blanks (transport
// padding) follows B, or "--" and blanks: a longer token that merely begins with B, such
// as a nested boundary "B_alt", is not.
TDelimiter DelimiterKind(std::string_view line, std::string_view delimiter) {
  std::string_view rest = line.substr(delimiter.size());
  TDelimiter kind = TDelimiter::Open;
  if (rest.substr(0, 2) == "--") {
    rest.remove_prefix(2);
    kind = TDelimiter::Close;
  }
  return TrimRightView(rest).empty() ? kind : TDelimiter::None;
}

// Index of the first delimiter line at or after from, or Count(); kind tells which.
std::size_t FindDelimiter(const TLineList& lines, std::size_t from, std::string_view delimiter,
                          TDelimiter& kind) {
  const std::size_t n = lines.Count();
  for (std::size_t k = lines.FindPrefix(from, delimiter); k < n;
       k = lines.FindPrefix(k + 1, delimiter)) {
    kind = DelimiterKind(lines[k], delimiter);
    if (kind != TDelimiter::None) return k;
  }
  kind = TDelimiter::None;
  return n;
}

// Decomposes one part from its PartLines: header, fields, and its own body. Sub-parts
// are created with their lines but not decomposed; the caller does that. decodeBudget
// caps the bytes that decoding encoded containers may produce over the whole tree.
void SplitOnePart(TMimePart& part, std::size_t& decodeBudget) {
  part.Reset();
  if (part.ParsedWith && part.ParsedWith->OutputCharset)
    part.OutputCharset = *part.ParsedWith->OutputCharset;
  const TLineList* source = &part.PartLines;
  std::size_t n = source->Count();
  std::size_t i = 0;

  // Until a field is met the lines may be no header at all, but binary content: what
  // they would warn of waits until that is known. A few of each code tell enough.
  bool anyField = false;
  std::vector<std::pair<TWarningCode, std::size_t>> held;
  auto warn = [&](TWarningCode code, std::size_t line) {
    if (anyField)
      part.Warn(code, line, WarningText(code));
    else if (held.size() < 256)
      held.emplace_back(code, line);
  };
  while (i < n) {
    const std::size_t start = i;
    std::string h = UnfoldHeaderLine(*source, i);
    if (h.empty()) {
      // Only an empty line ends a header: a line of blanks or control bytes is noise
      // that a reader steps over, or a whole structure would be lost behind it.
      if ((*source)[start].empty()) break;
      warn(TWarningCode::BlankHeaderLine, start);
      continue;
    }
    if (!anyField && IsFieldLine(h)) {
      anyField = true;
      for (const auto& [code, line] : held) part.Warn(code, line, WarningText(code));
      held.clear();
    }
    // A leading mailbox separator ("From sender date") is common in saved mail.
    if (h.find(':') == std::string::npos && !(start == 0 && StartsWith(h, "From ")))
      warn(TWarningCode::HeaderLineWithoutColon, start);
    // A line that unfolding left as it was shares the part's bytes; only joined or
    // trimmed lines need bytes of their own.
    if (i == start + 1 && h.size() == (*source)[start].size())
      part.HeaderLines.AddRange(*source, start, i);
    else
      part.HeaderLines.Add(h);
  }
  // No header at all and bytes that no text holds: read as a body of its own, and said
  // to be what it is rather than shown as an empty message.
  if (!anyField && n > 0 && !(*source)[0].empty() && LooksBinary(*source)) {
    part.Warn(TWarningCode::NotMail, 0, WarningText(TWarningCode::NotMail));
    part.HeaderLines.Clear();
    i = 0;
  } else {
    for (const auto& [code, line] : held) part.Warn(code, line, WarningText(code));
  }
  part.ParsePartHeader();
  if (part.NestingLevel == kPeerNestingLimit + 1)
    part.Warn(TWarningCode::NestingTooDeep, 0,
              "nested deeper than " + std::to_string(kPeerNestingLimit) + " levels");

  const bool container = part.PrimaryKind == pkMultipart || part.PrimaryKind == pkMessage;
  const bool encoded = part.TransferKind != tk7Bit && part.TransferKind != tk8Bit;
  // A container sent in base64 or quoted-printable is parsed from its decoded bytes; a
  // message part keeps the encoded lines as its body, so that decoding it gives the
  // whole message.
  TLineList decoded;
  if (container && encoded && part.MayNest() &&
      (part.TransferKind == tkBase64 || part.TransferKind == tkQuotedPrintable)) {
    TLineList body;
    body.AddRange(*source, i, n);
    std::string text = part.TransferKind == tkBase64 ? Base64DecodeLines(body)
                                                     : QpDecodeLines(body);
    // Containers encoded inside encoded containers would each copy nearly the whole
    // rest of the message; past the budget they stay opaque bodies.
    if (text.size() <= decodeBudget) {
      decodeBudget -= text.size();
      if (part.PrimaryKind == pkMessage) part.BodyLines = body;
      decoded.LoadFromText(std::move(text));
      source = &decoded;
      n = decoded.Count();
      i = 0;
    }
  }
  if (container && encoded && source == &part.PartLines) {
    // Encoded content that is not parsed: kept whole, for decoding as a body.
    part.BodyLines.AddRange(*source, i, n);
    return;
  }
  const TLineList& lines = *source;

  if (part.PrimaryKind == pkMultipart) {
    if (part.BoundaryValue.empty())
      part.Warn(TWarningCode::MissingBoundary, 0, "multipart without a boundary");
    // Blanks after the boundary parameter are never part of a delimiter line.
    const std::string delimiter = "--" + TrimRight(part.BoundaryValue);
    const bool digest = UpperAscii(part.MediaSubtype) == "DIGEST";

    // Preamble: up to the first delimiter line. When that one is already the closing
    // delimiter, or there is none, the multipart has no body parts at all.
    TDelimiter kind = TDelimiter::None;
    const std::size_t open = FindDelimiter(lines, i, delimiter, kind);
    part.PreambleLines.AddRange(lines, i, open);
    NoteUuBegin(part, lines, i, open);
    if (open >= n)
      part.Warn(TWarningCode::NoDelimiterFound, n > 0 ? n - 1 : 0, "the boundary never occurs");
    i = open < n ? open + 1 : n;

    if (kind == TDelimiter::Open) {
      if (part.MayNest()) {
        // Each body part runs to the next delimiter line.
        for (;;) {
          const std::size_t next = FindDelimiter(lines, i, delimiter, kind);
          if (next == i && next < n) {
            // Nothing between two delimiter lines is no part, as other readers see it.
            part.Warn(TWarningCode::EmptyPart, next, "two delimiter lines in a row");
          } else {
            TMimePart* sub = part.NewSubPart();
            sub->InDigest = digest;
            sub->PartLines.AddRange(lines, i, next);
            // The line break before a delimiter belongs to the delimiter; without one the
            // part ends where its container ends.
            sub->EndsBeforeDelimiter = next < n || (source == &part.PartLines && part.EndsBeforeDelimiter);
          }
          if (next >= n) {
            part.Warn(TWarningCode::MissingClosingDelimiter, n > 0 ? n - 1 : 0,
                      "no closing delimiter");
            i = n;
            break;
          }
          i = next + 1;
          if (i >= n || kind == TDelimiter::Close) break;
        }
      } else {
        // At the limit the body stays whole, delimiters included, through the closing one.
        std::size_t last = FindDelimiter(lines, i, delimiter, kind);
        while (last < n && kind != TDelimiter::Close)
          last = FindDelimiter(lines, last + 1, delimiter, kind);
        const std::size_t end = last < n ? last + 1 : n;
        part.BodyLines.AddRange(lines, i, end);
        i = end;
      }
    }

    part.EpilogueLines.AddRangeTrimRight(lines, i, n);
    NoteUuBegin(part, part.EpilogueLines, 0, part.EpilogueLines.Count());
  } else if (part.PrimaryKind == pkMessage && part.MayNest()) {
    TMimePart* sub = part.NewSubPart();
    sub->EndsBeforeDelimiter = source == &part.PartLines && part.EndsBeforeDelimiter;
    while (i < n && TrimRightView(lines[i]).empty()) ++i;
    // Lines kept as they are: trailing blanks carry meaning (format=flowed).
    sub->PartLines.AddRange(lines, i, n);
    // Unencoded, these same lines are the message's body; encoded, it kept its own.
    if (source == &part.PartLines) part.BodyLines.AddRange(lines, i, n);
  } else {
    part.BodyLines.AddRange(lines, i, n);
    NoteUuBegin(part, lines, i, n);
  }
}

}  // namespace

TContentField ContentFieldOf(std::string_view line) {
  // Most lines of a message's header are others: one look at the start turns them away,
  // eight bytes at once. Setting bit 5 lower-cases a letter and makes no letter of
  // anything else; the '-' is compared as it stands.
  if (line.size() < 11) return TContentField::None;
  std::uint64_t head, want;
  std::memcpy(&head, line.data(), 8);
  std::memcpy(&want, "content-", 8);
  std::uint64_t lower;
  std::memcpy(&lower, "\x20\x20\x20\x20\x20\x20\x20\x00", 8);
  if ((head | lower) != want) return TContentField::None;
  const std::string_view field = line.substr(8);
  // The names differ in their first two letters: one row to compare.
  const char first = ToUpperAscii(field[0]), second = ToUpperAscii(field[1]);
  for (const TContentName& row : kContentNames)
    if (row.Name[0] == first && row.Name[1] == second)
      return StartsWithNoCase(field, row.Name) ? row.Field : TContentField::None;
  return TContentField::None;
}

TMimePart::TMimePart()
    : AssumedCharset(CharsetToName(SystemCharset())), OutputCharset(SystemCharset()) {}

TMimePart::~TMimePart() { FreeSubParts(); }

void TMimePart::Reset() {
  MediaType.clear();
  PrimaryKind = pkText;
  MediaSubtype.clear();
  TransferEncoding.clear();
  TransferKind = tk7Bit;
  DeclaredCharsetName.clear();
  DeclaredCharset = csIso8859_1;
  OutputCharset = SystemCharset();
  PartDescription.clear();
  DispositionType.clear();
  PartId.clear();
  BoundaryValue.clear();
  PartFileName.clear();
  FileNameGiven = false;
  BodyLines.Clear();
  HeaderLines.Clear();
  PreambleLines.Clear();
  EpilogueLines.Clear();
  DecodedBody.Clear();
  FreeSubParts();
  ContainsUuBegin = false;
  TranscodeText = true;
  TranscodeHtmlAlways = false;
  Unwrapped.reset();
}

int TMimePart::SubPartCount() const { return static_cast<int>(SubPartList.size()); }

TMimePart* TMimePart::SubPart(int index) const {
  if (index < 0 || index >= SubPartCount()) return nullptr;
  return SubPartList[static_cast<std::size_t>(index)].get();
}

void TMimePart::FreeSubParts() {
  // A hostile message nests parts thousands deep: the subtree is taken apart level by
  // level into one list, so no destructor ever has more than a leaf below it.
  std::vector<std::unique_ptr<TMimePart>> doomed;
  doomed.reserve(SubPartList.size());
  for (auto it = SubPartList.rbegin(); it != SubPartList.rend(); ++it)
    doomed.push_back(std::move(*it));
  SubPartList.clear();
  while (!doomed.empty()) {
    std::unique_ptr<TMimePart> part = std::move(doomed.back());
    doomed.pop_back();
    auto& below = part->SubPartList;
    for (auto it = below.rbegin(); it != below.rend(); ++it) doomed.push_back(std::move(*it));
    below.clear();
  }
}

TMimePart* TMimePart::NewSubPart() {
  auto sub = std::make_unique<TMimePart>();
  sub->AssumedCharset = AssumedCharset;
  sub->NestingLevel = NestingLevel + 1;
  sub->NestingLimit = NestingLimit;
  sub->Diagnostics = Diagnostics;
  sub->ParsedWith = ParsedWith;
  SubPartList.push_back(std::move(sub));
  return SubPartList.back().get();
}

bool TMimePart::MayNest() const {
  if (NestingLimit == -1) return true;
  return NestingLevel < NestingLimit;
}

void TMimePart::ClassifyMediaType(std::string_view value) {
  MediaType = std::string(value);
  PrimaryKind = pkOther;
  if (StartsWithNoCase(value, "TEXT"))
    PrimaryKind = pkText;
  else if (StartsWithNoCase(value, "MULTIPART"))
    PrimaryKind = pkMultipart;
  else if (StartsWithNoCase(value, "MESSAGE"))
    PrimaryKind = pkMessage;
}

void TMimePart::ClassifyTransferEncoding(std::string_view value) {
  TransferEncoding = std::string(value);
  const TTransferName* row = FindTransferName(value);
  TransferKind = row ? row->Kind : tk7Bit;
}

void TMimePart::AssignCharset(std::string_view name) {
  if (name.empty()) return;
  DeclaredCharsetName = std::string(name);
  // Every part of a message starts from the same assumed charset: its lookup is kept.
  thread_local std::string lastName;
  thread_local TCharsetCode lastCode = csIso8859_1;
  if (name != lastName) {
    lastCode = CharsetFromName(name);
    lastName = name;
  }
  DeclaredCharset = lastCode;
}

void TMimePart::ParsePartHeader() {
  ClassifyMediaType(InDigest ? "message" : "text");
  MediaSubtype = InDigest ? "rfc822" : "plain";
  PartDescription.clear();
  AssignCharset(AssumedCharset);
  PartFileName.clear();
  FileNameGiven = false;
  // Every part starts as 8bit; the table is not asked each time.
  TransferEncoding = "8BIT";
  TransferKind = tk8Bit;
  DispositionType.clear();
  PartId.clear();
  std::string dispositionFileName;

  for (const std::string_view line : HeaderLines.Lines()) {
    // Names and values are upper-cased piece by piece, which finds the same delimiters.
    const TContentField field = ContentFieldOf(line);
    if (field == TContentField::None) continue;
    const std::string_view value = SplitAfterView(line, ":");
    switch (field) {
      case TContentField::Type: {
        const std::string typeText = UpperAscii(TrimView(SplitBeforeView(TrimView(value), ";")));
        ClassifyMediaType(TrimView(SplitBeforeView(typeText, "/")));
        MediaSubtype = TrimView(SplitAfterView(typeText, "/"));
        // A type without a subtype; "TEXT/TEXT" keeps its subtype.
        if (MediaSubtype == MediaType && typeText.find('/') == std::string::npos)
          MediaSubtype.clear();
        switch (PrimaryKind) {
          case pkText:
            AssignCharset(UpperAscii(ExtractParamValue(line, "charset").Value));
            PartFileName = NameParam(line, "name", OutputCharset);
            break;
          case pkMultipart: BoundaryValue = ExtractParamValue(line, "Boundary").Value; break;
          case pkOther: PartFileName = NameParam(line, "name", OutputCharset); break;
          // An attached message is named like any other part.
          case pkMessage: PartFileName = NameParam(line, "name", OutputCharset); break;
        }
        break;
      }
      case TContentField::TransferEncoding:
        ClassifyTransferEncoding(UpperAscii(TrimView(value)));
        break;
      case TContentField::Description: PartDescription = TrimView(value); break;
      case TContentField::Disposition:
        DispositionType = UpperAscii(TrimView(SplitBeforeView(value, ";")));
        dispositionFileName = NameParam(line, "FileName", OutputCharset);
        break;
      case TContentField::Id: PartId = TrimView(value); break;
      case TContentField::None: break;
    }
  }

  if (!dispositionFileName.empty()) PartFileName = dispositionFileName;
  if (!FindTransferName(TransferEncoding))
    Warn(TWarningCode::UnknownTransferEncoding, 0,
         "unknown transfer encoding \"" + TransferEncoding + "\", read as 7bit");
  FileNameGiven = !PartFileName.empty();
  // Names arrive decoded, so a path hidden in an encoded word or an extended value is
  // cut as well.
  PartFileName = BareFileName(PartFileName);
}

void TMimePart::SplitIntoParts() {
  // Depth first, in order, with an explicit list instead of recursion: the nesting
  // of a message is bounded only by its size.
  std::vector<TMimePart*> pending{this};
  // Decoding encoded containers may produce about twice the message, and no more.
  std::size_t decodeBudget = 2 * (PartLines.ByteCount() + 2 * PartLines.Count()) + (64u << 10);
  while (!pending.empty()) {
    TMimePart* part = pending.back();
    pending.pop_back();
    SplitOnePart(*part, decodeBudget);
    for (auto it = part->SubPartList.rbegin(); it != part->SubPartList.rend(); ++it)
      pending.push_back(it->get());
  }
}

bool TMimePart::IsUuBeginLine(std::string_view line) {
  return StartsWithNoCase(line, "BEGIN ") && !TrimView(line.substr(6)).empty();
}

void TMimePart::DecodeBody() {
  DecodedBody.Clear();
  const bool converted = TranscodeText && PrimaryKind == pkText;
  std::string t;
  switch (TransferKind) {
    case tkQuotedPrintable:
      t = QpDecodeLines(BodyLines);
      // Every line decodes with its line break; the last one belongs to the delimiter,
      // unless a soft break at the end took it already.
      if (EndsBeforeDelimiter && !BodyLines.Empty() &&
          !TrimRightView(BodyLines[BodyLines.Count() - 1]).ends_with('=') && t.ends_with("\r\n"))
        t.resize(t.size() - 2);
      break;
    case tkBase64: {
      // Base64 text comes in groups of four; a remainder means the tail was cut.
      std::size_t significant = 0;
      t = Base64DecodeLines(BodyLines, significant);
      if (significant % 4 != 0)
        Warn(TWarningCode::TruncatedBase64, 0, "the Base64 text ends in an incomplete group");
      break;
    }
    case tkUu:
      for (std::size_t i = 0; i < BodyLines.Count(); ++i) t += UuDecode(BodyLines[i]);
      break;
    case tkXx:
      for (std::size_t i = 0; i < BodyLines.Count(); ++i) t += XxDecode(BodyLines[i]);
      break;
    case tk7Bit:
    case tk8Bit: {
      // Unless it is converted for display, the body is given back byte for byte, with
      // its own line ends and without the break that belongs to the next delimiter.
      std::string_view raw;
      if (!converted && BodyLines.SourceBytes(0, BodyLines.Count(), raw)) {
        t.assign(raw);
      } else {
        t = BodyLines.Text();
        if (!converted && EndsBeforeDelimiter && !t.empty()) t.resize(t.size() - 2);
      }
      break;
    }
  }

  if (converted) {
    const TDisplayCharset shown = DisplayCharset(*this, t);
    if (!DeclaredCharsetName.empty() && !CharsetNameKnown(DeclaredCharsetName))
      Warn(TWarningCode::UnknownCharset, 0,
           "unknown charset \"" + DeclaredCharsetName + "\", read as " + CharsetToName(shown.Source));
    if (shown.Converted) t = ConvertCharset(t, shown.Source, OutputCharset);
  }

  if (PrimaryKind == pkText) {
    const std::size_t nul = t.find('\0');
    if (nul != std::string::npos)
      Warn(TWarningCode::NulInText, 0, "NUL byte at offset " + std::to_string(nul) + " of the text");
  }
  DecodedBody.Assign(std::move(t));
  DecodedBody.SetPosition(0);
}

bool TMimePart::BodyComesInPieces() const {
  // Below this a body fits a piece or two anyway.
  constexpr std::size_t kFrom = std::size_t{512} << 10;
  if (TransferKind != tkBase64 || PrimaryKind == pkText) return false;
  // Counting the bytes of many lines costs a pass over them; so many are enough.
  return BodyLines.Count() >= kFrom / 128 || BodyLines.ByteCount() >= kFrom;
}

void TMimePart::DecodeBodyInPieces(const std::function<void(std::string_view)>& piece) {
  if (!BodyComesInPieces()) {
    // Decoded whole: conversions and checks of text need all of it.
    DecodeBody();
    if (!DecodedBody.Data().empty()) piece(DecodedBody.Data());
    DecodedBody.Assign(std::string());
    return;
  }
  DecodedBody.Clear();
  std::size_t significant = 0;
  Base64DecodeLinesInPieces(BodyLines, significant, piece);
  if (significant % 4 != 0)
    Warn(TWarningCode::TruncatedBase64, 0, "the Base64 text ends in an incomplete group");
}

void TMimePart::Warn(TWarningCode code, std::size_t line, std::string text) const {
  if (Diagnostics) Diagnostics->Add(code, this, line, std::move(text));
}

}  // namespace korvel
