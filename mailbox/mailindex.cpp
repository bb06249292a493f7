// The saved index: a header, the stamps of the mailbox, the file names once each, then
// the entries, all integers little-endian. Loading checks every length against the
// bytes left, so a damaged or cut file is refused, never read past.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "mailbox.h"

namespace korvel {
namespace {

constexpr char kMagic[8] = {'K', 'V', 'M', 'B', 'I', 'D', 'X', '1'};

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
                                         const std::vector<TMessageEntry>& messages) {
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
  std::string last;
  for (const auto& m : messages)
    if (!m.FromLine.empty() && m.File != last && StampOf(m.File, s)) {
      stamps.push_back(s);
      last = m.File;
    }
  return stamps;
}

}  // namespace

TMailIndex TMailIndex::Build(TMailbox& box) {
  TMailIndex index;
  index.Path = box.Path();
  const std::size_t warningsBefore = box.Warnings().size();
  box.Scan([&](const TMessageEntry& e) {
    index.Messages.push_back(e);
    return true;
  });
  index.Warnings.assign(box.Warnings().begin() + static_cast<std::ptrdiff_t>(warningsBefore),
                        box.Warnings().end());
  index.Stamps = StampsOf(index.Path, index.Messages);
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
  std::map<std::string_view, std::uint64_t> fileIds;
  std::vector<std::string_view> files;
  for (const auto& m : Messages)
    if (fileIds.emplace(m.File, files.size()).second) files.push_back(m.File);
  w.U64(files.size());
  for (const auto f : files) w.Str(f);
  w.U64(Warnings.size());
  for (const auto& x : Warnings) {
    w.Str(x.File);
    w.U64(x.Offset);
    w.Str(x.Text);
  }
  w.U64(Messages.size());
  for (const auto& m : Messages) {
    w.U64(fileIds[m.File]);
    w.U64(m.Offset);
    w.U64(m.Length);
    w.U64(m.Size);
    w.U64(m.Index | (std::uint64_t(m.HasAttachments) << 32) | (std::uint64_t(m.Truncated) << 33));
    for (const std::string* s : {&m.FromLine, &m.Flags, &m.Date, &m.From, &m.To, &m.Subject,
                                 &m.MessageId, &m.InReplyTo, &m.References})
      w.Str(*s);
  }
  // Written beside and renamed over: a cancelled save leaves the old index whole.
  const std::string part = file + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(w.out.data(), static_cast<std::streamsize>(w.out.size()));
    out.close();
    if (!out) throw std::system_error(errno, std::generic_category(), part);
  }
  std::error_code ec;
  std::filesystem::rename(part, file, ec);
  if (ec) throw std::system_error(ec, file);
}

bool TMailIndex::Load(const std::string& file, const std::string& mailboxPath, TMailIndex& out) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return false;
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    return false;
  TReader r(std::string_view(bytes).substr(sizeof kMagic));
  TMailIndex index;
  std::uint64_t n;
  if (!r.Str(index.Path) || index.Path != mailboxPath || !r.U64(n)) return false;
  for (std::uint64_t i = 0; i < n; ++i) {
    TStamp s, now;
    if (!r.Str(s.Path) || !r.U64(s.Size) || !r.Num(s.ModifiedNs)) return false;
    if (!StampOf(s.Path, now) || !(now == s)) return false;  // the mailbox changed
    index.Stamps.push_back(std::move(s));
  }
  std::vector<std::string> files;
  if (!r.U64(n) || n > bytes.size()) return false;
  files.resize(n);
  for (auto& f : files)
    if (!r.Str(f)) return false;
  if (!r.U64(n) || n > bytes.size()) return false;
  index.Warnings.resize(n);
  for (auto& x : index.Warnings)
    if (!r.Str(x.File) || !r.U64(x.Offset) || !r.Str(x.Text)) return false;
  if (!r.U64(n) || n > bytes.size() / 8) return false;
  index.Messages.resize(n);
  for (auto& m : index.Messages) {
    std::uint64_t fileId, bits;
    if (!r.U64(fileId) || fileId >= files.size() || !r.U64(m.Offset) || !r.U64(m.Length) ||
        !r.U64(m.Size) || !r.U64(bits))
      return false;
    m.File = files[fileId];
    m.Index = static_cast<std::uint32_t>(bits);
    m.HasAttachments = (bits >> 32) & 1;
    m.Truncated = (bits >> 33) & 1;
    for (std::string* s : {&m.FromLine, &m.Flags, &m.Date, &m.From, &m.To, &m.Subject,
                           &m.MessageId, &m.InReplyTo, &m.References})
      if (!r.Str(*s)) return false;
  }
  if (!r.AtEnd()) return false;
  out = std::move(index);
  return true;
}

}  // namespace korvel
