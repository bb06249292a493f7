/*
 * Turns the inputs named in the options into work items and passes them one by one to a callback.
 * ForEach first opens the inputs, copying streams to temporary files, and adds up their sizes for
 * sharding; then it goes through them in the given order as archives, single messages, or
 * mailboxes and folders to scan. Problems are printed to stderr and mostly make the result false
 * without stopping the remaining inputs. Spooled files stay open until the Inputs object is
 * destroyed, so it must outlive the reading of the items.
 */
#include "inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "mailbox/mboxscan.h"
#include "outlook/outlookmail.h"
#include "pstinput.h"

using namespace korvel;

namespace maildump {
namespace {

// A path that stat cannot reach is no stream: it goes on as an ordinary file, and its reader
// reports the error.
bool IsStream(const std::string& input) {
  if (input == "-") return true;
  struct stat st;
  return ::stat(input.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool IsDirectory(const std::string& input) {
  struct stat st;
  return ::stat(input.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void Warn(const std::string& file, const std::string& text) {
  std::fputs(("maildump: " + file + ": warning: " + text + "\n").c_str(), stderr);
}

// An empty or binary file is still read as a message, but not without a word.
void WarnOddMessage(const std::string& name, const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;  // the reader tells why
  char start[4096];
  const ssize_t n = ::read(fd, start, sizeof start);
  ::close(fd);
  if (n == 0) {
    Warn(name, "empty file");
  } else if (n >= 8 && std::memcmp(start, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0) {
    // A compound file: Outlook's .msg, read as the message it stands for.
  } else if (n > 0 && std::memchr(start, '\0', static_cast<std::size_t>(n))) {
    // A colon before the first blank looks like a header field, so "Subject: x" (colon at 7, blank
    // at 8) draws no warning, while "ab cd:" (blank at 2, colon at 5) does. Without a blank, space
    // is npos and never less than colon.
    const std::string_view text(start, static_cast<std::size_t>(n));
    const std::size_t colon = text.find(':');
    const std::size_t space = text.find_first_of(" \t\r\n");
    if (colon == std::string_view::npos || space < colon)
      Warn(name, "binary data, not mail; read as one message");
  }
}

}  // namespace

Inputs::Inputs(const Options& opt, bool fields) : opt_(opt), fields_(fields) {}

// The paths Spool returned lead through these descriptors and stop working here.
Inputs::~Inputs() {
  for (const int fd : spooled_) ::close(fd);
}

// A stream is copied to an unlinked temporary file as it comes: its messages can then
// be found, sharded and read at once like those of any file, in bounded memory.
std::string Inputs::Spool(const std::string& input) {
  // Descriptor 0 was not opened here, so the exits below leave it open.
  const int in = input == "-" ? 0 : ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw std::system_error(errno, std::generic_category(), input);
  const char* tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/maildump-XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    // Saved first, because close may change errno.
    const int e = errno;
    if (in != 0) ::close(in);
    throw std::system_error(e, std::generic_category(), name);
  }
  ::unlink(name.c_str());
  // Recorded before the copy starts, so the destructor closes it even when a read or write below
  // throws.
  spooled_.push_back(fd);
  std::unique_ptr<char[]> buf(new char[1 << 20]);
  for (;;) {
    const ssize_t n = ::read(in, buf.get(), 1 << 20);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      if (in != 0) ::close(in);
      throw std::system_error(e, std::generic_category(), input);
    }
    if (n == 0) break;
    // write may take fewer bytes than offered; done moves on by what was taken, and an interrupted
    // call is repeated from the same place.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, buf.get() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        const int e = errno;
        if (in != 0) ::close(in);
        throw std::system_error(e, std::generic_category(), "temporary copy of " + input);
      }
      done += w;
    }
  }
  if (in != 0) ::close(in);
  // The file no longer has a name in its directory, but on Linux this path opens it again. Such an
  // open has its own offset, starting at 0, so the position the copy left at the end does not
  // matter.
  return "/proc/self/fd/" + std::to_string(fd);
}

// Starts at index from, which lets the caller leave out warnings older than its scan. A warning
// about the box itself appears under the name the user gave, not under a spooled copy's path.
void Inputs::Report(const TMailbox& box, std::size_t from, const std::string& input) {
  const auto& warnings = box.Warnings();
  for (std::size_t i = from; i < warnings.size(); ++i) {
    const TMailboxWarning& w = warnings[i];
    const std::string& file = w.File == box.Path() ? input : w.File;
    if (w.Unreadable)
      std::fputs(ErrorLine(file, w.Text).c_str(), stderr);
    else
      Warn(file, w.Text + " (offset " + std::to_string(w.Offset) + ")");
  }
}

bool Inputs::ForEachInArchive(const std::string& input, const std::string& path,
                              const std::function<void(WorkItem&)>& each) {
  std::string error;
  auto pst = OpenPst(path, error);
  if (!pst) {
    std::fputs(ErrorLine(input, error).c_str(), stderr);
    return false;
  }
  for (const auto& w : pst->Warnings()) Warn(input, w);
  bool ok = true;
  for (std::size_t i = 0; i < pst->MessageCount(); ++i) {
    // Shards take messages in turn by index: of 3 shards, shard 1 takes 1, 4, 7 and so on. No byte
    // ranges are involved, so archives add nothing to the total in ForEach.
    if (i % opt_.shards != opt_.shard || !opt_.Picks(i)) continue;
    outlook::TMapiObject object;
    if (!pst->ReadMessage(i, object)) {
      std::fputs(ErrorLine(input, "message " + std::to_string(i) + ": " +
                                      (object.Warnings.empty() ? "unreadable" : object.Warnings.back()))
                     .c_str(),
                 stderr);
      // One unreadable message spoils the result but not the rest of the archive.
      ok = false;
      continue;
    }
    const outlook::TOutlookMessage message = outlook::MapItem(object);
    WorkItem item{input, {}};
    item.entry.File = path;
    item.entry.Index = static_cast<std::uint32_t>(i);
    item.folder = pst->Folders()[pst->FolderOf(i)].Path;
    auto bytes = std::make_shared<std::string>(outlook::ComposeMime(message));
    item.entry.Size = bytes->size();
    item.entry.HasAttachments = !message.Attachments.empty();
    if (fields_) {
      // The header a list shows, from the composed message itself.
      mbox::ReadHeader(*bytes, item.entry);
    }
    // Moved last, since the size and the header fields above are read through bytes.
    item.bytes = std::move(bytes);
    each(item);
  }
  return ok;
}

// Gives the path when the sole input is a file that opens as a single message, and an empty string
// otherwise. A failed open is not reported here; ForEach passes such a file on to its reader.
std::string Inputs::SingleMessageFile() const {
  if (opt_.files.size() != 1 || IsStream(opt_.files[0]) || IsDirectory(opt_.files[0]))
    return {};
  try {
    TMailbox box(opt_.files[0]);
    if (box.Format() == TMailboxFormat::Message) return opt_.files[0];
  } catch (const std::system_error&) {
  }
  return {};
}

bool Inputs::ForEach(const std::function<void(WorkItem&)>& each) {
  bool ok = true;
  // The same range goes through all inputs, so a shard's cut carries on from one file to the next.
  // Its Total must be complete before the first TakeFile or Scan, hence the two loops.
  TScanRange range;
  range.Shard = opt_.shard;
  range.Shards = opt_.shards;
  range.LoneFields = fields_;
  // Every input opened first: shards cut the bytes of them all, end to end.
  struct Opened {
    const std::string& input;
    std::string path;
    std::unique_ptr<TMailbox> box;  // null: a file that could not be opened
    bool archive = false;
  };
  std::vector<Opened> opened;
  for (const std::string& input : opt_.files) {
    Opened o{input, input, nullptr};
    if (IsStream(input)) {
      try {
        o.path = Spool(input);
      } catch (const std::system_error& e) {
        // A stream that cannot be copied is reported and dropped here, unlike a plain file that
        // fails to open, which still becomes an item.
        std::fputs(ErrorLine(input, e.code().message()).c_str(), stderr);
        ok = false;
        continue;
      }
    }
    if (IsPstInput(o.path)) {
      // An Outlook archive: its messages are picked and sharded by their index in it.
      o.archive = true;
      opened.push_back(std::move(o));
      continue;
    }
    try {
      o.box = std::make_unique<TMailbox>(o.path);
    } catch (const std::system_error&) {
    }
    // Two files of 300 and 100 bytes give a Total of 400. A file that could not be opened counts
    // as 0, here and in TakeFile.
    if (range.Shards > 1 && o.box) range.Total += o.box->Bytes();
    opened.push_back(std::move(o));
  }
  for (Opened& o : opened) {
    const std::string& input = o.input;
    const std::string& path = o.path;
    if (o.archive) {
      if (!ForEachInArchive(input, path, each)) ok = false;
      continue;
    }
    TMailbox* box = o.box.get();
    if (!box || box->Format() == TMailboxFormat::Message) {
      // A file that cannot be opened is passed on all the same: its reader says why, in
      // its place among the records.
      if (!range.TakeFile(box ? box->Bytes() : 0) || !opt_.Picks(0)) continue;
      WorkItem item{input, {}};
      item.entry.File = path;
      if (box && fields_) {
        // A range of its own, so that reading the header fields does not disturb the shared one.
        // The callback returns false to stop after the first entry.
        TScanRange whole;
        box->Scan([&](const TMessageEntry& e) {
          item.entry = e;
          return false;
        }, whole);
      }
      if (box) WarnOddMessage(input, path);
      each(item);
      continue;
    }
    const bool folder = box->Format() != TMailboxFormat::Mbox;
    const std::size_t before = box->Warnings().size();
    bool any = false;
    const bool read = box->Scan(
        [&](const TMessageEntry& e) {
          // Set before the pick is tested: a folder whose messages are all passed over is not an
          // empty one.
          any = true;
          if (!opt_.Picks(e.Index)) return true;
          // In a folder an item goes by the file it was found in; a single mbox keeps the name the
          // user gave, even when a spooled copy is read.
          WorkItem item{folder ? e.File : input, e};
          each(item);
          return true;
        },
        range);
    Report(*box, before, input);
    if (!read) ok = false;
    // With several shards, finding nothing may just mean that the messages fell to others, so the
    // complaint is made for unsharded runs alone. A failed scan has already made the result false.
    if (!any && folder && range.Shards == 1 && read) {
      std::fputs(ErrorLine(input, "no .eml files, mbox files or Maildirs in this folder").c_str(),
                 stderr);
      ok = false;
    }
  }
  return ok;
}

}  // namespace maildump
