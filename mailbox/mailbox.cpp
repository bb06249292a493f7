#include "util/fileread.h"
#include "mailbox.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "mboxscan.h"
#include "mime/mimemess.h"
#include "mime/mimeparser.h"
#include "util/findbytes.h"
#include "util/korvelutil.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// How much of a file's start decides what it is.
constexpr std::size_t kSniff = 64 * 1024;

[[noreturn]] void ThrowErrno(const std::string& file) {
  throw std::system_error(errno, std::generic_category(), file);
}


// Most files tell what they are by their first line (a From_ line, a header field): that
// much is read first, the rest only when junk may come before a From_ line.
constexpr std::size_t kFirstLook = 4096;

std::string ReadStart(const std::string& file) {
  TFd fd(file);
  std::string start(kFirstLook, '\0');
  start.resize(ReadAt(fd.Get(), start.data(), start.size(), 0, file));
  if (start.size() < kFirstLook) return start;
  const std::size_t bom = start.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const std::size_t eol = start.find_first_of("\r\n", bom);
  if (eol != std::string::npos) {
    const std::string_view first = std::string_view(start).substr(bom, eol - bom);
    if (first.starts_with("From ") || mbox::LooksLikeHeaderField(first)) return start;
  }
  start.resize(kSniff);
  start.resize(kFirstLook + ReadAt(fd.Get(), start.data() + kFirstLook,
                                   kSniff - kFirstLook, kFirstLook, file));
  return start;
}

// A whole file mapped for one pass; the pages behind the pass are let go as it goes, so
// what stays resident does not grow with the file.
class TMapped {
 public:
  explicit TMapped(const std::string& file) : fd_(file) {
    struct stat st;
    if (::fstat(fd_.Get(), &st) != 0) ThrowErrno(file);
    if (!S_ISREG(st.st_mode))
      throw std::system_error(EINVAL, std::generic_category(), file + ": not a regular file");
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ == 0) return;
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_NORESERVE, fd_.Get(), 0);
    if (p == MAP_FAILED) ThrowErrno(file);
    data_ = static_cast<const char*>(p);
    ::madvise(const_cast<char*>(data_), size_, MADV_SEQUENTIAL);
    Prefault(0);
  }
  ~TMapped() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
  }
  std::string_view Bytes() const { return {data_ ? data_ : "", size_}; }
  void Release(std::uint64_t upTo) {
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t end = upTo / page * page;
    if (!data_ || end <= released_) return;
    ::madvise(const_cast<char*>(data_) + released_, end - released_, MADV_DONTNEED);
    released_ = end;
    Prefault(end);
  }

 private:
  // The pages of the next stretch mapped in one call rather than a fault at a time, which
  // costs a scan of a cached file a third of its time. Kernels before 5.14 fault as before.
  void Prefault(std::uint64_t from) {
#ifdef MADV_POPULATE_READ
    constexpr std::uint64_t kAhead = 64ull << 20;
    const std::uint64_t to = std::min<std::uint64_t>(size_, std::max(from, populated_) + kAhead);
    const std::uint64_t start = std::max(from, populated_);
    if (to <= start) return;
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t aligned = start / page * page;
    ::madvise(const_cast<char*>(data_) + aligned, to - aligned, MADV_POPULATE_READ);
    populated_ = to;
#else
    (void)from;
#endif
  }

  TFd fd_;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::uint64_t released_ = 0;
  std::uint64_t populated_ = 0;
};

// A file that starts with a From_ line and holds one whole message is read as that
// message, as it always was: many .eml files keep the From_ line of the mbox they came
// from.
bool OneWholeMessage(const std::string& path) {
  TMapped file(path);
  std::vector<TMailboxWarning> warnings;
  unsigned count = 0;
  bool whole = false;
  mbox::TScanJob job;
  job.Bytes = file.Bytes();
  job.File = &path;
  job.Warnings = &warnings;
  job.Each = [&](const TMessageEntry& e) {
    whole = e.Offset == 0 && !e.Truncated;
    return ++count < 2;
  };
  mbox::ScanMbox(job);
  return count == 1 && whole;
}

bool IsDir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool IsMaildir(const fs::path& p) { return IsDir(p / "cur") && IsDir(p / "new"); }

bool HasEmlName(const fs::path& p) { return LowerAscii(p.extension().string()) == ".eml"; }

// A file with no extension (Enron's "1.", "2." ... included) whose start is a header.
bool LooksLikeLoneMessage(const fs::path& p, std::string_view start) {
  const std::string ext = p.extension().string();
  if (!(ext.empty() || ext == ".")) return false;
  if (start.substr(0, 4096).find('\0') != std::string_view::npos) return false;
  const std::size_t eol = start.find_first_of("\r\n");
  return mbox::LooksLikeHeaderField(start.substr(0, eol));
}

std::string MaildirFlags(const std::string& name) {
  const std::size_t at = name.rfind(":2,");
  return at == std::string::npos ? std::string() : name.substr(at + 3);
}

