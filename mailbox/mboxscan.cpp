#include "mboxscan.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "util/findbytes.h"

namespace korvel::mbox {
namespace {

constexpr std::string_view kFrom = "From ";
// How far the start of a file is searched for a first From_ line behind junk.
constexpr std::size_t kJunkSearch = 64 * 1024;
// Bytes between two calls of TScanJob::Done.
constexpr std::uint64_t kReleaseEvery = 64ull << 20;
// Of each kind of warning, this many are kept per file; the rest are counted.
constexpr unsigned kWarningsOfAKind = 20;

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && std::memcmp(s.data(), prefix.data(), prefix.size()) == 0;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool ContainsNoCase(std::string_view hay, std::string_view lowerNeedle) {
  if (hay.size() < lowerNeedle.size()) return false;
  for (std::size_t i = 0; i + lowerNeedle.size() <= hay.size(); ++i) {
    std::size_t k = 0;
    for (; k < lowerNeedle.size(); ++k) {
      char c = hay[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (c != lowerNeedle[k]) break;
    }
    if (k == lowerNeedle.size()) return true;
  }
  return false;
}

// Lines of the whole text: a file ends its lines with LF (CR LF counting as LF, its CR
// dropped) unless its first line break is a CR alone, when CR ends lines.
class TLines {
 public:
  explicit TLines(std::string_view d) : d_(d) {
    const std::size_t probe = std::min<std::size_t>(d.size(), kJunkSearch);
    for (std::size_t i = 0; i < probe; ++i) {
      if (d[i] == '\n') break;
      if (d[i] == '\r') {
        if (i + 1 >= d.size() || d[i + 1] != '\n') eol_ = '\r';
        break;
      }
    }
  }
  struct TLine {
    std::size_t Begin, End, Next;  // End: before the break; Next: after it
    bool Empty() const { return End == Begin; }
  };
  TLine At(std::size_t pos) const {
    const void* hit = pos < d_.size() ? std::memchr(d_.data() + pos, eol_, d_.size() - pos)
                                      : nullptr;
    if (!hit) return {pos, d_.size(), d_.size()};
    std::size_t end = static_cast<const char*>(hit) - d_.data();
    const std::size_t next = end + 1;
    if (eol_ == '\n' && end > pos && d_[end - 1] == '\r') --end;
    return {pos, end, next};
  }
  std::string_view Text(const TLine& l) const { return d_.substr(l.Begin, l.End - l.Begin); }
  // Whether the line starting at pos follows an empty line (pos > 0 is a line start).
  bool AfterEmptyLine(std::size_t pos) const {
    if (pos == 0) return true;
    if (pos < 2 || d_[pos - 1] != eol_) return false;
    std::size_t before = pos - 1;
    if (eol_ == '\n' && d_[before - 1] == '\r') --before;
    return before == 0 || d_[before - 1] == eol_;
  }
  // First line start >= pos.
  std::size_t LineStartFrom(std::size_t pos) const {
    if (pos == 0 || pos >= d_.size()) return std::min(pos, d_.size());
    if (d_[pos - 1] == eol_) return pos;
    return At(pos).Next;
  }
  char Eol() const { return eol_; }

 private:
  std::string_view d_;
  char eol_ = '\n';
};

bool FromLineHasDate(std::string_view line) {
  std::string_view rest = line.substr(kFrom.size());
  const std::size_t sender = rest.find(' ');
  if (sender == std::string_view::npos) return false;
  rest = rest.substr(sender);
  return rest.find(':') != std::string_view::npos &&
         std::any_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "From SENDER" with nothing after it but spaces or a date: what mbox writers put there.
bool FromLineShaped(std::string_view line) {
  std::string_view rest = line.substr(kFrom.size());
  const std::size_t sender = rest.find(' ');
  if (sender == 0 || rest.empty()) return false;
  if (sender == std::string_view::npos) return true;
  rest = rest.substr(sender);
  return rest.find_first_not_of(" \t") == std::string_view::npos || FromLineHasDate(line);
}

// A From_ line starting at pos that opens a message: followed by a header field, and
// after an empty line or shaped like a From_ line (writers that leave no empty line
// between messages). At the very start of the text anything that starts "From " opens.
bool OpensMessage(const TLines& lines, std::string_view d, std::size_t pos) {
  if (!StartsWith(d.substr(pos), kFrom)) return false;
  if (pos == 0) return true;
  const auto from = lines.At(pos);
  // A last From_ line with nothing after it: a message cut short, when it looks like one.
  if (from.Next >= d.size()) return lines.AfterEmptyLine(pos) && FromLineShaped(lines.Text(from));
  if (!LooksLikeHeaderField(lines.Text(lines.At(from.Next)))) return false;
  return lines.AfterEmptyLine(pos) || FromLineShaped(lines.Text(from));
}

// The next position >= pos where a message opens; d.size() when none.
std::size_t NextOpening(const TLines& lines, std::string_view d, std::size_t pos) {
  const char needle[] = {lines.Eol(), 'F', 'r', 'o', 'm', ' '};
  if (pos == 0 && OpensMessage(lines, d, 0)) return 0;
  std::size_t at = pos == 0 ? 0 : pos - 1;
  while (at < d.size()) {
    const std::size_t hit = FindBytes(d, std::string_view(needle, sizeof needle), at);
    if (hit == std::string_view::npos) return d.size();
    const std::size_t start = hit + 1;
    if (start >= pos && OpensMessage(lines, d, start)) return start;
    at = start;
  }
  return d.size();
}

class TWarnings {
 public:
  TWarnings(const std::string& file, std::vector<TMailboxWarning>* out) : file_(file), out_(out) {}
  void Add(int kind, std::uint64_t offset, std::string text) {
    if (++seen_[kind] <= kWarningsOfAKind)
      out_->push_back({file_, offset, std::move(text), false});
  }
  void Close() {
    for (int k = 0; k < kKinds; ++k)
      if (seen_[k] > kWarningsOfAKind)
        out_->push_back({file_, 0,
                         std::to_string(seen_[k] - kWarningsOfAKind) + " more like \"" +
                             Like(k) + "\" not listed",
                         false});
  }
  static constexpr int kJunk = 0, kNoDate = 1, kLength = 2, kCut = 3, kKinds = 4;

 private:
  std::string Like(int kind) const {
    for (const auto& w : *out_)
      if (w.File == file_ && Kind(w.Text) == kind) return w.Text;
    return {};
  }
  static int Kind(const std::string& text) {
    if (text.find("no date") != std::string::npos) return kNoDate;
    if (text.find("Content-Length") != std::string::npos) return kLength;
    if (text.find("ends") != std::string::npos) return kCut;
    return kJunk;
  }
  const std::string& file_;
  std::vector<TMailboxWarning>* out_;
  unsigned seen_[kKinds] = {};
};

struct THeaderScan {
  std::size_t BodyStart = 0;
  bool HasLength = false;
  std::uint64_t Length = 0;
};

// Reads the header block that starts at pos into entry (when given); returns where the
// body starts.
THeaderScan ScanHeader(const TLines& lines, std::string_view d, std::size_t pos,
                       TMessageEntry* entry) {
  THeaderScan h;
  std::string* field = nullptr;  // the field that continuation lines extend
  while (pos < d.size()) {
    const auto line = lines.At(pos);
    const std::string_view text = lines.Text(line);
    if (line.Empty()) {
      h.BodyStart = line.Next;
      return h;
    }
    if (text[0] == ' ' || text[0] == '\t') {
      if (field) *field += text;
      pos = line.Next;
      continue;
    }
    if (!LooksLikeHeaderField(text)) break;  // a header cut short: the body starts here
    field = nullptr;
    const std::size_t colon = text.find(':');
    std::string_view name = text.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    std::string_view value = text.substr(colon + 1);
    while (!value.empty() && (value[0] == ' ' || value[0] == '\t')) value.remove_prefix(1);
    if (EqualsNoCase(name, "Content-Length")) {
      std::uint64_t n = 0;
      std::size_t i = 0;
      for (; i < value.size() && value[i] >= '0' && value[i] <= '9' && n < (1ull << 60); ++i)
        n = n * 10 + static_cast<unsigned>(value[i] - '0');
      if (i > 0) {
        h.HasLength = true;
        h.Length = n;
      }
    } else if (entry) {
      std::string* slot = nullptr;
      switch (name.size()) {
        case 2: if (EqualsNoCase(name, "To")) slot = &entry->To; break;
        case 4:
          if (EqualsNoCase(name, "Date")) slot = &entry->Date;
          else if (EqualsNoCase(name, "From")) slot = &entry->From;
          break;
        case 7: if (EqualsNoCase(name, "Subject")) slot = &entry->Subject; break;
        case 10:
          if (EqualsNoCase(name, "Message-ID")) slot = &entry->MessageId;
          else if (EqualsNoCase(name, "References")) slot = &entry->References;
          break;
        case 11: if (EqualsNoCase(name, "In-Reply-To")) slot = &entry->InReplyTo; break;
        case 19:
          if (EqualsNoCase(name, "Content-Disposition") && ContainsNoCase(value, "attachment"))
            entry->HasAttachments = true;
          break;
        default: break;
      }
      if (slot && slot->empty()) {
        slot->assign(value);
        field = slot;
      }
    }
    pos = line.Next;
  }
  h.BodyStart = pos;
  return h;
}

bool BodyHasFileName(std::string_view body) {
  for (std::size_t at = 0;;) {
    const std::size_t i = FindBytes(body, "ilename", at);
    if (i == std::string_view::npos) return false;
    if (i > 0 && (body[i - 1] == 'f' || body[i - 1] == 'F') && i + 7 < body.size() &&
        (body[i + 7] == '=' || body[i + 7] == '*'))
      return true;
    at = i + 7;
  }
}

// Where a Content-Length that ends the body at target lands: the next From_ line's
// start, or d.size(); npos when it lands on neither.
std::size_t LengthLanding(const TLines& lines, std::string_view d, std::uint64_t target) {
  if (target > d.size()) return std::string_view::npos;
  if (target == d.size()) return d.size();
  const std::size_t at = static_cast<std::size_t>(target);
  if (at > 0 && d[at - 1] != lines.Eol()) return std::string_view::npos;
  if (StartsWith(d.substr(at), kFrom)) return at;
  const auto sep = lines.At(at);
  if (!sep.Empty()) return std::string_view::npos;
  if (sep.Next >= d.size()) return d.size();
  return StartsWith(d.substr(sep.Next), kFrom) ? sep.Next : std::string_view::npos;
}

}  // namespace

bool LooksLikeHeaderField(std::string_view line) {
  std::size_t i = 0;
  for (; i < line.size() && i < 128; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == ':') return i > 0;
    if (c == ' ' || c == '\t') break;
    if (c < 32 || c >= 127) return false;
  }
  // Old mail puts spaces before the colon ("To    : Mary Smith").
  if (i == 0) return false;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i < line.size() && line[i] == ':';
}

std::size_t FirstFromLine(std::string_view bytes) {
  std::size_t start = 0;
  if (StartsWith(bytes, "\xEF\xBB\xBF")) start = 3;
  if (StartsWith(bytes.substr(start), kFrom)) return start;
  const TLines lines(bytes);
  // A message's own header is not junk before a From_ line.
  if (LooksLikeHeaderField(lines.Text(lines.At(start)))) return std::string_view::npos;
  // Junk ends at the first line that starts "From " and is followed by a header field.
  const std::size_t limit = std::min(bytes.size(), kJunkSearch);
  for (std::size_t pos = lines.At(start).Next; pos < limit;) {
    const auto line = lines.At(pos);
    if (StartsWith(lines.Text(line), kFrom) && line.Next < bytes.size() &&
        LooksLikeHeaderField(lines.Text(lines.At(line.Next))))
      return pos;
    pos = line.Next;
  }
  return std::string_view::npos;
}

std::uint64_t MessageStart(std::string_view message) {
  const std::size_t nl = message.find_first_of("\r\n");
  if (nl == std::string_view::npos) return message.size();
  if (message[nl] == '\r' && nl + 1 < message.size() && message[nl + 1] == '\n') return nl + 2;
  return nl + 1;
}

std::uint64_t MessageEnd(std::string_view m) {
  const auto ends = [&](std::string_view tail) {
    return m.size() >= tail.size() && m.substr(m.size() - tail.size()) == tail;
  };
  if (ends("\r\n\r\n")) return m.size() - 2;
  if (ends("\n\n") || ends("\r\r")) return m.size() - 1;
  return m.size();
}

void ReadHeader(std::string_view message, TMessageEntry& entry) {
  const TLines lines(message);
  const THeaderScan h = ScanHeader(lines, message, 0, &entry);
  if (!entry.HasAttachments) entry.HasAttachments = BodyHasFileName(message.substr(h.BodyStart));
}

bool ScanMbox(const TScanJob& job) {
  const std::string_view d = job.Bytes;
  const TLines lines(d);
  TWarnings warn(*job.File, job.Warnings);
  std::size_t pos = FirstFromLine(d);
  if (pos == std::string_view::npos) return true;
  if (pos > 0 && job.From == 0)
    warn.Add(TWarnings::kJunk, 0,
             std::to_string(pos) + " bytes before the first From_ line belong to no message");
  std::uint32_t index = 0;
  std::uint64_t released = 0;
  TMessageEntry entry;
  bool go = true;
  while (go && pos < d.size() && pos < job.To) {
    const bool wanted = pos >= job.From;
    const auto fromLine = lines.At(pos);
    const std::string_view fromText = lines.Text(fromLine);
    if (wanted) {
      entry = TMessageEntry{};
      entry.File = *job.File;
      entry.Offset = pos;
      entry.Index = index;
      entry.FromLine.assign(fromText);
      if (!FromLineHasDate(fromText))
        warn.Add(TWarnings::kNoDate, pos, "From_ line with no date: " + entry.FromLine);
    }
    const THeaderScan h = ScanHeader(lines, d, fromLine.Next, wanted ? &entry : nullptr);
    std::size_t next = std::string_view::npos;
    bool cut = false;
    if (h.HasLength) {
      next = LengthLanding(lines, d, h.BodyStart + h.Length);
      if (next == std::string_view::npos && wanted)
        warn.Add(TWarnings::kLength, pos,
                 "Content-Length " + std::to_string(h.Length) +
                     (h.BodyStart + h.Length > d.size()
                          ? " runs past the end of the file"
                          : " does not end at a From_ line") +
                     "; the message ends at the next From_ line instead");
      cut = next == std::string_view::npos && h.BodyStart + h.Length > d.size();
    }
    if (next == std::string_view::npos) next = NextOpening(lines, d, h.BodyStart);
    if (next < d.size()) cut = false;
    if (wanted) {
      const std::string_view message = d.substr(pos, next - pos);
      const std::uint64_t start = MessageStart(message);
      entry.Length = next - pos;
      entry.Size = std::max(start, MessageEnd(message)) - start;
      if (!entry.HasAttachments && h.BodyStart < next)
        entry.HasAttachments = BodyHasFileName(d.substr(h.BodyStart, next - h.BodyStart));
      if (fromLine.Next >= next || entry.Size == 0) {
        cut = true;
        warn.Add(TWarnings::kCut, pos, "From_ line followed by nothing");
      } else if (next == d.size() && d.back() != lines.Eol()) {
        cut = true;
        warn.Add(TWarnings::kCut, pos, "the file ends inside this message's last line");
      } else if (cut) {
        warn.Add(TWarnings::kCut, pos, "the file ends before this message does");
      }
      entry.Truncated = cut;
      go = job.Each(entry);
    }
    ++index;
    pos = next;
    if (job.Done && pos - released >= kReleaseEvery) {
      released = pos;
      job.Done(pos);
    }
  }
  warn.Close();
  return go;
}

}  // namespace korvel::mbox
