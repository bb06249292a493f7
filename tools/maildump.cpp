// maildump: what the MIME library reads from stored messages, for people or as JSON lines,
// with the attachments saved the way the viewer saves them.
// The digest functions themselves, not the EVP layer: EVP drags OpenSSL's whole provider
// machinery in, fifteen thousand relocations that every start of maildump would pay for.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "charset/korvelchar.h"
#include "mime/mimemess.h"
#include "mime/mimepart.h"
#include "mime/partwalk.h"
#include "options.h"
#include "textout.h"
#include "util/bigbuffer.h"
#include "util/korvelutil.h"
#include "util/sanitizer.h"
#include "mime/savefile.h"

using namespace korvel;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUnreadable = 1;
constexpr int kExitUsage = 2;

// Beyond this depth part lines stop moving right and carry their level instead, so a
// pathologically deep tree does not print gigabytes of spaces.
constexpr int kMaxIndentLevel = 16;

// Buffered standard output; part trees can be long, so text goes out in large blocks. A
// message read on a worker thread collects its whole record (and its error lines) instead,
// to be written in input order.
class Output {
 public:
  // What FlushIfLarge lets the text grow to.
  static constexpr std::size_t kFlushFrom = std::size_t{1} << 20;
  explicit Output(bool collect = false) : collect_(collect) {}
  std::string buf;
  std::string err;
  void FlushIfLarge() {
    if (!collect_ && buf.size() >= kFlushFrom) Flush();
  }
  void Flush() {
    if (!err.empty()) {
      std::fputs(err.c_str(), stderr);
      err.clear();
    }
    if (buf.empty()) return;
    if (std::fwrite(buf.data(), 1, buf.size(), stdout) != buf.size()) failed = true;
    buf.clear();
    ++flushes;
  }
  // An error line goes out at once when streaming; with a collected record it keeps its
  // place beside that record.
  void Error(const std::string& line) {
    err += line;
    if (!collect_) {
      std::fputs(err.c_str(), stderr);
      err.clear();
    }
  }
  bool failed = false;
  unsigned long flushes = 0;

 private:
  bool collect_;
};

std::string ErrorLine(const std::string& file, const std::string& text) {
  return "maildump: " + file + ": " + text + "\n";
}

// SHA-256 of bytes that may come in pieces.
class Sha256 {
 public:
  Sha256() {
    if (SHA256_Init(&context_) != 1) throw std::runtime_error("SHA-256 is not available");
  }
  void Add(std::string_view bytes) {
    if (SHA256_Update(&context_, bytes.data(), bytes.size()) != 1)
      throw std::runtime_error("SHA-256 is not available");
  }
  std::string Hex() {
    unsigned char md[SHA256_DIGEST_LENGTH];
    if (SHA256_Final(md, &context_) != 1) throw std::runtime_error("SHA-256 is not available");
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(sizeof md * 2);
    for (std::size_t i = 0; i < sizeof md; ++i) {
      hex += kHex[md[i] >> 4];
      hex += kHex[md[i] & 15];
    }
    return hex;
  }

 private:
  SHA256_CTX context_;
};

std::string Sha256Hex(std::string_view bytes) {
  Sha256 sha;
  sha.Add(bytes);
  return sha.Hex();
}

// ISO 8601 local time with the zone offset the library converted it with.
std::string IsoDate(TDateTime value) {
  int y, mo, d, h, mi, s;
  DecodeDateTime(value, y, mo, d, h, mi, s);
  const int bias = LocalZoneBias();
  const int a = bias < 0 ? -bias : bias;
  char text[64];
  if (y < 0 || y > 9999 || a / 60 > 99) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", y, mo, d, h, mi,
                  s, bias < 0 ? '-' : '+', a / 60, a % 60);
    return text;
  }
  // Written by hand: an archive formats one per message, and snprintf is most of the cost.
  char* o = text;
  const auto two = [&o](int v) {
    *o++ = static_cast<char>('0' + v / 10);
    *o++ = static_cast<char>('0' + v % 10);
  };
  two(y / 100);
  two(y % 100);
  *o++ = '-';
  two(mo);
  *o++ = '-';
  two(d);
  *o++ = 'T';
  two(h);
  *o++ = ':';
  two(mi);
  *o++ = ':';
  two(s);
  *o++ = bias < 0 ? '-' : '+';
  two(a / 60);
  *o++ = ':';
  two(a % 60);
  return std::string(text, o);
}

