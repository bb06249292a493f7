#include "mime/savefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <system_error>

#include "charset/korvelchar.h"

namespace korvel {

namespace {

// Longest file name most Linux file systems accept, in bytes.
constexpr std::size_t kMaxName = 255;
// Beyond this many candidates the directory is taken to be unusable for the name.
constexpr int kMaxCounter = 100000;
// Long writes go in pieces of this size, so a cancel is noticed soon.
constexpr std::size_t kWritePiece = std::size_t{4} << 20;
// Bytes up to this size are hashed as they are written, bigger ones only when a part of
// the same name and size comes: hashing every big file costs more than reading back the
// few that such a part needs.
constexpr std::size_t kHashAtOnce = std::size_t{64} << 10;

[[noreturn]] void ThrowErrno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const { return fd_; }
  // Closes now and reports the close's own error (0 when fine).
  int Close() {
    int err = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) err = errno;
    fd_ = -1;
    return err;
  }

 private:
  int fd_;
};

// Splits a name into stem and last extension (with its dot); a leading dot starts no
// extension, so ".profile" has none.
void SplitExtension(const std::string& name, std::string& stem, std::string& ext) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    stem = name;
    ext.clear();
  } else {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
}

// Cuts s to at most n bytes without splitting a UTF-8 sequence.
std::string CutTo(const std::string& s, std::size_t n) {
  if (s.size() <= n) return s;
  std::size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// The candidate name for a counter (1 = the name itself), shortened to fit.
std::string Candidate(const std::string& stem, const std::string& ext, int counter) {
  const std::string suffix = counter > 1 ? " (" + std::to_string(counter) + ")" : "";
  std::string s = stem, e = ext;
  if (s.size() + suffix.size() + e.size() > kMaxName) {
    if (suffix.size() + e.size() + 1 > kMaxName) {
      // An absurd extension is kept as part of the stem instead.
      s += e;
      e.clear();
    }
    s = CutTo(s, kMaxName - suffix.size() - e.size());
    if (s.empty()) s.push_back('_');
  }
  return s + suffix + e;
}

// True when name in dirFd is a regular file (not a link) holding exactly bytes.
bool HoldsExactly(int dirFd, const std::string& name, std::string_view bytes) {
  TFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.Get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<std::uint64_t>(st.st_size) != bytes.size()) return false;
  char buf[65536];
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    const std::size_t got = static_cast<std::size_t>(n);
    if (got > bytes.size() - done || bytes.compare(done, got, std::string_view(buf, got)) != 0)
      return false;
    done += got;
  }
  return true;
}

std::size_t HashOf(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

// Writes all of bytes; the errno of the failure, or 0.
int WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}


}  // namespace

// ---- saver ----------------------------------------------------------------------------

TAttachmentSaver::TAttachmentSaver(std::string dir, const std::atomic<bool>* cancel)
    : dir_(std::move(dir)), cancel_(cancel) {
  prefix_ = !dir_.empty() && dir_.back() == '/' ? dir_ : dir_ + "/";
}

TAttachmentSaver::~TAttachmentSaver() {
  if (dirFd_ >= 0) ::close(dirFd_);
}

int TAttachmentSaver::OpenDir() {
  if (dirFd_ >= 0) return dirFd_;
  if (dir_.empty()) ThrowErrno(ENOENT, "cannot save into an unnamed directory");
  int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    // Re-created step by step; the mode leaves the rest to the user's umask.
    for (std::size_t slash = dir_.find('/', 1);; slash = dir_.find('/', slash + 1)) {
      const std::string step = dir_.substr(0, slash);
      if (::mkdir(step.c_str(), 0777) != 0 && errno != EEXIST)
        ThrowErrno(errno, "cannot create directory " + step);
      if (slash == std::string::npos) break;
    }
    fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) ThrowErrno(errno, "cannot open directory " + dir_);
  dirFd_ = fd;
  return fd;
}

std::size_t TAttachmentSaver::HashOfFile(const std::string& name) {
  TFd fd(::openat(dirFd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  std::string bytes;
  struct stat st {};
  if (fd.Get() >= 0 && ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode)) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd.Get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
  }
  return HashOf(bytes);
}

bool TAttachmentSaver::FindIdentical(TNameState& state, std::string_view bytes,
                                     TSavedFile& saved) {
  if (!state.Sizes.count(bytes.size())) return false;
  // Candidates of this size are hashed once, when a part of their size first comes.
  auto [from, to] = state.Unhashed.equal_range(bytes.size());
  for (auto it = from; it != to; ++it)
    state.Hashed.emplace(HashOfFile(Candidate(state.Stem, state.Ext, it->second)), it->second);
  state.Unhashed.erase(from, to);
  auto [first, last] = state.Hashed.equal_range(HashOf(bytes));
  int best = 0;
  // The hash only narrows the search; the bytes decide, the lowest counter first.
  for (bool found = true; found;) {
    found = false;
    int next = 0;
    for (auto it = first; it != last; ++it)
      if (it->second > best && (next == 0 || it->second < next)) next = it->second;
    if (next == 0) break;
    best = next;
    found = true;
    const std::string name = Candidate(state.Stem, state.Ext, next);
    if (HoldsExactly(dirFd_, name, bytes)) {
      saved.Name = name;
      saved.Path = prefix_ + name;
      saved.Reused = true;
      return true;
    }
  }
  return false;
}

