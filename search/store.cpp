/*
 * Finds the message files under an opened path, splits each into the byte ranges of its messages,
 * and reads those ranges back. ListStore gathers the files with their sizes and times,
 * ListMessages turns one of them into places, and ReadMessageBytes fetches a place's bytes, which
 * UnquoteFrom can then unquote. Nothing is kept between calls: a place is just an offset and a
 * length, good while the file stays as it was when split. Whether a file is split as an mbox
 * depends on its first five bytes, not its name.
 */
#include "util/fileread.h"
#include "search/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace korvel {

namespace fs = std::filesystem;

namespace {


bool StartsAsMbox(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[5];
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  return n == 5 && std::memcmp(head, "From ", 5) == 0;
}

// The tests run from cheap to dear: a file is opened only when neither its extension nor its
// parent folder settles the matter. An mbox without an extension is found by that last look.
bool LooksLikeMessageFile(const fs::path& p) {
  const std::string ext = p.extension().string();
  if (ext == ".eml" || ext == ".EML" || ext == ".mbox" || ext == ".mbx") return true;
  if (IsMaildirMessage(p.string())) return true;
  return StartsAsMbox(p.string());
}

}  // namespace

TStoreFile StatStoreFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::system_error(errno, std::generic_category(), path);
  TStoreFile f;
  f.Path = path;
  f.Size = static_cast<std::uint64_t>(st.st_size);
  f.ModifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return f;
}

// The three characters before the last slash must be the folder's whole name. In "/m/cur/1" that
// slash is at 6, characters 3 to 5 are "cur" and character 2 is a slash: true. In "/m/xcur/1" an
// 'x' stands before "cur": false.
bool IsMaildirMessage(const std::string& path) {
  // Asked of every file of a store at each reopen: no path objects.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash < 3) return false;
  const std::string_view parent = std::string_view(path).substr(slash - 3, 3);
  return (parent == "cur" || parent == "new") && (slash == 3 || path[slash - 4] == '/');
}

bool IsMailbox(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return true;
  if (!StartsAsMbox(path)) return false;
  constexpr std::size_t kGlance = std::size_t{4} << 20;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string head(kGlance, '\0');
  std::size_t got = 0;
  try {
    got = ReadAt(fd, head.data(), head.size(), 0, path);
  } catch (const std::system_error&) {
  }
  ::close(fd);
  // A full 4 MiB means the file may go on past it, so it counts as a mailbox unsearched. A failed
  // read leaves got at 0, and the answer is then no.
  if (got == kGlance) return true;
  head.resize(got);
  return head.find("\n\nFrom ") != std::string::npos || head.find("\n\r\nFrom ") != std::string::npos;
}

TStoreListing ListStore(const std::string& path) {
  TStoreListing out;
  std::error_code ec;
  if (!fs::is_directory(path, ec)) {
    out.Files.push_back(StatStoreFile(path));
    return out;
  }
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t recent =
      (static_cast<std::int64_t>(now.tv_sec) - 2) * 1000000000 + now.tv_nsec;
  // A folder's time is taken before its entries are read: a file that comes while they
  // are read changes the time after it, and shows at the next look.
  const auto noteFolder = [&](const std::string& p) {
    try {
      TStoreFile f = StatStoreFile(p);
      f.Size = 0;
      if (f.ModifiedNs >= recent) f.ModifiedNs = -1;
      out.Folders.push_back(std::move(f));
    } catch (const std::system_error&) {
      // Gone since the walk met it: the next look sees it.
    }
  };
  noteFolder(path);
  std::vector<std::string> paths;
  fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
  if (ec) throw std::system_error(ec, path);
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    const std::string name = p.filename().string();
    if (it->is_directory(ec)) {
      // Hidden folders hold programs' state; a Maildir's tmp/ holds messages being written.
      if (name.starts_with(".") || name == "tmp")
        it.disable_recursion_pending();
      else
        noteFolder(p.string());  // before the walk goes into it
      continue;
    }
    if (!it->is_regular_file(ec) || name.starts_with(".")) continue;
    if (LooksLikeMessageFile(p)) paths.push_back(p.string());
  }
  // The walk gives entries in no set order; sorted by path, two listings of an unchanged store
  // line up.
  std::sort(out.Folders.begin(), out.Folders.end(),
            [](const TStoreFile& a, const TStoreFile& b) { return a.Path < b.Path; });
  std::sort(paths.begin(), paths.end());
  out.Files.reserve(paths.size());
  for (const std::string& p : paths) {
    try {
      out.Files.push_back(StatStoreFile(p));
    } catch (const std::system_error&) {
      // Gone since the walk: nothing to list.
    }
  }
  return out;
}