const char* PriorityName(TMessagePriority p) {
  switch (p) {
    case PriorityHigh: return "high";
    case PriorityNormal: return "normal";
    case PriorityLow: return "low";
    default: return "unknown";
  }
}

// Frees a decoded body now rather than with the message: only one big body at a time.
// A big body's buffer serves the next big decode, so its memory is touched only once.
void ReleaseBody(TMimePart& part) { RecycleForOutput(part.DecodedBody.Take()); }

class Dumper {
 public:
  // saver, shared by the whole run, is used only while this message saves. With
  // deferSaves the walk only keeps what is to be saved, and Finish saves it and writes
  // the list of saved files: messages read at once save in input order, so that the
  // names chosen for clashing files are the same however many run at once. All else of
  // the record is made by the thread that read the message, and what Finish allocates it
  // frees, so threads seldom free each other's memory (which takes the other's malloc
  // lock).
  Dumper(const Options& opt, Output& out, TAttachmentSaver* saver, bool deferSaves = false,
         std::size_t index = 0)
      : opt_(opt), out_(out), sys_(SystemCharset()), deferSaves_(deferSaves), saver_(saver) {
    firstText_ = index == 0;
    term_.utf8 = sys_ == csUtf8;
    term_.c1Bytes = (sys_ >= csIso8859_1 && sys_ <= csIso8859_15) || sys_ == csIso8859_16;
  }

  // False when the file could not be read or an attachment could not be written. With
  // deferred saves the record is out_.buf, then what Finish writes, then Tail().
  bool DumpFile(const std::string& file) {
    file_ = &file;
    mess_ = std::make_unique<TMimeMess>();
    try {
      mess_->SourceLines.LoadFromFile(file);
    } catch (const std::system_error& e) {
      return Fail(ErrorLine(file, e.code().message()));
    } catch (const std::exception& e) {
      return Fail(ErrorLine(file, e.what()));
    }
    // Whatever goes wrong from here on, the output keeps one whole record per line.
    start_ = out_.buf.size();
    flushes_ = out_.flushes;
    if (!Guarded([&] { Begin(file, *mess_); })) return false;
    if (!deferSaves_) {
      Guarded([&] {
        BeforeSaved(*mess_, out_.buf);
        SavedList(out_.buf);
        AfterSaved(*mess_, out_.buf);
        out_.FlushIfLarge();
      });
      done_ = true;
      return ok_;
    }
    if (!Guarded([&] {
          BeforeSaved(*mess_, out_.buf);
          AfterSaved(*mess_, tail_);
        }))
      return false;
    mess_.reset();  // what is still to be saved was taken out of it
    return ok_;
  }

  // Saves what the walk kept back and appends the list of saved files to list; false
  // when anything failed.
  bool Finish(std::string& list) {
    if (done_) return ok_;
    done_ = true;
    const std::size_t start = list.size();
    try {
      for (const auto& [name, bytes] : pendingSaves_) Save(name, bytes);
      SavedList(list);
    } catch (const std::exception& e) {
      list.resize(start);
      out_.buf.clear();
      tail_.clear();
      out_.Error(ErrorLine(*file_, e.what()));
      ok_ = false;
    }
    // Freed here, by the thread that allocated them.
    saved_ = {};
    if (saver_) saver_->StartOver();
    return ok_;
  }
  // The end of a deferred record, after the list of saved files.
  const std::string& Tail() const { return tail_; }