namespace {
// Stops a fill that was cancelled.
struct TStopFill {};
}  // namespace

std::uint64_t TAttachmentSaver::Write(int fd, const std::string& name, const std::string& path,
                                      const TPieceFill& fill) {
  TFd file(fd);
  int err = 0;
  bool cancelled = false;
  std::uint64_t size = 0;
  // After a failed write the rest is taken and dropped: the fill runs to its end, as it
  // would have before a Save of the whole bytes. A cancel stops it at once.
  const TPieceWriter write = [&](std::string_view piece) {
    for (std::size_t done = 0; done < piece.size() && err == 0;) {
      if (cancel_ && cancel_->load(std::memory_order_relaxed)) {
        cancelled = true;
        throw TStopFill();
      }
      const std::size_t n = std::min(kWritePiece, piece.size() - done);
      err = WriteAll(file.Get(), piece.substr(done, n));
      done += n;
    }
    size += piece.size();
  };
  try {
    fill(write);
  } catch (const TStopFill&) {
  } catch (...) {
    file.Close();
    ::unlinkat(dirFd_, name.c_str(), 0);
    throw;
  }
  const int closeErr = file.Close();
  if (err == 0) err = closeErr;
  if (err != 0 || cancelled) {
    ::unlinkat(dirFd_, name.c_str(), 0);
    if (cancelled) throw TSaveCancelled();
    ThrowErrno(err, "cannot write " + path);
  }
  return size;
}

TAttachmentSaver::TNameState& TAttachmentSaver::StateOf(const std::string& safe) {
  OpenDir();
  auto [it, fresh] = names_.try_emplace(safe);
  if (fresh) SplitExtension(safe, it->second.Stem, it->second.Ext);
  return it->second;
}

int TAttachmentSaver::Create(const TNameState& state, int counter, TSavedFile& saved) {
  saved.Name = Candidate(state.Stem, state.Ext, counter);
  saved.Path = prefix_ + saved.Name;
  return ::openat(dirFd_, saved.Name.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

void TAttachmentSaver::StartAgain() {
  ::close(dirFd_);
  dirFd_ = -1;
  names_.clear();
}

TSavedFile TAttachmentSaver::Save(std::string_view name, std::string_view bytes) {
  const std::string safe = SafeFileName(name);
  for (int attempt = 0;; ++attempt) {
    TNameState& state = StateOf(safe);
    TSavedFile saved;
    if (FindIdentical(state, bytes, saved)) return saved;
    bool vanished = false;
    while (state.Scanned < kMaxCounter) {
      const int counter = state.Scanned + 1;
      const int fd = Create(state, counter, saved);
      if (fd >= 0) {
        Write(fd, saved.Name, saved.Path, [bytes](const TPieceWriter& write) { write(bytes); });
        state.Scanned = counter;
        state.Sizes.insert(bytes.size());
        if (bytes.size() <= kHashAtOnce)
          state.Hashed.emplace(HashOf(bytes), counter);
        else
          state.Unhashed.emplace(bytes.size(), counter);
        return saved;
      }
      const int err = errno;
      if (err == ENOENT && attempt == 0) {
        vanished = true;
        break;
      }
      if (err != EEXIST) ThrowErrno(err, "cannot create " + saved.Path);
      // Taken (a file, a link, anything): keep it if it already is this attachment.
      state.Scanned = counter;
      struct stat st {};
      if (::fstatat(dirFd_, saved.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(st.st_mode))
        continue;
      state.Note(counter, static_cast<std::uint64_t>(st.st_size));
      if (static_cast<std::uint64_t>(st.st_size) == bytes.size() &&
          HoldsExactly(dirFd_, saved.Name, bytes)) {
        saved.Reused = true;
        return saved;
      }
    }
    if (!vanished) break;
    // The directory went away since it was opened: start again in a new one.
    StartAgain();
  }
  ThrowErrno(EEXIST, "no free name for " + prefix_ + safe);
}

bool TAttachmentSaver::SaveInPieces(std::string_view name, const TPieceFill& fill,
                                    TSavedFile& saved) {
  const std::string safe = SafeFileName(name);
  for (int attempt = 0;; ++attempt) {
    TNameState& state = StateOf(safe);
    // Files known under the name might hold these very bytes.
    if (!state.Sizes.empty() || state.Scanned >= kMaxCounter) return false;
    const int counter = state.Scanned + 1;
    saved = TSavedFile();
    const int fd = Create(state, counter, saved);
    if (fd < 0) {
      const int err = errno;
      if (err == EEXIST) return false;  // taken: Save compares it with the bytes
      if (err != ENOENT || attempt != 0) ThrowErrno(err, "cannot create " + saved.Path);
      StartAgain();
      continue;
    }
    const std::uint64_t size = Write(fd, saved.Name, saved.Path, fill);
    state.Scanned = counter;
    state.Note(counter, size);
    return true;
  }
}

TSavedFile SaveAttachment(const std::string& dir, std::string_view name, std::string_view bytes) {
  TAttachmentSaver saver(dir);
  return saver.Save(name, bytes);
}

}  // namespace korvel
