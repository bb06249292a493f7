/*
 * Keeps a bounded list of the faults met while reading one message, and gives each code its output
 * word. All access to the list goes through one mutex, so parts decoded on different threads can
 * report to the same object. Add filters repeats and floods before it stores anything; List hands
 * out a copy, which later calls to Add or Clear do not touch.
 */
#include "mime/diagnostics.h"

#include <utility>

namespace korvel {

const char* WarningCodeName(TWarningCode code) {
  switch (code) {
    case TWarningCode::HeaderLineWithoutColon: return "header-line-without-colon";
    case TWarningCode::MissingBoundary: return "missing-boundary";
    case TWarningCode::MissingClosingDelimiter: return "missing-closing-delimiter";
    case TWarningCode::NoDelimiterFound: return "no-delimiter-found";
    case TWarningCode::NestingTooDeep: return "nesting-too-deep";
    case TWarningCode::UnknownCharset: return "unknown-charset";
    case TWarningCode::UnknownTransferEncoding: return "unknown-transfer-encoding";
    case TWarningCode::TruncatedBase64: return "truncated-base64";
    case TWarningCode::NulInText: return "nul-in-text";
    case TWarningCode::UnwrapFault: return "unwrap-fault";
    case TWarningCode::BlankHeaderLine: return "blank-header-line";
    case TWarningCode::EmptyPart: return "empty-part";
    case TWarningCode::NotMail: return "not-mail";
    case TWarningCode::CalendarFault: return "calendar-fault";
  }
  // Reached only by a value outside the enumerators, such as one cast from a number.
  return "unknown";
}

void TDiagnostics::Add(TWarningCode code, const TMimePart* part, std::size_t line,
                       std::string text) {
  // Held over both scans and the insertion, so two threads cannot both find a warning absent and
  // add it twice.
  std::lock_guard<std::mutex> hold(lock_);
  // A body decoded twice must not report twice; messages rarely carry more than a few.
  for (const TWarning& w : warnings_)
    if (w.Code == code && w.Part == part && w.Line == line) return;
  // A hostile message could repeat one fault a million times; a few of each tell enough.
  constexpr std::size_t kMaxPerCode = 100;
  // Counts per code: once 100 warnings of one code are stored, the next is dropped, while other
  // codes still get in.
  std::size_t same = 0;
  for (const TWarning& w : warnings_)
    if (w.Code == code && ++same >= kMaxPerCode) return;
  warnings_.push_back({code, part, line, std::move(text)});
}

std::vector<TWarning> TDiagnostics::List() const {
  std::lock_guard<std::mutex> hold(lock_);
  return warnings_;
}

std::size_t TDiagnostics::Count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return warnings_.size();
}

void TDiagnostics::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  warnings_.clear();
}

}  // namespace korvel