  // For the last message of the run: the process ends next, and the kernel takes back
  // its memory at once, where freeing a big part tree piece by piece costs a tenth of
  // the run. Sanitizer builds free it, so that their leak check stays meaningful.
  void LeaveMessage() {
#if !defined(KORVEL_SANITIZED)
    static_cast<void>(mess_.release());
#endif
  }

 private:
  bool Fail(const std::string& line) {
    out_.Error(line);
    ok_ = false;
    done_ = true;
    mess_.reset();
    return false;
  }

  template <typename F>
  bool Guarded(F&& work) {
    try {
      work();
      return true;
    } catch (const std::exception& e) {
      if (out_.flushes == flushes_)
        out_.buf.resize(start_);
      else
        out_.buf += '\n';
      return Fail(ErrorLine(*file_, e.what()));
    }
  }

  void Begin(const std::string& file, TMimeMess& mess) {
    mess.ParseMessage();
    ok_ = true;
    saved_.clear();
    plainPart_ = nullptr;
    if (opt_.json) {
      JsonHeader(file, *mess.HeaderInfo);
      out_.buf += ",\"parts\":[";
    } else {
      TextHeader(file, *mess.HeaderInfo);
      out_.buf += "Parts:\n";
    }
    Walk(*mess.RootPart);
  }

  // The record's end comes in three pieces, as the list of saved files sits between the
  // warnings and the plain text in text output, and begins the end in JSON.
  void BeforeSaved(const TMimeMess& mess, std::string& o) {
    if (opt_.json)
      o += "],\"saved\":";
    else
      TextWarnings(mess, o);
  }

  void SavedList(std::string& o) {
    if (opt_.json) {
      nlohmann::json saved = nlohmann::json::array();
      for (const auto& s : saved_)
        saved.push_back({{"name", Utf8(s.Name)}, {"path", Utf8(s.Path)}, {"reused", s.Reused}});
      o += saved.dump();
    } else if (!saved_.empty()) {
      o += "Saved:\n";
      for (const auto& s : saved_) {
        o += "  ";
        maildump::AppendField(o, s.Path, term_);
        if (s.Reused) o += " (identical file already there)";
        o += '\n';
      }
    }
  }

  void AfterSaved(const TMimeMess& mess, std::string& o) {
    if (opt_.json) {
      o += ",\"warnings\":";
      nlohmann::json warnings = nlohmann::json::array();
      for (const auto& w : mess.Warnings())
        warnings.push_back({{"code", WarningCodeName(w.Code)},
                            {"path", w.Path},
                            {"line", w.Line},
                            {"text", Utf8(w.Text)}});
      o += warnings.dump();
      o += "}\n";
    } else if (plainPart_) {
      o += "Plain text:\n";
      maildump::AppendBody(o, plainPart_->DecodedBody.Rest(), term_,
                           [this] { out_.FlushIfLarge(); });
      ReleaseBody(*plainPart_);
      plainPart_ = nullptr;
    }
  }

  std::string Utf8(std::string_view s) const {
    if (s.empty()) return {};
    return maildump::ValidUtf8(ConvertCharset(s, sys_, csUtf8));
  }
  std::string JsonString(std::string_view s) const { return nlohmann::json(Utf8(s)).dump(); }
  nlohmann::json JsonList(const TLineList& list) const {
    nlohmann::json a = nlohmann::json::array();
    for (std::size_t i = 0; i < list.Count(); ++i) a.push_back(Utf8(list[i]));
    return a;
  }

  void JsonHeader(const std::string& file, const TMessHeader& h) {
    std::string& o = out_.buf;
    o += "{\"file\":" + JsonString(file);
    o += ",\"from\":" + JsonString(h.FromText);
    o += ",\"to\":" + JsonList(h.Recipients).dump();
    o += ",\"cc\":" + JsonList(h.CopyRecipients).dump();
    o += ",\"subject\":" + JsonString(h.SubjectText);
    o += ",\"organization\":" + JsonString(h.OrganizationText);
    o += ",\"reply_to\":" + JsonString(h.ReplyAddress);
    o += ",\"message_id\":" + JsonString(h.MessageIdent);
    o += ",\"mailer\":" + JsonString(h.MailerName);
    o += ",\"date\":";
    o += h.MessageDate == 0 ? std::string("null") : nlohmann::json(IsoDate(h.MessageDate)).dump();
    o += ",\"priority\":" + nlohmann::json(PriorityName(h.PriorityLevel)).dump();
    o += ",\"other_headers\":" + JsonList(h.OtherHeaders).dump();
  }

