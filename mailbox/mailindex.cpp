// The saved index: a header, the stamps of the mailbox, the file names once each, the
// warnings, then the entries as fixed records and the block of their texts, all integers
// little-endian. Loading checks every length and every record against the bytes there
// are, so a damaged or cut file is refused, never read past.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "mailbox.h"

namespace korvel {
namespace {

constexpr char kMagic[8] = {'K', 'V', 'M', 'B', 'I', 'D', 'X', '2'};

// One entry: file id, offset, length, size, index and flags, where its texts start in the
// block, then the lengths of its nine texts; eight-byte aligned in the file.
constexpr std::size_t kTexts = 9;
constexpr std::size_t kRecord = 88;

std::uint64_t Le64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}
std::uint32_t Le32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}
void PutLe64(char* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}
void PutLe32(char* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

class TWriter {
 public:
  void U64(std::uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
    out.append(b, 8);
  }
  void Str(std::string_view s) {
    U64(s.size());
    out.append(s);
  }
  std::string out;
};

class TReader {
 public:
  explicit TReader(std::string_view in) : in_(in) {}
  bool U64(std::uint64_t& v) {
    if (in_.size() < 8) return false;
    v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t(static_cast<unsigned char>(in_[i])) << (8 * i);
    in_.remove_prefix(8);
    return true;
  }
  template <class T>
  bool Num(T& v) {
    std::uint64_t u;
    if (!U64(u)) return false;
    v = static_cast<T>(u);
    return true;
  }
  bool Str(std::string& s) {
    std::uint64_t n;
    if (!U64(n) || n > in_.size()) return false;
    s.assign(in_.substr(0, n));
    in_.remove_prefix(n);
    return true;
  }
  bool AtEnd() const { return in_.empty(); }
  std::string_view Rest() const { return in_; }

 private:
  std::string_view in_;
};

bool StampOf(const std::string& path, TMailIndex::TStamp& stamp) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  stamp.Path = path;
  stamp.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
  stamp.ModifiedNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

// What changes when a mailbox changes: an mbox's size and time; a folder's and each
// folder's within it time (a message added, removed or renamed with new flags); the
// mboxes inside.
std::vector<TMailIndex::TStamp> StampsOf(const std::string& path,
                                         const std::vector<std::string>& mboxes) {
  namespace fs = std::filesystem;
  std::vector<TMailIndex::TStamp> stamps;
  TMailIndex::TStamp s;
  if (StampOf(path, s)) stamps.push_back(s);
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return stamps;
  fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    if (it->is_directory(typeError) && StampOf(it->path().string(), s)) stamps.push_back(s);
  }
  for (const auto& m : mboxes)
    if (StampOf(m, s)) stamps.push_back(s);
  return stamps;
}

// An entry's texts in the order the records keep them.
template <class TEntry>
auto* TextOf(TEntry& e, std::size_t k) {
  decltype(&e.FromLine) texts[kTexts] = {&e.FromLine, &e.Flags,     &e.Date,
                                         &e.From,     &e.To,        &e.Subject,
                                         &e.MessageId, &e.InReplyTo, &e.References};
  return texts[k];
}

}  // namespace

// The records and texts: built in memory, or a saved index mapped as it lies on disk.
struct TMailIndex::TStore {
  std::vector<std::string> Files;
  std::string OwnRecords, OwnTexts;  // a built index
  const char* Records = nullptr;
  std::size_t Count = 0;
  std::string_view Texts;
  void* Map = nullptr;  // a loaded one
  std::size_t MapSize = 0;
  TStore() = default;
  TStore(const TStore&) = delete;
  TStore& operator=(const TStore&) = delete;
  ~TStore() {
    if (Map) ::munmap(Map, MapSize);
  }
};

std::size_t TMailIndex::Count() const { return store_ ? store_->Count : 0; }

TMessageEntry TMailIndex::Message(std::size_t i) const {
  const TStore& s = *store_;
  const char* r = s.Records + i * kRecord;
  TMessageEntry e;
  e.File = s.Files[Le64(r)];
  e.Offset = Le64(r + 8);
  e.Length = Le64(r + 16);
  e.Size = Le64(r + 24);
  const std::uint64_t bits = Le64(r + 32);
  e.Index = static_cast<std::uint32_t>(bits);
  e.HasAttachments = (bits >> 32) & 1;
  e.Truncated = (bits >> 33) & 1;
  std::uint64_t at = Le64(r + 40);
  for (std::size_t k = 0; k < kTexts; ++k) {
    const std::uint32_t n = Le32(r + 48 + 4 * k);
    TextOf(e, k)->assign(s.Texts.substr(at, n));
    at += n;
  }
  return e;
}

