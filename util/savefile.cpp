#include "util/savefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace korvel {

namespace {

// Longest file name most Linux file systems accept, in bytes.
constexpr std::size_t kMaxName = 255;
// Beyond this many candidates the directory is taken to be unusable for the name.
constexpr int kMaxCounter = 100000;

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

std::string SafeFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return "_";
  std::string safe(name);
  for (char& c : safe) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/') c = '_';
  }
  return safe;
}

TSavedFile SaveAttachment(const std::string& dir, std::string_view name, std::string_view bytes) {
  if (dir.empty()) ThrowErrno(ENOENT, "cannot save into an unnamed directory");
  TFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.Get() < 0) ThrowErrno(errno, "cannot open directory " + dir);
  const std::string prefix = dir.back() == '/' ? dir : dir + "/";

  std::string stem, ext;
  SplitExtension(SafeFileName(name), stem, ext);

  for (int counter = 1; counter <= kMaxCounter; ++counter) {
    TSavedFile saved;
    saved.Name = Candidate(stem, ext, counter);
    saved.Path = prefix + saved.Name;
    TFd fd(::openat(dirFd.Get(), saved.Name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.Get() < 0) {
      const int err = errno;
      if (err != EEXIST) ThrowErrno(err, "cannot create " + saved.Path);
      // Taken (a file, a link, anything): keep it if it already is this attachment.
      if (HoldsExactly(dirFd.Get(), saved.Name, bytes)) {
        saved.Reused = true;
        return saved;
      }
      continue;
    }
    int err = WriteAll(fd.Get(), bytes);
    const int closeErr = fd.Close();
    if (err == 0) err = closeErr;
    if (err != 0) {
      ::unlinkat(dirFd.Get(), saved.Name.c_str(), 0);
      ThrowErrno(err, "cannot write " + saved.Path);
    }
    return saved;
  }
  ThrowErrno(EEXIST, "no free name for " + prefix + stem + ext);
}

}  // namespace korvel
