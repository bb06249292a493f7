/*
 * Turns one work item into one record. Dump loads the message's text, then Begin parses it and
 * starts the walk, Visit handles the parts as the router hands them out, and EndOfRecord gathers
 * what the walk collected for the writer's closing calls. Without deferred saves the record ends
 * within Dump; with them Finish has to follow, since the list of saved files belongs between
 * out_.buf and tail_. Standard exceptions during this work become an error line and a false
 * result, and the output buffer is put in order first.
 */
#include "dumper.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "mime/mimepart.h"
#include "mime/partwalk.h"
#include "outlook/outlookload.h"
#include "sha256.h"
#include "unwrap/unwrap.h"
#include "util/bigbuffer.h"
#include "util/sanitizer.h"

using namespace korvel;

namespace maildump {
namespace {

// The mbox a thread read its last message from, kept open: the next message of a
// mailbox is mostly in the same file.
class TOpenMbox {
 public:
  ~TOpenMbox() { Close(); }
  // The descriptor stays owned by this object and holds until a call names another file. The old
  // one is closed first, so a failed open leaves fd_ at -1 and the stale file_ cannot match.
  int For(const std::string& file) {
    if (fd_ >= 0 && file == file_) return fd_;
    Close();
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), file);
    file_ = file;
    return fd_;
  }

 private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::string file_;
  int fd_ = -1;
};

// One open file per thread: threads share no descriptor here and need no lock, and the file closes
// when its thread ends.
std::string MboxMessageBytes(const TMessageEntry& entry) {
  thread_local TOpenMbox open;
  return MessageBytes(entry, open.For(entry.File));
}

// Frees a decoded body now rather than with the message: only one big body at a time.
// A big body's buffer serves the next big decode, so its memory is touched only once.
void ReleaseBody(TMimePart& part) { RecycleForOutput(part.DecodedBody.Take()); }

}  // namespace

// saves_ is built from sys_.term, so sys_ must stay declared before it in the class: members are
// initialised in declaration order, not in the order of this list.
Dumper::Dumper(const Options& opt, Output& out, TAttachmentSaver* saver, bool deferSaves,
               std::size_t index)
    : opt_(opt),
      out_(out),
      writer_(MakeRecordWriter(opt.json, index == 0)),
      saves_(saver, out, sys_.term),
      deferSaves_(deferSaves) {}

bool Dumper::Dump(const WorkItem& item) {
  const std::string& file = item.name;
  file_ = file;
  mess_ = std::make_unique<TMimeMess>();
  try {
    if (item.InArchive()) {
      mess_->SourceLines.LoadFromText(*item.bytes);
    } else if (item.InMbox()) {
      mess_->SourceLines.LoadFromText(MboxMessageBytes(item.entry));
    } else {
      // entry.File is the path to read and name the one to show; they differ for a spooled stream.
      // Without a File the name is the path.
      mess_->SourceLines.LoadFromFile(item.entry.File.empty() ? file : item.entry.File);
      outlook::ReplaceMsgLines(mess_->SourceLines);
    }
  } catch (const std::system_error& e) {
    // Has to precede the std::exception handler, which would catch this type too. The code's
    // message leaves out the file name, which ErrorLine is already given.
    return Fail(ErrorLine(file, e.code().message()));
  } catch (const std::exception& e) {
    return Fail(ErrorLine(file, e.what()));
  }
  RecordSource source{file, item.entry.Index, item.entry.Offset, item.InMbox()};
  source.folder = item.folder;
  source.inArchive = item.InArchive();
  // Whatever goes wrong from here on, the output keeps one whole record per line.
  start_ = out_.buf.size();
  // An unchanged count later means that all bytes after start_ are still in the buffer and can be
  // cut off.
  flushes_ = out_.flushes;
  if (!Guarded([&] { Begin(source, *mess_); })) return false;
  if (!deferSaves_) {
    Guarded([&] {
      const RecordBody body = EndOfRecord();
      writer_->BeforeSaved(body, out_.buf);
      writer_->Saved(saves_.Saved(), out_.buf);
      writer_->AfterSaved(body, out_.buf);
      // The record body points at plain_, so it may be emptied only after AfterSaved.
      plain_ = std::string();
      out_.FlushIfLarge();
    });
    // A later Finish returns the same result and appends nothing. Guarded's own result can be
    // ignored, since a failure has already cleared ok_.
    done_ = true;
    return ok_ && saves_.Ok();
  }
  // The saved files are not known yet, so what follows their list is written to tail_ and waits
  // there for Finish.
  if (!Guarded([&] {
        const RecordBody body = EndOfRecord();
        writer_->BeforeSaved(body, out_.buf);
        writer_->AfterSaved(body, tail_);
        plain_ = std::string();
      }))
    return false;
  mess_.reset();  // what is still to be saved was taken out of it
  return ok_ && saves_.Ok();
}

// done_ is set before the work, so a second call saves nothing twice. On failure list shrinks back
// to its length on entry, and the buffered head and the tail are dropped, leaving just the error
// line.
bool Dumper::Finish(std::string& list) {
  if (done_) return ok_ && saves_.Ok();
  done_ = true;
  const std::size_t start = list.size();
  try {
    saves_.SaveKept();
    writer_->Saved(saves_.Saved(), list);
  } catch (const std::exception& e) {
    list.resize(start);
    out_.buf.clear();
    tail_.clear();
    out_.Error(ErrorLine(file_, e.what()));
    ok_ = false;
  }
  saves_.Done();
  return ok_ && saves_.Ok();
}

