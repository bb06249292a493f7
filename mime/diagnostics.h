// What the reader tolerated in a message: it never fails on bad input, but it keeps a note
// of each thing it had to guess at, so a user can learn why a message looks odd.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace korvel {

class TMimePart;

enum class TWarningCode : std::uint8_t {
  HeaderLineWithoutColon,   // a header line that is no field; set aside
  MissingBoundary,          // a multipart without a boundary parameter
  MissingClosingDelimiter,  // a multipart that ends without its closing delimiter
  NoDelimiterFound,         // a multipart whose boundary never occurs
  NestingTooDeep,           // nested deeper than other mail readers follow
  UnknownCharset,           // a charset name that no table knows
  UnknownTransferEncoding,  // a transfer encoding that is not one of the known six
  TruncatedBase64,          // Base64 text whose last group is incomplete
  NulInText,                // a NUL byte inside a text part
  UnwrapFault,              // a signed, encrypted or wrapped part that could not be read
  BlankHeaderLine,          // a header line of only blanks or control bytes; skipped
  EmptyPart,                // two delimiter lines in a row; no part made between them
  NotMail,                  // no header at all and binary content
  CalendarFault,            // a calendar or contact with broken lines or unknown zones
};

// The code as a short stable word for output ("missing-closing-delimiter", ...).
const char* WarningCodeName(TWarningCode code);

// Parts nested deeper than this are still read, but other readers stop here.
inline constexpr int kPeerNestingLimit = 1024;

struct TWarning {
  TWarningCode Code;
  const TMimePart* Part;  // where it was met
  std::size_t Line;       // line of that part's lines, from 0 (its header included)
  std::string Text;
};

// Shared by all parts of one message. Decoding may add to it later than parsing, so adding
// takes a lock; the same code for the same part and line is kept once.
class TDiagnostics {
 public:
  void Add(TWarningCode code, const TMimePart* part, std::size_t line, std::string text);
  std::vector<TWarning> List() const;
  std::size_t Count() const;
  void Clear();

 private:
  mutable std::mutex lock_;
  std::vector<TWarning> warnings_;
};

}  // namespace korvel
