#include "mime/mimepart.h"

#include <array>
#include <utility>

#include "codec/korvelcode.h"
#include "mime/htmlcharset.h"
#include "mime/mimeinln.h"
#include "util/korvelutil.h"

namespace korvel {

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Cuts a file name down to its last path component (after "\", "/" or ":").
std::string BareFileName(std::string_view name) {
  const std::size_t cut = name.find_last_of("\\/:");
  if (cut == std::string_view::npos) return std::string(name);
  return std::string(name.substr(cut + 1));
}

bool KnownTransferEncoding(std::string_view upper) {
  for (std::string_view known : {"7BIT", "8BIT", "BINARY", "QUOTED-PRINTABLE", "BASE64", "X-UU",
                                 "X-XX", "UUENCODE"})
    if (StartsWithNoCase(TrimView(upper), known)) return true;
  return false;
}

// Base64 text comes in groups of four; a remainder means the tail was cut. Counting line
// lengths (blanks aside) keeps this from reading the body a second time.
bool Base64TailCut(const TLineList& lines) {
  std::size_t significant = 0;
  for (std::size_t i = 0; i < lines.Count(); ++i) significant += TrimView(lines[i]).size();
  return significant % 4 != 0;
}

// Marks the part when one of lines [from, to) of list opens a UU-encoded block.
void NoteUuBegin(TMimePart& part, const TLineList& list, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to && !part.ContainsUuBegin; ++i)
    if (TMimePart::IsUuBeginLine(list[i])) part.ContainsUuBegin = true;
}

// Decomposes one part from its PartLines: header, fields, and its own body. Sub-parts
// are created with their lines but not decomposed; the caller does that.
void SplitOnePart(TMimePart& part) {
  part.Reset();
  const TLineList& lines = part.PartLines;
  const std::size_t n = lines.Count();
  std::size_t i = 0;

  while (i < n) {
    const std::size_t start = i;
    std::string h = UnfoldHeaderLine(lines, i);
    if (h.empty()) break;
    // A leading mailbox separator ("From sender date") is common in saved mail.
    if (h.find(':') == std::string::npos && !(start == 0 && StartsWith(h, "From ")))
      part.Warn(TWarningCode::HeaderLineWithoutColon, start, "header line without a colon");
    // A line that unfolding left as it was shares the part's bytes; only joined or
    // trimmed lines need bytes of their own.
    if (i == start + 1 && h.size() == lines[start].size())
      part.HeaderLines.AddRange(lines, start, i);
    else
      part.HeaderLines.Add(h);
  }
  part.ParsePartHeader();
  if (part.NestingLevel == kPeerNestingLimit + 1)
    part.Warn(TWarningCode::NestingTooDeep, 0,
              "nested deeper than " + std::to_string(kPeerNestingLimit) + " levels");

  if (part.PrimaryKind == pkMultipart) {
    if (part.BoundaryValue.empty())
      part.Warn(TWarningCode::MissingBoundary, 0, "multipart without a boundary");
    const std::string delimiter = "--" + part.BoundaryValue;
    const std::string closing = delimiter + "--";

    // Preamble: up to the first line that, right-trimmed, is the delimiter.
    std::size_t open = lines.FindPrefix(i, delimiter);
    while (open < n && TrimRightView(lines[open]) != delimiter)
      open = lines.FindPrefix(open + 1, delimiter);
    part.PreambleLines.AddRange(lines, i, open);
    NoteUuBegin(part, lines, i, open);
    i = open < n ? open + 1 : n;

    if (part.MayNest()) {
      // Each body part runs to the next line that begins with the delimiter.
      for (;;) {
        TMimePart* sub = part.NewSubPart();
        const std::size_t next = lines.FindPrefix(i, delimiter);
        sub->PartLines.AddRange(lines, i, next);
        if (next >= n) {
          part.Warn(open < n ? TWarningCode::MissingClosingDelimiter
                             : TWarningCode::NoDelimiterFound,
                    n > 0 ? n - 1 : 0, open < n ? "no closing delimiter" : "the boundary never occurs");
          i = n;
          break;
        }
        i = next + 1;
        if (i >= n || lines[next] == closing) break;
      }
    } else {
      // At the limit the body stays whole, delimiters included, through the closing one.
      std::size_t last = lines.FindPrefix(i, closing);
      while (last < n && lines[last] != closing) last = lines.FindPrefix(last + 1, closing);
      const std::size_t end = last < n ? last + 1 : n;
      part.BodyLines.AddRange(lines, i, end);
      i = end;
    }

    part.EpilogueLines.AddRangeTrimRight(lines, i, n);
    NoteUuBegin(part, part.EpilogueLines, 0, part.EpilogueLines.Count());
  } else if (part.PrimaryKind == pkMessage && part.MayNest()) {
    TMimePart* sub = part.NewSubPart();
    while (i < n && TrimRightView(lines[i]).empty()) ++i;
    sub->PartLines.AddRangeTrimRight(lines, i, n);
  } else {
    part.BodyLines.AddRange(lines, i, n);
    NoteUuBegin(part, lines, i, n);
  }
}

}  // namespace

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
  TransferKind = tk7Bit;
  if (StartsWithNoCase(value, "8BIT"))
    TransferKind = tk8Bit;
  else if (StartsWithNoCase(value, "QUOTED-PRINTABLE"))
    TransferKind = tkQuotedPrintable;
  else if (StartsWithNoCase(value, "BASE64"))
    TransferKind = tkBase64;
  else if (StartsWithNoCase(value, "X-UU"))
    TransferKind = tkUu;
  else if (StartsWithNoCase(value, "X-XX"))
    TransferKind = tkXx;
}