  void Field(std::string_view label, std::string_view value) {
    if (value.empty()) return;
    out_.buf += label;
    out_.buf += ": ";
    maildump::AppendField(out_.buf, value, term_);
    out_.buf += '\n';
  }

  void TextHeader(const std::string& file, const TMessHeader& h) {
    if (!firstText_) out_.buf += '\n';
    firstText_ = false;
    Field("File", file);
    Field("From", h.FromText);
    for (std::size_t i = 0; i < h.Recipients.Count(); ++i) Field("To", h.Recipients[i]);
    for (std::size_t i = 0; i < h.CopyRecipients.Count(); ++i) Field("Cc", h.CopyRecipients[i]);
    Field("Subject", h.SubjectText);
    if (h.MessageDate != 0) Field("Date", IsoDate(h.MessageDate));
    Field("Organization", h.OrganizationText);
    Field("Reply-To", h.ReplyAddress);
    Field("Message-ID", h.MessageIdent);
    Field("X-Mailer", h.MailerName);
    if (h.PriorityLevel != PriorityUnknown) Field("Priority", PriorityName(h.PriorityLevel));
    if (h.OtherHeaders.Count() > 0) {
      out_.buf += "Other headers:\n";
      for (std::size_t i = 0; i < h.OtherHeaders.Count(); ++i) {
        out_.buf += "  ";
        maildump::AppendField(out_.buf, h.OtherHeaders[i], term_);
        out_.buf += '\n';
      }
    }
  }

  void TextWarnings(const TMimeMess& mess, std::string& o) {
    const std::vector<TMessageWarning> warnings = mess.Warnings();
    if (!warnings.empty()) {
      o += "Warnings:\n";
      for (const auto& w : warnings) {
        o += "  ";
        o += WarningCodeName(w.Code);
        // Paths of deep parts grow with the square of the depth; the level says enough.
        const std::size_t level = static_cast<std::size_t>(
            w.Path.empty() ? 0 : std::count(w.Path.begin(), w.Path.end(), '.') + 1);
        if (w.Path.empty())
          o += " (part root";
        else if (level > kMaxIndentLevel)
          o += " (part at level " + std::to_string(level);
        else
          o += " (part " + w.Path;
        o += ", line " + std::to_string(w.Line + 1) + "): ";
        maildump::AppendField(o, w.Text, term_);
        o += '\n';
      }
    }
  }

  void Walk(TMimePart& root) {
    TPartRouter router(&root);
    // Big attachments are decoded into their files here, never held whole.
    router.DecodeSaved = deferSaves_ || opt_.saveDir.empty();
    TRoutedPart routed;
    while (router.Next(routed)) Visit(routed);
  }

  void Visit(const TRoutedPart& routed) {
    TMimePart& part = *routed.Part;
    const bool leaf = part.SubPartCount() == 0;
    const bool save = routed.Route == TPartRoute::Save && !opt_.saveDir.empty();
    const bool plain = routed.Route == TPartRoute::PlainPane;
    std::size_t size = 0;
    std::string sha;
    const bool savedInPieces = save && !deferSaves_ && !routed.Decoded &&
                               SaveInPieces(routed.SaveName, part, leaf && opt_.json, size, sha);
    if (!savedInPieces && (leaf || save)) {
      if (!routed.Decoded) part.DecodeBody();
      const std::string& body = part.DecodedBody.Data();
      size = body.size();
      if (leaf && opt_.json) sha = Sha256Hex(body);
      if (save && deferSaves_)
        pendingSaves_.emplace_back(routed.SaveName, part.DecodedBody.Take());
      else if (save)
        Save(routed.SaveName, body);
    }
    if (plain && !opt_.json) {
      if (plainPart_ && plainPart_ != &part) ReleaseBody(*plainPart_);
      plainPart_ = &part;
    } else {
      ReleaseBody(part);
    }
    if (opt_.json)
      JsonPart(routed, leaf, size, sha);
    else
      TextPart(part, routed.Level, leaf, size);
    out_.FlushIfLarge();
  }