TMailIndex TMailIndex::Build(TMailbox& box) {
  TMailIndex index;
  index.Path = box.Path();
  auto store = std::make_shared<TStore>();
  std::map<std::string, std::uint64_t, std::less<>> fileIds;
  std::vector<std::string> mboxes;
  const std::size_t warningsBefore = box.Warnings().size();
  box.Scan([&](const TMessageEntry& e) {
    auto [file, added] = fileIds.try_emplace(e.File, store->Files.size());
    if (added) {
      store->Files.push_back(e.File);
      if (!e.FromLine.empty()) mboxes.push_back(e.File);
    }
    char r[kRecord] = {};
    PutLe64(r, file->second);
    PutLe64(r + 8, e.Offset);
    PutLe64(r + 16, e.Length);
    PutLe64(r + 24, e.Size);
    PutLe64(r + 32, e.Index | (std::uint64_t(e.HasAttachments) << 32) |
                        (std::uint64_t(e.Truncated) << 33));
    PutLe64(r + 40, store->OwnTexts.size());
    for (std::size_t k = 0; k < kTexts; ++k) {
      const std::string& t = *TextOf(e, k);
      // A header value over 4 GB cannot be; keep the first 4 GB of one that claims to.
      const std::size_t n = std::min<std::size_t>(t.size(), UINT32_MAX);
      PutLe32(r + 48 + 4 * k, static_cast<std::uint32_t>(n));
      store->OwnTexts.append(t, 0, n);
    }
    store->OwnRecords.append(r, kRecord);
    return true;
  });
  store->Records = store->OwnRecords.data();
  store->Count = store->OwnRecords.size() / kRecord;
  store->Texts = store->OwnTexts;
  index.Warnings.assign(box.Warnings().begin() + static_cast<std::ptrdiff_t>(warningsBefore),
                        box.Warnings().end());
  index.Stamps = StampsOf(index.Path, mboxes);
  index.store_ = std::move(store);
  return index;
}

void TMailIndex::Save(const std::string& file) const {
  TWriter w;
  w.out.append(kMagic, sizeof kMagic);
  w.Str(Path);
  w.U64(Stamps.size());
  for (const auto& s : Stamps) {
    w.Str(s.Path);
    w.U64(s.Size);
    w.U64(static_cast<std::uint64_t>(s.ModifiedNs));
  }
  static const TStore kEmpty;
  const TStore& store = store_ ? *store_ : kEmpty;
  w.U64(store.Files.size());
  for (const auto& f : store.Files) w.Str(f);
  w.U64(Warnings.size());
  for (const auto& x : Warnings) {
    w.Str(x.File);
    w.U64(x.Offset);
    w.Str(x.Text);
  }
  w.U64(store.Count);
  w.U64(store.Texts.size());
  w.out.append((8 - w.out.size() % 8) % 8, '\0');  // records start eight-byte aligned
  // Written beside and renamed over: a cancelled save leaves the old index whole.
  const std::string part = file + ".part";
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), part);
  bool ok = true;
  for (const std::string_view piece :
       {std::string_view(w.out), std::string_view(store.Records, store.Count * kRecord),
        store.Texts}) {
    for (std::size_t done = 0; ok && done < piece.size();) {
      const ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else done += static_cast<std::size_t>(n);
    }
  }
  const int err = errno;
  if (::close(fd) != 0 && ok) ok = false;
  if (!ok) {
    ::unlink(part.c_str());
    throw std::system_error(err ? err : EIO, std::generic_category(), part);
  }
  std::error_code ec;
  std::filesystem::rename(part, file, ec);
  if (ec) throw std::system_error(ec, file);
}

bool TMailIndex::Load(const std::string& file, const std::string& mailboxPath, TMailIndex& out) {
  auto store = std::make_shared<TStore>();
  {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) < sizeof kMagic) {
      ::close(fd);
      return false;
    }
    store->MapSize = static_cast<std::size_t>(st.st_size);
    void* p = ::mmap(nullptr, store->MapSize, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return false;
    store->Map = p;
  }
  const std::string_view bytes(static_cast<const char*>(store->Map), store->MapSize);
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
  TReader r(bytes.substr(sizeof kMagic));
  TMailIndex index;
  std::uint64_t n;
  if (!r.Str(index.Path) || index.Path != mailboxPath || !r.U64(n)) return false;
  for (std::uint64_t i = 0; i < n; ++i) {
    TStamp s, now;
    if (!r.Str(s.Path) || !r.U64(s.Size) || !r.Num(s.ModifiedNs)) return false;
    if (!StampOf(s.Path, now) || !(now == s)) return false;  // the mailbox changed
    index.Stamps.push_back(std::move(s));
  }
  if (!r.U64(n) || n > bytes.size()) return false;
  store->Files.resize(n);
  for (auto& f : store->Files)
    if (!r.Str(f)) return false;
  if (!r.U64(n) || n > bytes.size()) return false;
  index.Warnings.resize(n);
  for (auto& x : index.Warnings)
    if (!r.Str(x.File) || !r.U64(x.Offset) || !r.Str(x.Text)) return false;
  std::uint64_t count, textSize;
  if (!r.U64(count) || !r.U64(textSize)) return false;
  std::size_t at = bytes.size() - r.Rest().size();
  at += (8 - at % 8) % 8;
  if (at > bytes.size() || count > (bytes.size() - at) / kRecord ||
      textSize != bytes.size() - at - count * kRecord)
    return false;
  store->Records = bytes.data() + at;
  store->Count = static_cast<std::size_t>(count);
  store->Texts = bytes.substr(at + count * kRecord);
  // Every record is checked once here, so that Message never reads past the texts.
  for (std::size_t i = 0; i < store->Count; ++i) {
    const char* rec = store->Records + i * kRecord;
    if (Le64(rec) >= store->Files.size()) return false;
    std::uint64_t end = Le64(rec + 40);
    for (std::size_t k = 0; k < kTexts; ++k) end += Le32(rec + 48 + 4 * k);
    if (end > textSize) return false;
  }
  index.store_ = std::move(store);
  out = std::move(index);
  return true;
}

}  // namespace korvel