void TMimePart::AssignCharset(std::string_view name) {
  if (name.empty()) return;
  DeclaredCharsetName = std::string(name);
  DeclaredCharset = CharsetFromName(name);
}

void TMimePart::ParsePartHeader() {
  ClassifyMediaType("text");
  MediaSubtype = "plain";
  PartDescription.clear();
  AssignCharset(AssumedCharset);
  PartFileName.clear();
  FileNameGiven = false;
  ClassifyTransferEncoding("8BIT");
  DispositionType.clear();
  PartId.clear();
  std::string dispositionFileName;

  for (std::size_t k = 0; k < HeaderLines.Count(); ++k) {
    const std::string_view line = HeaderLines[k];
    if (line.empty()) continue;
    const std::string upper = UpperAscii(line);

    if (StartsWith(upper, "CONTENT-TYPE:")) {
      const std::string typeText = Trim(SplitBefore(Trim(SplitAfter(upper, ":")), ";"));
      ClassifyMediaType(Trim(SplitBefore(typeText, "/")));
      MediaSubtype = Trim(SplitAfter(typeText, "/"));
      // A type without a subtype; "TEXT/TEXT" keeps its subtype.
      if (MediaSubtype == MediaType && typeText.find('/') == std::string::npos)
        MediaSubtype.clear();
      switch (PrimaryKind) {
        case pkText:
          AssignCharset(UpperAscii(ExtractParam(line, "charset")));
          PartFileName = ExtractParam(line, "name");
          break;
        case pkMultipart: BoundaryValue = ExtractParam(line, "Boundary"); break;
        case pkOther: PartFileName = ExtractParam(line, "name"); break;
        case pkMessage: break;
      }
    }
    if (StartsWith(upper, "CONTENT-TRANSFER-ENCODING:"))
      ClassifyTransferEncoding(Trim(SplitAfter(upper, ":")));
    if (StartsWith(upper, "CONTENT-DESCRIPTION:")) PartDescription = Trim(SplitAfter(line, ":"));
    if (StartsWith(upper, "CONTENT-DISPOSITION:")) {
      DispositionType = Trim(SplitBefore(SplitAfter(upper, ":"), ";"));
      dispositionFileName = ExtractParam(line, "FileName");
    }
    if (StartsWith(upper, "CONTENT-ID:")) PartId = Trim(SplitAfter(line, ":"));
  }

  if (!dispositionFileName.empty()) PartFileName = dispositionFileName;
  if (!KnownTransferEncoding(TransferEncoding))
    Warn(TWarningCode::UnknownTransferEncoding, 0,
         "unknown transfer encoding \"" + TransferEncoding + "\", read as 7bit");
  FileNameGiven = !PartFileName.empty();
  // Decoded before cutting, so a path hidden in an encoded word is cut as well.
  PartFileName = BareFileName(DecodeHeaderWords(PartFileName, OutputCharset));
}

void TMimePart::SplitIntoParts() {
  // Depth first, in order, with an explicit list instead of recursion: the nesting
  // of a message is bounded only by its size.
  std::vector<TMimePart*> pending{this};
  while (!pending.empty()) {
    TMimePart* part = pending.back();
    pending.pop_back();
    SplitOnePart(*part);
    for (auto it = part->SubPartList.rbegin(); it != part->SubPartList.rend(); ++it)
      pending.push_back(it->get());
  }
}

bool TMimePart::IsUuBeginLine(std::string_view line) {
  if (!StartsWithNoCase(line, "BEGIN ")) return false;
  return !TrimView(line.substr(6)).empty();
}

void TMimePart::DecodeBody() {
  DecodedBody.Clear();
  std::string t;
  switch (TransferKind) {
    case tkQuotedPrintable: t = QpDecodeLines(BodyLines); break;
    case tkBase64:
      t = Base64DecodeLines(BodyLines);
      if (Base64TailCut(BodyLines))
        Warn(TWarningCode::TruncatedBase64, 0, "the Base64 text ends in an incomplete group");
      break;
    case tkUu:
      for (std::size_t i = 0; i < BodyLines.Count(); ++i) t += UuDecode(BodyLines[i]);
      break;
    case tkXx:
      for (std::size_t i = 0; i < BodyLines.Count(); ++i) t += XxDecode(BodyLines[i]);
      break;
    case tk7Bit:
    case tk8Bit: t = BodyLines.Text(); break;
  }

  if (TranscodeText && PrimaryKind == pkText) {
    const bool isHtml = UpperAscii(MediaSubtype) == "HTML";
    // Read as mail readers read the label, not as the label says literally.
    const TCharsetCode source = DeclaredCharsetName.empty()
                                    ? DecodingCharset(DeclaredCharset)
                                    : DecodingCharset(DeclaredCharsetName, t);
    if (!DeclaredCharsetName.empty() && !CharsetNameKnown(DeclaredCharsetName))
      Warn(TWarningCode::UnknownCharset, 0,
           "unknown charset \"" + DeclaredCharsetName + "\", read as " + CharsetToName(source));
    // Equal charsets convert to the same bytes; skipping saves a copy of the body.
    if (source != OutputCharset && (TranscodeHtmlAlways || !isHtml || !HtmlDeclaresCharset(t)))
      t = ConvertCharset(t, source, OutputCharset);
  }

  if (PrimaryKind == pkText) {
    const std::size_t nul = t.find('\0');
    if (nul != std::string::npos)
      Warn(TWarningCode::NulInText, 0, "NUL byte at offset " + std::to_string(nul) + " of the text");
  }
  DecodedBody.Assign(std::move(t));
  DecodedBody.SetPosition(0);
}

void TMimePart::Warn(TWarningCode code, std::size_t line, std::string text) const {
  if (Diagnostics) Diagnostics->Add(code, this, line, std::move(text));
}

}  // namespace korvel
