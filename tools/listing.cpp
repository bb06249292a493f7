/*
 * Walks the messages that Inputs picks and lists them, writes each to a file of its own, or
 * gathers them into mbox files. Each public function hands ForEach a callback, which adds its
 * lines to out.buf and flushes when that grows large. In both exports a message that fails is
 * reported and remembered, and the walk goes on with the next. Output files are created with
 * O_EXCL, so a file already there is left alone.
 */
#include "listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <map>
#include <system_error>

#include "mime/mimeinln.h"
#include "record.h"
#include "util/korvelutil.h"

using namespace korvel;

namespace maildump {
namespace {

// files[0] exists because ParseOptions makes FILE required. With the error_code overload, a path
// that cannot be examined counts as no folder instead of throwing.
bool ManyFiles(const Options& opt) {
  if (opt.files.size() > 1) return true;
  std::error_code ec;
  return std::filesystem::is_directory(opt.files[0], ec);
}

// Opens DIR/NAME for a new file: NAME, else NAME with -2, -3 ... before its extension.
int CreateNew(const std::string& dir, const std::string& name, std::string& path) {
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  for (unsigned n = 1;; ++n) {
    path = dir + "/" + (n == 1 ? name : stem + "-" + std::to_string(n) + ext);
    // O_EXCL makes the test for an existing file and its creation one step, so two runs cannot
    // take the same name. Only EEXIST moves on to the next number; after any other error path
    // still names the attempt, for the caller's error line.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
}

// The exported file's name: the source's own name, and the message's index for a
// message of an mbox. Only the last path element is kept: a name never leaves DIR.
std::string ExportName(const WorkItem& item) {
  std::string base = item.name == "-" ? "stdin" : std::filesystem::path(item.name).filename().string();
  if (base.empty() || base == "." || base == "..") base = "message";
  // The index keeps the messages of one mailbox apart: message 3 of inbox.mbox becomes
  // inbox.mbox-3.eml.
  if (item.InMbox() || item.InArchive()) return base + "-" + std::to_string(item.entry.Index) + ".eml";
  if (LowerAscii(std::filesystem::path(base).extension().string()) != ".eml") base += ".eml";
  return base;
}

// A folder path of an archive as a relative path that stays below the export folder:
// each name made safe, empty and dot names replaced.
std::string SafeFolderPath(const std::string& folder) {
  std::string out;
  std::size_t start = 0;
  // With <= an empty last name is handled too: an empty folder gives "_", and "a//../b" gives
  // "a/_/_../b".
  while (start <= folder.size()) {
    std::size_t end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    std::string name = folder.substr(start, end - start);
    // Without the cast, UTF-8 bytes would be negative where char is signed, and be replaced like
    // control characters.
    for (char& c : name)
      if (static_cast<unsigned char>(c) < 0x20 || c == '\\') c = '_';
    if (name.empty() || name == "." || name == "..") name = "_" + name;
    if (!out.empty()) out += '/';
    out += name;
    start = end + 1;
  }
  return out;
}

// Every byte of bytes to fd; throws naming path.
void WriteAll(int fd, std::string_view bytes, const std::string& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal can interrupt write before it takes a byte, so the same range is tried again; a
    // short write just advances done.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), path);
    done += static_cast<std::size_t>(n);
  }
}

// One message as an mbox entry: a From_ line, LF line ends, lines that start with
// ">*From " given one more '>' (mboxrd), an empty line after it.
std::string MboxEntry(std::string_view bytes) {
  std::string o = "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\n";
  o.reserve(bytes.size() + bytes.size() / 40 + 64);
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    std::string_view line = bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t gt = line.find_first_not_of('>');
    // Looks past the leading '>' signs: "From x" becomes ">From x" and ">From x" becomes ">>From
    // x", so a reader can undo it by taking one sign off.
    if (gt != std::string_view::npos && line.substr(gt, 5) == "From ") o += '>';
    o += line;
    o += '\n';
    // npos + 1 would wrap to 0 and start the message again.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  o += '\n';
  return o;
}

}  // namespace

int ExportMailboxes(const Options& opt, Output& out) {
  const SystemText sys;
  std::map<std::string, int> open;  // mbox path -> descriptor
  bool ok = true;
  Inputs inputs(opt, false);
  // The callback may set ok to false during the walk; the "&& ok" after the call reads it before
  // the assignment, so that failure is kept.
  ok = inputs.ForEach([&](WorkItem& item) {
    std::string path;
    try {
      // Folder Inbox/Work of old.pst goes to old.pst/Inbox/Work.mbox below the export folder.
      std::string rel = item.InArchive()
                            ? std::filesystem::path(item.name).filename().string() + "/" + SafeFolderPath(item.folder)
                            : std::filesystem::path(item.name).filename().string();
      if (rel.empty() || rel == "." || rel == "..") rel = "mailbox";
      path = opt.exportMboxDir + "/" + rel + ".mbox";
      // The descriptor stays open for the whole walk, so later messages with the same path are
      // appended through it; O_EXCL matters only for the first.
      auto it = open.find(path);
      if (it == open.end()) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
        it = open.emplace(path, fd).first;
        AppendField(out.buf, path, sys.term);
        out.buf += '\n';
      }
      const std::string bytes = item.InArchive() ? *item.bytes : MessageBytes(item.entry);
      WriteAll(it->second, MboxEntry(bytes), path);
    } catch (const std::filesystem::filesystem_error& e) {
      out.Error(ErrorLine(item.name, e.code().message() + " (" + path + ")"));
      ok = false;
    } catch (const std::system_error& e) {
      out.Error(ErrorLine(item.name, e.code().message() + (path.empty() ? "" : " (" + path + ")")));
      ok = false;
    }
    out.FlushIfLarge();
  }) && ok;
  // close can bring up a delayed write error, so its result counts too.
  for (const auto& [path, fd] : open)
    if (::close(fd) != 0) {
      out.Error(ErrorLine(path, std::strerror(errno)));
      ok = false;
    }
  return ok ? kExitOk : kExitUnreadable;
}