// release() gives up the tree without running its destructor. After a deferred Dump mess_ is
// already null and nothing happens.
void Dumper::LeaveMessage() {
#if !defined(KORVEL_SANITIZED)
  static_cast<void>(mess_.release());
#endif
}

// Setting done_ keeps a later Finish from saving anything; it then reports false as well.
bool Dumper::Fail(const std::string& line) {
  out_.Error(line);
  ok_ = false;
  done_ = true;
  mess_.reset();
  return false;
}

// If nothing was flushed, the record is cut away: a start_ of 500 and a buffer grown to 900 give
// 500 again. After a flush its beginning is gone, so a newline closes the broken record instead.
template <typename F>
bool Dumper::Guarded(F&& work) {
  try {
    work();
    return true;
  } catch (const std::exception& e) {
    if (out_.flushes == flushes_)
      out_.buf.resize(start_);
    else
      out_.buf += '\n';
    return Fail(ErrorLine(file_, e.what()));
  }
}

// The resets stand before Walk, which fills these fields for EndOfRecord.
void Dumper::Begin(const RecordSource& source, TMimeMess& mess) {
  mess.ParseMessage();
  ok_ = true;
  saves_.StartMessage(file_);
  hasPlain_ = false;
  plainCovering_ = nullptr;
  security_.clear();
  outside_.clear();
  summaries_ = {};
  writer_->Head(source, *mess.HeaderInfo, out_.buf);
  Walk(*mess.RootPart);
}

// The body merely points into this object, so it must be used up before mess_ or plain_ is
// emptied. A null plain means no plain text, as opposed to an empty one.
RecordBody Dumper::EndOfRecord() {
  RecordBody body;
  body.mess = mess_.get();
  body.plain = hasPlain_ ? &plain_ : nullptr;
  body.security = &security_;
  body.outside = &outside_;
  body.plainCovering = hasPlain_ ? plainCovering_ : nullptr;
  body.summaries = &summaries_;
  body.pieceDone = [this] { out_.FlushIfLarge(); };
  return body;
}

// Router and unwrapper end with this call, so the text is taken out here. plainCovering_ is read
// later and must point at something that outlives them.
void Dumper::Walk(TMimePart& root) {
  TPartRouter router(&root);
  TUnwrapOptions unwrapping;
  unwrapping.FromText = mess_->HeaderInfo->FromText;
  unwrapping.Decrypt = opt_.decrypt;
  TMessageUnwrapper unwrapper(std::move(unwrapping));
  router.Unwrapper = &unwrapper;
  // Big attachments are decoded into their files here, never held whole.
  router.DecodeSaved = deferSaves_ || opt_.saveDir.empty();
  // JSON lists the routes alone.
  router.AssembleBody = !opt_.json;
  router.AssembleHtml = false;  // the record holds the plain text alone
  TRoutedPart routed;
  while (router.Next(routed)) Visit(routed);
  hasPlain_ = router.Body().HasPlain();
  if (hasPlain_) plain_ = router.Body().TakePlainText();
}

void Dumper::Visit(const TRoutedPart& routed) {
  TMimePart& part = *routed.Part;
  for (const TPartStatus& status : PartStatuses(part))
    security_.push_back({std::string(routed.Path), status});
  const bool pane =
      routed.Route == TPartRoute::PlainPane || routed.Route == TPartRoute::HtmlPane;
  if (pane && !routed.Covering) outside_.emplace_back(routed.Path);
  const bool leaf = part.SubPartCount() == 0;
  const bool save = routed.Route == TPartRoute::Save && !opt_.saveDir.empty();
  std::size_t size = 0;
  std::string sha;
  // Reached for direct saves of parts not yet decoded. On true, size and sha are taken as filled
  // in; on false the part is decoded whole below.
  const bool savedInPieces = save && !deferSaves_ && !routed.Decoded &&
                             saves_.SaveInPieces(routed.SaveName, part, leaf && opt_.json,
                                                 size, sha);
  if (!savedInPieces && (leaf || save)) {
    if (!routed.Decoded) part.DecodeBody();
    const std::string& body = part.DecodedBody.Data();
    size = body.size();
    if (leaf && opt_.json) sha = Sha256Hex(body);
    if (routed.Route == TPartRoute::Save) calendar::SummarizePart(part, body, summaries_);
    // Size, hash and summary come first, because Take hands away the bytes that body refers to.
    if (save && deferSaves_)
      saves_.Keep(routed.SaveName, part.DecodedBody.Take());
    else if (save)
      saves_.Save(routed.SaveName, body);
  }
  // The plain text shown is as safe as the last part that went into it.
  if (routed.Route == TPartRoute::PlainPane && !opt_.json) plainCovering_ = routed.Covering;
  ReleaseBody(part);
  writer_->Part(RecordPart{routed, leaf, size, sha}, out_.buf);
  out_.FlushIfLarge();
}

}  // namespace maildump