std::vector<TStoreFile> StoreFiles(const std::string& path) { return ListStore(path).Files; }

// A From_ line starts a message only at the file's start or after a blank line, and that blank
// line belongs to neither message. With "From a\nHi\n\nFrom b\nYo\n" the first message starts at
// 7; the second From_ line, at 11, closes it at the blank line's start, 10, for a length of 3. The
// second message runs from 18 to the end at 21.
std::vector<TMessagePlace> ListMessages(const TStoreFile& file, std::uint32_t index) {
  if (!StartsAsMbox(file.Path)) return {{index, 0, file.Size}};
  TFd fd(file.Path);
  std::vector<TMessagePlace> places;
  constexpr std::size_t kBlock = std::size_t{4} << 20;
  std::string buf;
  std::uint64_t bufStart = 0;  // file offset of buf[0]
  std::size_t pos = 0;         // next line's start in buf
  bool eof = false;
  bool previousBlank = true;   // the file's start counts as after a blank line
  std::uint64_t previousStart = 0;
  bool open = false;
  std::uint64_t messageStart = 0;
  const auto close = [&](std::uint64_t end) {
    if (open) places.push_back({index, messageStart, end > messageStart ? end - messageStart : 0});
    open = false;
  };
  for (;;) {
    std::size_t eol = buf.find('\n', pos);
    if (eol == std::string::npos && !eof) {
      // Keep the unfinished line and read the next block behind it.
      buf.erase(0, pos);
      // bufStart moves by exactly what was erased, so bufStart plus an index into buf stays a file
      // offset, and the places are built on that sum. A line longer than a block makes buf grow by
      // another block each round.
      bufStart += pos;
      pos = 0;
      const std::size_t had = buf.size();
      buf.resize(had + kBlock);
      const std::size_t got =
          ReadAt(fd.Get(), buf.data() + had, kBlock, bufStart + had, file.Path);
      buf.resize(had + got);
      if (got == 0) eof = true;
      continue;
    }
    if (pos >= buf.size()) break;
    const std::size_t end = eol == std::string::npos ? buf.size() : eol + 1;
    const std::string_view line(buf.data() + pos, end - pos);
    const std::uint64_t lineStart = bufStart + pos;
    if (previousBlank && line.starts_with("From ")) {
      close(lineStart == 0 ? 0 : previousStart);
      // A From_ line cut off by the file's end has nothing after it: it opens no message, though
      // it still closes the one before.
      if (eol != std::string::npos) {
        open = true;
        messageStart = bufStart + end;
      }
    }
    previousBlank = line == "\n" || line == "\r\n";
    previousStart = lineStart;
    pos = end;
  }
  // The last message ends where reading ended, not at the size in the listing, which may be out of
  // date.
  close(bufStart + buf.size());
  return places;
}

std::string ReadMessageBytes(const std::string& path, const TMessagePlace& place) {
  TFd fd(path);
  std::string bytes(place.Length, '\0');
  bytes.resize(ReadAt(fd.Get(), bytes.data(), bytes.size(), place.Offset, path));
  return bytes;
}

// Works within one buffer: i reads, out writes, and out never passes i because a line can only
// shrink. For ">>From x" i steps over one mark and ">From x" is copied down. The two ranges can
// overlap, hence memmove.
std::string UnquoteFrom(std::string bytes) {
  std::size_t out = 0;
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    // At a line's start.
    std::size_t j = i;
    while (j < n && bytes[j] == '>') ++j;
    const bool quoted = j > i && n - j >= 5 && std::memcmp(bytes.data() + j, "From ", 5) == 0;
    if (quoted) ++i;
    const std::size_t eol = bytes.find('\n', i);
    const std::size_t end = eol == std::string::npos ? n : eol + 1;
    if (out != i) std::memmove(bytes.data() + out, bytes.data() + i, end - i);
    out += end - i;
    i = end;
  }
  bytes.resize(out);
  return bytes;
}

}  // namespace korvel