  // Save of a big body decoded a piece at a time into its file, with the size and the
  // hash (when asked) that the whole body would give. False, with nothing done, when the
  // body is to be decoded whole.
  bool SaveInPieces(const std::string& name, TMimePart& part, bool hashed, std::size_t& size,
                    std::string& sha) {
    size = 0;
    std::optional<Sha256> hash;
    if (hashed) hash.emplace();
    bool taken = true;
    Saving(name, [&] {
      TSavedFile saved;
      taken = SaveBodyInPieces(part, name, *saver_, saved, [&](std::string_view piece) {
        size += piece.size();
        if (hash) hash->Add(piece);
      });
      if (taken) saved_.push_back(std::move(saved));
    });
    if (!taken) return false;
    if (hash) sha = hash->Hex();
    return true;
  }

  void Save(const std::string& name, std::string_view body) {
    Saving(name, [&] { saved_.push_back(saver_->Save(name, body)); });
  }

  // Runs a save of the part named name; a failure is reported and the dump goes on.
  template <class F>
  void Saving(const std::string& name, F&& save) {
    try {
      // What the saver knew of names holds for one message; the folder stays open.
      if (!saverStarted_) saver_->StartOver();
      saverStarted_ = true;
      save();
    } catch (const std::exception& e) {
      std::string shown;
      maildump::AppendField(shown, name, term_);
      out_.Error(ErrorLine(*file_, "cannot save \"" + shown + "\": " + e.what()));
      ok_ = false;
    }
  }

  void JsonPart(const TRoutedPart& routed, bool leaf, std::size_t size, const std::string& sha) {
    const TMimePart& part = *routed.Part;
    nlohmann::ordered_json j;
    j["path"] = routed.Path;
    j["level"] = routed.Level;
    j["type"] = Utf8(LowerAscii(part.MediaType));
    j["subtype"] = Utf8(LowerAscii(part.MediaSubtype));
    j["encoding"] = Utf8(LowerAscii(part.TransferEncoding));
    j["charset"] = Utf8(part.DeclaredCharsetName);
    j["filename"] = Utf8(part.PartFileName);
    j["disposition"] = Utf8(LowerAscii(part.DispositionType));
    j["content_id"] = Utf8(part.PartId);
    j["description"] = Utf8(part.PartDescription);
    j["route"] = RouteName(routed.Route);
    if (leaf) {
      j["size"] = size;
      j["sha256"] = sha;
    }
    if (!routed.Path.empty()) out_.buf += ',';
    out_.buf += j.dump();
  }

  // A header value in lower case, as a field of the listing.
  void AppendLower(std::string& o, std::string_view value) const {
    char small[64];
    if (value.size() > sizeof small) {
      maildump::AppendField(o, LowerAscii(value), term_);
      return;
    }
    for (std::size_t i = 0; i < value.size(); ++i) small[i] = ToLowerAscii(value[i]);
    maildump::AppendField(o, std::string_view(small, value.size()), term_);
  }