int ListMessages(const Options& opt, Output& out) {
  const SystemText sys;
  const bool many = ManyFiles(opt);
  std::string lastFile;
  Inputs inputs(opt, true);
  const bool ok = inputs.ForEach([&](WorkItem& item) {
    std::string& o = out.buf;
    // The heading comes with a change of name, so a file's messages have to arrive one after
    // another to share one.
    if (many && item.name != lastFile) {
      o += "# ";
      AppendField(o, item.name, sys.term);
      o += '\n';
      lastFile = item.name;
    }
    const TMessageEntry& e = item.entry;
    o += std::to_string(e.Index);
    o += '\t';
    // A message of an archive has no offset: its folder stands there.
    if (item.InArchive())
      AppendField(o, item.folder, sys.term);
    else
      o += std::to_string(e.Offset);
    o += '\t';
    // 0 counts as no date: the column stays empty, but its tab is still written, so the later
    // columns keep their places.
    const TDateTime date = e.Date.empty() ? 0 : DecodeMailDate(e.Date);
    if (date != 0) o += IsoDate(date);
    o += '\t';
    AppendField(o, DecodeHeaderWords(e.From, sys.charset), sys.term);
    o += '\t';
    AppendField(o, DecodeHeaderWords(e.Subject, sys.charset), sys.term);
    o += '\n';
    out.FlushIfLarge();
  });
  return ok ? kExitOk : kExitUnreadable;
}

int ExportMessages(const Options& opt, Output& out) {
  std::error_code ec;
  std::filesystem::create_directories(opt.exportDir, ec);
  if (ec) {
    out.Error(ErrorLine(opt.exportDir, ec.message()));
    return kExitUnreadable;
  }
  const SystemText sys;
  Inputs inputs(opt, false);
  bool ok = true;
  const bool read = inputs.ForEach([&](WorkItem& item) {
    std::string path;
    try {
      const std::string bytes = item.InArchive() ? *item.bytes : MessageBytes(item.entry);
      std::string dir = opt.exportDir;
      if (item.InArchive()) {
        dir += "/" + SafeFolderPath(item.folder);
        // filesystem_error derives from system_error, so the handler below takes this failure too;
        // path is still empty then and is left out of the error line.
        std::filesystem::create_directories(dir);
      }
      const int fd = CreateNew(dir, ExportName(item), path);
      if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          // close may change errno, so the write's error is saved first.
          const int e = errno;
          ::close(fd);
          throw std::system_error(e, std::generic_category(), path);
        }
        done += static_cast<std::size_t>(n);
      }
      if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), path);
    } catch (const std::system_error& e) {
      out.Error(ErrorLine(item.name, e.code().message() + (path.empty() ? "" : " (" + path + ")")));
      ok = false;
      return;
    }
    AppendField(out.buf, path, sys.term);
    out.buf += '\n';
    out.FlushIfLarge();
  });
  return read && ok ? kExitOk : kExitUnreadable;
}

}  // namespace maildump