// One item of a folder walk: a lone message, an mbox, or a message of a Maildir.
struct TItem {
  std::string Path;
  TMailboxFormat Format;
  std::uint32_t Index = 0;  // in its Maildir
  std::string Flags;
};

std::uint64_t SizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
             ? static_cast<std::uint64_t>(st.st_size)
             : 0;
}

void AddMaildir(const fs::path& dir, std::vector<TItem>& items,
                std::vector<TMailboxWarning>& warnings) {
  std::vector<TItem> found;
  for (const char* sub : {"cur", "new"}) {
    std::error_code ec;
    for (fs::directory_iterator it(dir / sub, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.empty() || name[0] == '.') continue;
      found.push_back({it->path().string(), TMailboxFormat::Maildir, 0, MaildirFlags(name)});
    }
    if (ec) warnings.push_back({(dir / sub).string(), 0, ec.message(), true});
  }
  std::sort(found.begin(), found.end(),
            [](const TItem& a, const TItem& b) { return a.Path < b.Path; });
  for (std::size_t i = 0; i < found.size(); ++i) {
    found[i].Index = static_cast<std::uint32_t>(i);
    items.push_back(std::move(found[i]));
  }
}

// The messages and mailboxes inside dir, all levels down, in name order. Symbolic links
// to folders are not followed, so a loop cannot trap the walk.
std::vector<TItem> WalkFolder(const fs::path& top, std::vector<TMailboxWarning>& warnings) {
  std::vector<TItem> items;
  if (IsMaildir(top)) {
    AddMaildir(top, items, warnings);
    return items;
  }
  std::error_code ec;
  fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    const fs::path& p = it->path();
    if (it->is_directory(typeError)) {
      if (IsMaildir(p)) AddMaildir(p, items, warnings);
      const std::string name = p.filename().string();
      if (name == "cur" || name == "new" || name == "tmp")
        if (IsMaildir(p.parent_path())) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(typeError)) continue;
    if (HasEmlName(p)) {
      items.push_back({p.string(), TMailboxFormat::Message, 0, {}});
      continue;
    }
    std::string start;
    try {
      start = ReadStart(p.string());
    } catch (const std::system_error& e) {
      warnings.push_back({p.string(), 0, e.code().message(), true});
      continue;
    }
    if (TMailbox::LooksLikeMbox(start))
      items.push_back({p.string(),
                       OneWholeMessage(p.string()) ? TMailboxFormat::Message
                                                   : TMailboxFormat::Mbox,
                       0, {}});
    else if (LooksLikeLoneMessage(p, start))
      items.push_back({p.string(), TMailboxFormat::Message, 0, {}});
  }
  if (ec) warnings.push_back({top.string(), 0, ec.message(), true});
  std::stable_sort(items.begin(), items.end(),
                   [](const TItem& a, const TItem& b) { return a.Path < b.Path; });
  return items;
}

// The entry of a file that is one message, with the fields read from its header.
TMessageEntry LoneEntry(const TItem& item, bool fields) {
  TMessageEntry e;
  e.File = item.Path;
  e.Index = item.Index;
  e.Flags = item.Flags;
  if (!fields) {
    // Opened all the same, so that a file that cannot be read is told at once.
    TFd fd(item.Path);
    return e;
  }
  TMapped file(item.Path);
  const std::string_view bytes = file.Bytes();
  e.Length = e.Size = bytes.size();
  mbox::ReadHeader(bytes, e);
  return e;
}

bool ScanMboxFile(const std::string& path, const std::function<bool(const TMessageEntry&)>& each,
                  const TScanRange& range, std::vector<TMailboxWarning>& warnings) {
  TMapped file(path);
  const std::uint64_t size = file.Bytes().size();
  const std::uint64_t first = range.First(), last = range.Last();
  // This shard's bytes within the file.
  if (range.Shards > 1 && (last <= range.Done || first >= range.Done + size)) return true;
  mbox::TScanJob job;
  job.Bytes = file.Bytes();
  job.File = &path;
  job.From = first > range.Done ? first - range.Done : 0;
  job.To = last == UINT64_MAX ? UINT64_MAX : last - range.Done;
  job.Each = each;
  job.Warnings = &warnings;
  job.Done = [&file](std::uint64_t upTo) { file.Release(upTo); };
  return mbox::ScanMbox(job);
}

}  // namespace

bool TMailbox::LooksLikeMbox(std::string_view start) {
  return mbox::FirstFromLine(start) != std::string_view::npos;
}


TMailbox::TMailbox(std::string path) : path_(std::move(path)) {
  std::error_code ec;
  const fs::file_status st = fs::status(path_, ec);
  if (ec) throw std::system_error(ec, path_);
  if (fs::is_directory(st))
    format_ = IsMaildir(path_) ? TMailboxFormat::Maildir : TMailboxFormat::Folder;
  else
    format_ = LooksLikeMbox(ReadStart(path_)) && !OneWholeMessage(path_) ? TMailboxFormat::Mbox
                                                                         : TMailboxFormat::Message;
}