  void TextPart(const TMimePart& part, int level, bool leaf, std::size_t size) {
    std::string& o = out_.buf;
    o.append(2 + 2 * static_cast<std::size_t>(std::min(level, kMaxIndentLevel)), ' ');
    if (level > kMaxIndentLevel) o += "[" + std::to_string(level) + "] ";
    AppendLower(o, part.MediaType);
    o += '/';
    AppendLower(o, part.MediaSubtype);
    o += ", ";
    AppendLower(o, part.TransferEncoding);
    if (part.PrimaryKind == pkText && !part.DeclaredCharsetName.empty()) {
      o += ", charset ";
      maildump::AppendField(o, part.DeclaredCharsetName, term_);
    }
    if (!part.PartFileName.empty()) {
      o += ", file \"";
      maildump::AppendField(o, part.PartFileName, term_);
      o += '"';
    }
    if (!part.DispositionType.empty()) {
      o += ", ";
      AppendLower(o, part.DispositionType);
    }
    if (leaf) o += ", " + std::to_string(size) + (size == 1 ? " byte" : " bytes");
    o += '\n';
  }

  const Options& opt_;
  Output& out_;
  TCharsetCode sys_;
  maildump::TerminalText term_;
  bool deferSaves_;
  std::unique_ptr<TMimeMess> mess_;
  std::size_t start_ = 0;
  unsigned long flushes_ = 0;
  bool done_ = false;
  std::string tail_;
  std::vector<std::pair<std::string, std::string>> pendingSaves_;  // name, bytes
  bool firstText_ = true;
  bool ok_ = true;
  const std::string* file_ = nullptr;
  std::vector<TSavedFile> saved_;
  TAttachmentSaver* saver_;
  bool saverStarted_ = false;
  TMimePart* plainPart_ = nullptr;
};

}  // namespace

namespace {

bool IsMessageFile(const std::filesystem::path& p) {
  return LowerAscii(p.extension().string()) == ".eml";
}

// Files as given; folders give their .eml files, all levels down, in name order.
// Symbolic links to folders are not followed, so a loop cannot trap the walk.
std::vector<std::string> ExpandInputs(const std::vector<std::string>& inputs, Output& out,
                                      bool& ok) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  for (const auto& input : inputs) {
    std::error_code ec;
    if (!fs::is_directory(input, ec)) {
      files.push_back(input);
      continue;
    }
    std::vector<std::string> found;
    fs::recursive_directory_iterator it(input, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code typeError;
      if (IsMessageFile(it->path()) && it->is_regular_file(typeError))
        found.push_back(it->path().string());
    }
    if (ec || found.empty()) {
      out.Error(ErrorLine(input, ec ? ec.message() : "no .eml files in this folder"));
      ok = false;
    }
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
  }
  return files;
}

// Reads several messages at once, on the calling thread and jobs - 1 more. Each record is
// made whole by the thread that read the message; whichever thread finds the next record in
// input order ready writes it, and those after it that are ready, so no thread waits for
// another to write. At most a few records wait for their turn, so memory stays bounded.
bool DumpInParallel(const Options& opt, const std::vector<std::string>& files, unsigned jobs,
                    TAttachmentSaver* saver, Output& out) {
  struct Record {
    std::unique_ptr<Output> output;
    std::unique_ptr<Dumper> dumper;  // its saves still to make, in input order
  };
  struct Slot {
    Record record;
    unsigned reader = 0;
    bool ok = true;
    bool ready = false;
  };
  std::vector<Slot> slots(files.size());
  // Written records go back to the thread that read them to be freed: memory freed by
  // another thread takes the lock of the allocator that gave it, against that thread.
  std::vector<std::vector<Record>> written(jobs);
  std::mutex lock;
  std::condition_variable roomMade;
  std::size_t nextToTake = 0, nextToWrite = 0;
  bool writing = false, ok = true;
  std::string list;  // the saved files of the record being written
  const std::size_t window = std::size_t{4} * jobs;

  auto work = [&](unsigned me) {
    std::vector<Record> done;
    for (;;) {
      std::size_t index;
      {
        std::unique_lock<std::mutex> hold(lock);
        done.swap(written[me]);
        if (!done.empty()) {
          hold.unlock();
          done.clear();
          hold.lock();
        }
        roomMade.wait(hold, [&] {
          return nextToTake >= files.size() || nextToTake < nextToWrite + window;
        });
        if (nextToTake >= files.size()) return;
        index = nextToTake++;
      }
      Record record{std::make_unique<Output>(true), nullptr};
      record.dumper = std::make_unique<Dumper>(opt, *record.output, saver, saver != nullptr, index);
      const bool dumped = record.dumper->DumpFile(files[index]);

      std::unique_lock<std::mutex> hold(lock);
      slots[index] = Slot{std::move(record), me, dumped, true};
      if (writing) continue;  // the thread writing now comes to this record too
      writing = true;
      const std::size_t before = nextToWrite;
      while (nextToWrite < files.size() && slots[nextToWrite].ready) {
        Slot& slot = slots[nextToWrite++];
        Record next = std::move(slot.record);
        bool recordOk = slot.ok;
        const unsigned reader = slot.reader;
        hold.unlock();
        // The saves are made here, by the one thread writing: in input order.
        recordOk = next.dumper->Finish(list) && recordOk;
        // Error lines keep their place: what came before them goes out first.
        if (!next.output->err.empty()) out.Flush();
        out.buf += next.output->buf;
        out.buf += list;
        out.buf += next.dumper->Tail();
        list.clear();
        out.err += next.output->err;
        if (out.err.empty())
          out.FlushIfLarge();
        else
          out.Flush();
        if (reader == me) {
          next = Record{};
          hold.lock();
        } else {
          hold.lock();
          written[reader].push_back(std::move(next));
        }
        ok = ok && recordOk;
      }
      writing = false;
      if (nextToWrite != before) roomMade.notify_all();
    }
  };
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < jobs; ++i) workers.emplace_back(work, i);
  work(0);
  for (auto& w : workers) w.join();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // The user's charset and month names are all that maildump takes from the locale;
  // numbers stay in the C form whatever the user's language.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_TIME, "");
  InitMonthNames();

  Options opt;
  if (const int rc = ParseOptions(argc, argv, opt); rc >= 0) return rc == 0 ? kExitOk : kExitUsage;

  if (!opt.saveDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(opt.saveDir, ec);
    if (ec) {
      std::fprintf(stderr, "maildump: %s: %s\n", opt.saveDir.c_str(), ec.message().c_str());
      return kExitUnreadable;
    }
  }

  Output out;
  std::unique_ptr<TAttachmentSaver> saver;
  if (!opt.saveDir.empty()) saver = std::make_unique<TAttachmentSaver>(opt.saveDir);
  int status = kExitOk;
  bool inputsOk = true;
  const std::vector<std::string> files = ExpandInputs(opt.files, out, inputsOk);
  if (!inputsOk) status = kExitUnreadable;
  // Counting the processors costs a file read: only when there is more than one message.
  unsigned jobs = 1;
  if (files.size() >= 2)
    jobs = opt.jobs ? opt.jobs : std::max(1u, std::thread::hardware_concurrency());
  if (jobs > 1) {
    const auto workers = static_cast<unsigned>(std::min<std::size_t>(jobs, files.size()));
    if (!DumpInParallel(opt, files, workers, saver.get(), out)) status = kExitUnreadable;
  } else {
    // One message: its many small allocations go to huge pages, unless it is small.
    if (files.size() == 1) {
      std::error_code ec;
      const std::uintmax_t size = std::filesystem::file_size(files[0], ec);
      if (!ec) {
        PrepareHeapFor(static_cast<std::size_t>(size));
        // The listing seldom outgrows its message, nor the size it is written out at:
        // room for it at once spares copying it at every doubling.
        out.buf.reserve(
            static_cast<std::size_t>(std::min<std::uintmax_t>(size, Output::kFlushFrom)) + 4096);
      }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
      Dumper one(opt, out, saver.get(), false, i);
      if (!one.DumpFile(files[i])) status = kExitUnreadable;
      if (i + 1 == files.size()) one.LeaveMessage();
    }
  }
  out.Flush();
  if (std::fflush(stdout) != 0 || out.failed) {
    std::fprintf(stderr, "maildump: cannot write the output: %s\n", std::strerror(errno));
    status = kExitUnreadable;
  }
  return status;
}