bool TMailbox::Scan(const std::function<bool(const TMessageEntry&)>& each) {
  TScanRange all;
  return Scan(each, all);
}

bool TMailbox::Scan(const std::function<bool(const TMessageEntry&)>& each, TScanRange& range) {
  std::vector<TItem> items;
  if (format_ == TMailboxFormat::Message || format_ == TMailboxFormat::Mbox)
    items.push_back({path_, format_, 0, {}});
  else
    items = WalkFolder(path_, warnings_);
  std::vector<std::uint64_t> sizes;
  std::uint64_t total = 0;
  for (const TItem& item : items) total += sizes.emplace_back(SizeOf(item.Path));
  if (range.Total == 0) range.Total = total;
  bool readable = true;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TItem& item = items[i];
    try {
      if (item.Format == TMailboxFormat::Mbox) {
        const bool go = ScanMboxFile(item.Path, each, range, warnings_);
        range.Done += sizes[i];
        if (!go) return readable;
        continue;
      }
      if (!range.TakeFile(sizes[i])) continue;
      if (!each(LoneEntry(item, range.LoneFields))) return readable;
    } catch (const std::system_error& e) {
      warnings_.push_back({item.Path, 0, e.code().message(), true});
      readable = false;
    }
  }
  return readable;
}

std::uint64_t TScanRange::First() const {
  if (Shards <= 1) return 0;
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(Total) * Shard / Shards);
}

std::uint64_t TScanRange::Last() const {
  if (Shard + 1 >= Shards) return UINT64_MAX;  // the last shard takes what grew, too
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(Total) * (Shard + 1) / Shards);
}

bool TScanRange::TakeFile(std::uint64_t size) {
  const std::uint64_t at = Done;
  Done += size;
  return Shards <= 1 || (at >= First() && at < Last());
}

std::uint64_t TMailbox::Bytes() {
  if (format_ == TMailboxFormat::Message || format_ == TMailboxFormat::Mbox) return SizeOf(path_);
  std::vector<TMailboxWarning> ignored;  // the scan reports them
  std::uint64_t n = 0;
  for (const TItem& item : WalkFolder(path_, ignored)) n += SizeOf(item.Path);
  return n;
}

std::string MessageBytes(const TMessageEntry& entry) {
  TFd fd(entry.File);
  return MessageBytes(entry, fd.Get());
}

std::string MessageBytes(const TMessageEntry& entry, int fd) {
  std::string bytes;
  std::uint64_t length = entry.Length;
  if (entry.FromLine.empty()) {
    struct stat st;
    if (::fstat(fd, &st) != 0) ThrowErrno(entry.File);
    length = static_cast<std::uint64_t>(st.st_size);
  }
  bytes.resize(length);
  bytes.resize(ReadAt(fd, bytes.data(), bytes.size(), entry.Offset, entry.File));
  if (entry.FromLine.empty()) return bytes;
  const std::uint64_t start = mbox::MessageStart(bytes);
  const std::uint64_t end = std::max(start, mbox::MessageEnd(bytes));
  bytes.erase(end);
  bytes.erase(0, start);
  UnquoteFromLines(bytes);
  return bytes;
}

void LoadMessage(const TMessageEntry& entry, TMimeMess& mess) {
  mess.SourceLines.LoadFromText(MessageBytes(entry));
  mess.ParseMessage();
}

std::unique_ptr<TMimeMess> ParseEntry(const TMessageEntry& entry, const TParserOptions& options) {
  auto bytes = std::make_shared<const std::string>(MessageBytes(entry));
  const std::string_view view(*bytes);
  return TMimeParser(options).ParseView(view, std::move(bytes));
}

void UnquoteFromLines(std::string& bytes) {
  // Every line to change holds ">From ": most messages have none, and are not copied.
  if (FindBytes(bytes, ">From ") == std::string::npos) return;
  char* out = bytes.data();
  const char* in = bytes.data();
  const char* const end = in + bytes.size();
  bool lineStart = true;
  while (in < end) {
    if (lineStart && *in == '>') {
      const char* p = in;
      while (p < end && *p == '>') ++p;
      if (end - p >= 5 && std::memcmp(p, "From ", 5) == 0) ++in;  // one '>' less
    }
    // Copy up to and with the next line break.
    const char* stop = in;
    while (stop < end && *stop != '\n' && *stop != '\r') ++stop;
    if (stop < end) ++stop;
    if (out != in) std::memmove(out, in, static_cast<std::size_t>(stop - in));
    out += stop - in;
    lineStart = stop > in && (stop[-1] == '\n' || stop[-1] == '\r');
    in = stop;
  }
  bytes.resize(static_cast<std::size_t>(out - bytes.data()));
}

}  // namespace korvel
