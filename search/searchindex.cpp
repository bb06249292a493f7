/*
 * Keeps one SQLite file per store that holds its file and folder list, message rows, thread links
 * and an fts5 full-text table, and answers searches from it. Opening loads the rows into memory
 * and compares the recorded files and folders with the store as it is now. A build lets one thread
 * read and parse messages while the calling thread writes them, joined by a bounded queue, then
 * renames a finished part file into place. One number ties it all together: a message's position
 * in the list is its msgs id, its fts rowid and its place in the thread arrays.
 */
#include "search/searchindex.h"

#include "search/fold.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "search/sqliteapi.h"


namespace korvel {

namespace fs = std::filesystem;

namespace {

// Bumped whenever what the index holds changes shape; an older file is built anew.
constexpr int kIndexVersion = 2;
// Text beyond this per message is not indexed: a log pasted into a mail is not what
// anyone searches, and it would hold the indexer's memory.
constexpr std::size_t kMaxBodyText = std::size_t{2} << 20;

// Owns one prepared statement and turns SQLite failures into exceptions. It must be destroyed
// before its connection closes, so it is declared after the TDb it uses.
class TStatement {
 public:
  TStatement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("index: ") + sqlite3_errmsg(db));
  }
  ~TStatement() { sqlite3_finalize(s_); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  sqlite3_stmt* operator*() const { return s_; }
  // SQLITE_STATIC means SQLite keeps the pointer and makes no copy, so the bytes must stay alive
  // and unchanged until Run has returned.
  void Text(int i, std::string_view v) {
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
  }
  void Int(int i, std::int64_t v) { sqlite3_bind_int64(s_, i, v); }
  // An empty vector may give a null pointer, which SQLite binds as NULL; ColBlob turns that back
  // into an empty view, so a store without messages still loads.
  void Blob(int i, const void* data, std::size_t size) {
    sqlite3_bind_blob(s_, i, data, static_cast<int>(size), SQLITE_STATIC);
  }
  bool Step() {
    const int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("index: ") + sqlite3_errmsg(db_));
    return false;
  }
  // The reset readies the statement for the next row but keeps its bindings, so callers bind each
  // parameter again before the next Run.
  void Run() {
    Step();
    sqlite3_reset(s_);
  }
  std::int64_t ColInt(int i) const { return sqlite3_column_int64(s_, i); }
  std::string ColText(int i) const {
    const unsigned char* t = sqlite3_column_text(s_, i);
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<std::size_t>(sqlite3_column_bytes(s_, i)))
             : std::string();
  }
  // The view points into SQLite's own memory and ends with the next step, reset or finalize; Load
  // copies it with FromBytes while the statement still lives.
  std::string_view ColBlob(int i) const {
    const void* b = sqlite3_column_blob(s_, i);
    return b ? std::string_view(static_cast<const char*>(b),
                                static_cast<std::size_t>(sqlite3_column_bytes(s_, i)))
             : std::string_view();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* s_ = nullptr;
};

void Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    // Copied before sqlite3_free, since SQLite allocated the message.
    const std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    throw std::runtime_error("index: " + text);
  }
}

// Resolves links and relative parts, so that one store reached by different paths gets one index
// file. The part of the path that does not exist may stay unresolved; on an error the path is used
// as given.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? path : p.string();
}

// FNV-1a: stable across builds and machines, unlike std::hash.
std::string HexHash(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // Sixteen hex digits, padded with zeros, and the closing null.
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

// Views the vector's memory without a copy, so the vector must outlive the view. Elements are
// stored in the machine's own byte order.
template <class T>
std::string_view Bytes(const std::vector<T>& v) {
  return {reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T)};
}

// Copies with memcpy because a blob need not be aligned for T. Bytes that do not fill an element
// are dropped: 10 bytes give two 4-byte numbers.
template <class T>
std::vector<T> FromBytes(std::string_view b) {
  std::vector<T> v(b.size() / sizeof(T));
  if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * sizeof(T));
  return v;
}

// One step of the reader's work. Warning may come with a message, or alone when Index is
// kNoMessage, and then the other fields mean nothing.
struct TParsed {
  std::uint32_t Index;
  TMessageSummary Summary;
  TMessageText Text;
  std::string Warning;
};

// A bounded hand-over from the reading thread to the writing one.
class TQueue {
 public:
  // Waits while 64 entries are queued, which keeps a fast reader from filling memory. After Stop
  // the entry is dropped, so a reader blocked here gets free and can be joined.
  void Push(TParsed&& p) {
    std::unique_lock lock(m_);
    notFull_.wait(lock, [&] { return q_.size() < kDepth || stop_; });
    if (stop_) return;
    q_.push_back(std::move(p));
    notEmpty_.notify_one();
  }
  // After Done the remaining entries are still handed out before nullopt ends the loop; after Stop
  // nullopt comes at once, even with entries left.
  std::optional<TParsed> Pop() {
    std::unique_lock lock(m_);
    notEmpty_.wait(lock, [&] { return !q_.empty() || done_ || stop_; });
    if (q_.empty() || stop_) return std::nullopt;
    TParsed p = std::move(q_.front());
    q_.pop_front();
    notFull_.notify_one();
    return p;
  }
  void Done() {
    std::lock_guard lock(m_);
    done_ = true;
    notEmpty_.notify_all();
  }
  void Stop() {
    std::lock_guard lock(m_);
    stop_ = true;
    notFull_.notify_all();
    notEmpty_.notify_all();
  }
  bool Stopped() {
    std::lock_guard lock(m_);
    return stop_;
  }

 private:
  // With bodies cut at 2 MiB before folding, 64 waiting entries hold about 128 MiB of body text at
  // worst.
  static constexpr std::size_t kDepth = 64;
  std::mutex m_;
  std::condition_variable notFull_, notEmpty_;
  std::deque<TParsed> q_;
  bool done_ = false;
  bool stop_ = false;
};

// Owns one connection. A constructor that throws gets no destructor call, so the failed open
// closes its handle itself; SQLite may hand one out even then, to carry the error text.
class TDb {
 public:
  explicit TDb(const std::string& file, int flags) {
    if (std::string why; !search::Sqlite(&why))
      throw std::runtime_error("index: SQLite cannot be loaded: " + why);
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      db_ = nullptr;
      throw std::runtime_error("index: " + file + ": " + why);
    }
  }
  ~TDb() { sqlite3_close(db_); }
  sqlite3* Get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace

// A relative XDG_CACHE_HOME is ignored, and an empty HOME counts as unset: with neither usable the
// result is /tmp/.cache/mailview.
std::string DefaultCacheFolder() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/tmp") + "/.cache";
  }
  return base + "/mailview";
}

std::string IndexFileFor(const std::string& cacheFolder, const std::string& storePath) {
  return cacheFolder + "/search/" + HexHash(Absolute(storePath)) + ".sqlite";
}

// ---- reader ------------------------------------------------------------------------------

TSearchReader::TSearchReader() = default;
TSearchReader::~TSearchReader() { sqlite3_close(db_); }

// Drops the index opened before, whatever the outcome, so after a failure Match reports that there
// is no index.
bool TSearchReader::Open(const std::string& indexFile) {
  sqlite3_close(db_);
  db_ = nullptr;
  if (sqlite3_open_v2(indexFile.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  return true;
}

// Makes the running step fail, so the interrupted Match returns false with SQLite's message in
// error. Does nothing when no index is open.
void TSearchReader::Interrupt() {
  if (db_) sqlite3_interrupt(db_);
}

// Steps through the matching rowids and hands them over in batches: 5000 hits arrive as 64, 4096
// and 840. The full-text engine parses the expression while stepping, so a malformed one can show
// up after the prepare succeeded.
bool TSearchReader::Match(const std::string& expression,
                          const std::function<bool(std::span<const std::uint32_t>)>& chunk,
                          std::string& error) {
  if (!db_) {
    error = "no index";
    return false;
  }
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT rowid FROM fts WHERE fts MATCH ?1 ORDER BY rowid DESC",
                         -1, &s, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db_);
    return false;
  }
  sqlite3_bind_text(s, 1, expression.data(), static_cast<int>(expression.size()),
                    SQLITE_STATIC);
  std::vector<std::uint32_t> hits;
  // The first chunk is one screen, so that it shows at once; later ones are larger.
  std::size_t chunkSize = 64;
  int rc;
  bool wanted = true;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    hits.push_back(static_cast<std::uint32_t>(sqlite3_column_int64(s, 0)));
    if (hits.size() >= chunkSize) {
      // The span covers a buffer that is cleared right after the call, so the callback must copy
      // what it wants to keep.
      wanted = chunk(hits);
      hits.clear();
      chunkSize = 4096;
      if (!wanted) break;
    }
  }
  // A caller that has had enough leaves rc at SQLITE_ROW and is no failure. On a real error the
  // hits gathered since the last chunk are not handed over.
  if (wanted && rc != SQLITE_ROW && rc != SQLITE_DONE) {
    error = sqlite3_errmsg(db_);
    sqlite3_finalize(s);
    return false;
  }
  sqlite3_finalize(s);
  if (wanted && !hits.empty()) chunk(hits);
  return true;
}

// ---- index -------------------------------------------------------------------------------

TSearchIndex::TSearchIndex() = default;
TSearchIndex::~TSearchIndex() = default;

// Reads everything into locals and moves them into the members only after all checks pass, so a
// damaged file leaves the loaded lists as they were. A missing table throws and ends as false too.
bool TSearchIndex::Load(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  try {
    TDb db(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    {
      TStatement meta(db.Get(), "SELECT value FROM meta WHERE key='version'");
      if (!meta.Step() || meta.ColInt(0) != kIndexVersion) return false;
    }
    std::vector<TStoreFile> files;
    {
      // Ids were given from 0 without gaps, so in this order a file's position equals the number
      // that msgs.file refers to.
      TStatement q(db.Get(), "SELECT path, size, mtime FROM files ORDER BY id");
      while (q.Step()) {
        TStoreFile f;
        f.Path = q.ColText(0);
        f.Size = static_cast<std::uint64_t>(q.ColInt(1));
        f.ModifiedNs = q.ColInt(2);
        files.push_back(std::move(f));
      }
    }
    std::vector<TStoreFile> folders;
    {
      TStatement q(db.Get(), "SELECT path, mtime FROM folders ORDER BY rowid");
      while (q.Step()) {
        TStoreFile f;
        f.Path = q.ColText(0);
        f.ModifiedNs = q.ColInt(1);
        folders.push_back(std::move(f));
      }
    }
    std::vector<TMessageSummary> messages;
    {
      TStatement q(db.Get(), "SELECT count(*) FROM msgs");
      q.Step();
      messages.reserve(static_cast<std::size_t>(q.ColInt(0)));
    }
    {
      // The order by id makes each message's position its id, which is what full-text hits and the
      // thread arrays refer to.
      TStatement q(db.Get(),
                   "SELECT file, offset, length, date, attach, sender, recipients, subject "
                   "FROM msgs ORDER BY id");
      while (q.Step()) {
        TMessageSummary& m = messages.emplace_back();
        m.File = static_cast<std::uint32_t>(q.ColInt(0));
        m.Offset = static_cast<std::uint64_t>(q.ColInt(1));
        m.Length = static_cast<std::uint64_t>(q.ColInt(2));
        m.Date = q.ColInt(3);
        m.HasAttachments = q.ColInt(4) != 0;
        m.From = q.ColText(5);
        m.To = q.ColText(6);
        m.Subject = q.ColText(7);
      }
    }
    TThreadLinks threads;
    {
      TStatement q(db.Get(), "SELECT value FROM meta WHERE key='parents'");
      if (q.Step()) threads.Parent = FromBytes<std::uint32_t>(q.ColBlob(0));
    }
    {
      TStatement q(db.Get(), "SELECT value FROM meta WHERE key='threads'");
      if (q.Step()) threads.Thread = FromBytes<std::uint32_t>(q.ColBlob(0));
    }
    // Both arrays run parallel to the message list, and each File number must index the file list;
    // a mismatch rejects the index before anyone looks up through it.
    if (threads.Parent.size() != messages.size() || threads.Thread.size() != messages.size())
      return false;
    for (const TMessageSummary& m : messages)
      if (m.File >= files.size()) return false;
    files_ = std::move(files);
    folders_ = std::move(folders);
    messages_ = std::make_shared<std::vector<TMessageSummary>>(std::move(messages));
    threads_ = std::move(threads);
  } catch (const std::exception&) {
    return false;  // damaged or foreign: built anew
  }
  indexFile_ = file;
  return reader_.Open(file);
}

// Nothing changed when no folder's time did (no file came, went or was renamed) and no
// file that may change in place (an mbox, an .eml) did: a Maildir of thousands of
// messages is checked with a look at its few folders instead of at every message.
bool TSearchIndex::FoldersUnchanged() const {
  if (folders_.empty()) return false;  // one file: the full check is one look anyway
  try {
    // A negative recorded time counts as changed and leads to the full check.
    for (const TStoreFile& f : folders_)
      if (f.ModifiedNs < 0 || StatStoreFile(f.Path).ModifiedNs != f.ModifiedNs) return false;
    for (const TStoreFile& f : files_)
      if (!IsMaildirMessage(f.Path) && !(StatStoreFile(f.Path) == f)) return false;
  } catch (const std::system_error&) {
    return false;  // gone: the full check says what changed
  }
  return true;
}

// Loads first and compares with the store afterwards, since the recorded files come from the
// index. An index that is out of date has its lists emptied again, so stale messages are not
// shown.
bool TSearchIndex::OpenCached(const std::string& storePath, const std::string& cacheFolder) {
  storePath_ = Absolute(storePath);
  const std::string file = IndexFileFor(cacheFolder, storePath_);
  if (!Load(file)) return false;
  if (StoreUnchanged()) return true;
  files_.clear();
  folders_.clear();
  // A new list instead of a cleared one: holders of SharedMessages keep the old list intact.
  messages_ = std::make_shared<std::vector<TMessageSummary>>();
  threads_ = {};
  return false;
}

// Tries the cheap folder check first; only when that fails is the store listed again and compared
// file by file, order included. A store that cannot be listed counts as changed.
bool TSearchIndex::StoreUnchanged() const {
  if (FoldersUnchanged()) return true;
  try {
    return StoreFiles(storePath_) == files_;
  } catch (const std::system_error&) {
    return false;
  }
}

// Writes a part file in one transaction, and only a complete one replaces the older index. Rows,
// hooks and threading are handled on the calling thread in message order; the reader thread lists
// and parses. A cancelled build returns false, other failures throw, and both remove the part
// file.
bool TSearchIndex::Build(const std::string& storePath, const std::string& cacheFolder,
                         const TBuildHooks& hooks) {
  storePath_ = Absolute(storePath);
  const TStoreListing listing = ListStore(storePath_);
  const std::vector<TStoreFile>& folders = listing.Folders;
  const std::vector<TStoreFile>& files = listing.Files;
  if (hooks.Files) hooks.Files(files);
  std::vector<TMessagePlace> places;
  std::uint64_t total = 0;
  const TMessageSource* source = hooks.Source;
  if (source) {
    // Progress is counted in messages: the archive's size says little of its mail.
    total = source->Count;
    // The number goes where the offset would be, and the length stays 0 until the message has been
    // read.
    for (std::uint32_t i = 0; i < source->Count; ++i) places.push_back({0, i, 0});
  }
  // The messages of each file are listed by the reading thread as it comes to the file:
  // the first rows of a folder of many files then need not wait for all of them.
  for (std::uint32_t i = 0; i < files.size() && !source; ++i) total += files[i].Size;
  const std::string file = IndexFileFor(cacheFolder, storePath_);
  std::error_code ec;
  fs::create_directories(fs::path(file).parent_path(), ec);
  if (ec) throw std::system_error(ec, fs::path(file).parent_path().string());
  // The index holds the mail's words: only its owner may read it.
  ::chmod(cacheFolder.c_str(), 0700);
  ::chmod(fs::path(file).parent_path().c_str(), 0700);
  // The process id keeps builds in separate processes apart. The part file lies in the same folder
  // as the index, so the rename stays within one file system.
  const std::string part = file + ".part-" + std::to_string(::getpid());
  fs::remove(part, ec);
  std::vector<TMessageSummary> messages;
  // Room for what is known to come: an archive's count, a folder's files; an mbox's
  // count once the reader has listed it (below).
  messages.reserve(source ? places.size() : files.size());
  // The reader thread grows places during the build, so this thread must not touch it before the
  // join; this atomic copy of its size is what it may read meanwhile.
  std::atomic<std::size_t> listed{places.size()};
  TThreadBuilder threader;
  const auto cancelled = [&] { return hooks.Cancel && hooks.Cancel->load(); };
  bool complete = false;
  try {
    TDb db(part, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    ::chmod(part.c_str(), 0600);
    // No journal and no syncing: a crash can spoil only the part file, which is never opened as an
    // index. The page size must be set before the first table exists. With content='' the fts
    // table keeps no text and gives back only rowids, so the shown fields live in msgs. BEGIN puts
    // all rows in one transaction, ended by the COMMIT below.
    Exec(db.Get(),
         "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-8000;"
         "PRAGMA page_size=8192;"
         "CREATE TABLE meta(key TEXT PRIMARY KEY, value);"
         "CREATE TABLE files(id INTEGER PRIMARY KEY, path TEXT, size INTEGER, mtime INTEGER);"
         "CREATE TABLE folders(path TEXT, mtime INTEGER);"
         "CREATE TABLE msgs(id INTEGER PRIMARY KEY, file INTEGER, offset INTEGER, "
         "length INTEGER, date INTEGER, attach INTEGER, sender TEXT, recipients TEXT, "
         "subject TEXT);"
         "CREATE VIRTUAL TABLE fts USING fts5(sender, recipients, subject, body, attachments,"
         " content='', columnsize=0, tokenize='unicode61 remove_diacritics 2');"
         "BEGIN;");
    {
      TStatement add(db.Get(), "INSERT INTO files VALUES(?,?,?,?)");
      for (std::size_t i = 0; i < files.size(); ++i) {
        add.Int(1, static_cast<std::int64_t>(i));
        add.Text(2, files[i].Path);
        add.Int(3, static_cast<std::int64_t>(files[i].Size));
        add.Int(4, files[i].ModifiedNs);
        add.Run();
      }
      TStatement addFolder(db.Get(), "INSERT INTO folders VALUES(?,?)");
      for (const TStoreFile& f : folders) {
        addFolder.Text(1, f.Path);
        addFolder.Int(2, f.ModifiedNs);
        addFolder.Run();
      }
    }
    TStatement addMessage(db.Get(), "INSERT INTO msgs VALUES(?,?,?,?,?,?,?,?,?)");
    TStatement addText(db.Get(),
                       "INSERT INTO fts(rowid, sender, recipients, subject, body, attachments)"
                       " VALUES(?,?,?,?,?,?)");
    TQueue queue;
    bool listedAll = false;  // every file's messages were listed (the reader went through)
    // Until the join this thread alone uses places and listedAll. It numbers the messages from 0
    // across all files, in file order.
    std::thread reader([&] {
      std::size_t nextFile = 0;
      for (std::uint32_t i = 0; !queue.Stopped(); ++i) {
        // A loop, as a file may hold no messages or fail to list: with files of 0 and 3 messages,
        // i = 0 passes both before places has an entry. A file that fails gives a warning and is
        // passed over.
        while (!source && i == places.size() && nextFile < files.size()) {
          try {
            const std::vector<TMessagePlace> found =
                ListMessages(files[nextFile], static_cast<std::uint32_t>(nextFile));
            places.insert(places.end(), found.begin(), found.end());
            listed = places.size();
          } catch (const std::system_error& e) {
            TParsed w;
            w.Index = kNoMessage;  // a warning alone
            w.Warning = e.what();
            queue.Push(std::move(w));
          }
          ++nextFile;
        }
        if (i == places.size()) {
          listedAll = true;
          break;
        }
        TParsed p;
        p.Index = i;
        p.Summary.File = places[i].File;
        p.Summary.Offset = places[i].Offset;
        p.Summary.Length = places[i].Length;
        try {
          std::string bytes =
              source ? source->Read(i) : ReadMessageBytes(files[places[i].File].Path, places[i]);
          // The length is known only now. Setting it also means the check for a short read
          // concerns only messages read from files.
          if (source) places[i].Length = bytes.size();
          if (bytes.size() < places[i].Length)
            p.Warning = files[places[i].File].Path + ": message " + std::to_string(i) +
                        " ends early (the file changed or was cut short)";
          ReadMessageText(std::move(bytes), p.Summary, &p.Text);
          // The place is set again after the parse, so it holds whatever the parse left in the
          // summary, and Length takes the size found for a source's message.
          p.Summary.Offset = places[i].Offset;
          p.Summary.Length = places[i].Length;
          p.Summary.File = places[i].File;
        } catch (const std::exception& e) {
          // The message is still queued and gets its row, perhaps with empty fields; leaving it
          // out would shift every later position away from its id.
          p.Warning = files[places[i].File].Path + ": message " + std::to_string(i) + ": " +
                      e.what();
        }
        if (p.Text.Body.size() > kMaxBodyText) p.Text.Body.resize(kMaxBodyText);
        FoldGreekAccents(p.Text.Body);
        queue.Push(std::move(p));
      }
      queue.Done();
    });
    try {
      std::uint64_t done = 0;
      std::uint64_t reported = 0;
      while (std::optional<TParsed> p = queue.Pop()) {
        if (cancelled()) break;
        // Belongs to a file, not a message, so it gets no row and no place in the list.
        if (p->Index == kNoMessage) {
          if (hooks.Warning) hooks.Warning(p->Warning);
          continue;
        }
        const TMessageSummary& m = p->Summary;
        addMessage.Int(1, p->Index);
        addMessage.Int(2, m.File);
        addMessage.Int(3, static_cast<std::int64_t>(m.Offset));
        addMessage.Int(4, static_cast<std::int64_t>(m.Length));
        addMessage.Int(5, m.Date);
        addMessage.Int(6, m.HasAttachments ? 1 : 0);
        addMessage.Text(7, m.From);
        addMessage.Text(8, m.To);
        addMessage.Text(9, m.Subject);
        addMessage.Run();
        addText.Int(1, p->Index);
        // Only these copies are folded, for the full-text table; msgs and the list in memory keep
        // the text as it was written. They live until addText has run, as the bindings need.
        std::string from = m.From, to = m.To, subject = m.Subject;
        FoldGreekAccents(from);
        FoldGreekAccents(to);
        FoldGreekAccents(subject);
        FoldGreekAccents(p->Text.Attachments);
        addText.Text(2, from);
        addText.Text(3, to);
        addText.Text(4, subject);
        addText.Text(5, p->Text.Body);
        addText.Text(6, p->Text.Attachments);
        addText.Run();
        if (!p->Warning.empty() && hooks.Warning) hooks.Warning(p->Warning);
        if (hooks.Message) hooks.Message(p->Index, m);
        threader.Add(m.MessageId, m.References);
        done += source ? 1 : m.Length;
        // A source reports each message; files report once more than 1 MiB has come since the last
        // report. With messages of 600,000 bytes the first report comes at the second, at
        // 1,200,000.
        if (hooks.Progress && (source || done - reported > (std::uint64_t{1} << 20))) {
          hooks.Progress(done, total);
          reported = done;
        }
        // The threader keeps the ids; the list needs them no more.
        p->Summary.MessageId = std::string();
        p->Summary.References = std::vector<std::string>();
        // One mbox starts with room for one message; once 10,000 are listed, room for all is made
        // at once. The doubling avoids moving the list again for each small file listed.
        if (const std::size_t known = listed; known > messages.capacity())
          messages.reserve(std::max(known, messages.capacity() * 2));
        messages.push_back(std::move(p->Summary));
      }
    } catch (...) {
      // Stop must come before the join, since the reader may be waiting in Push on a full queue.
      // Leaving without the join would end the program, as a joinable std::thread must not be
      // destroyed.
      queue.Stop();
      reader.join();
      throw;
    }
    // After a cancel this frees a waiting reader; after a normal end it changes nothing. From the
    // join on, places and listedAll can be read here.
    queue.Stop();
    reader.join();
    // Messages do not count their From_ lines: the end is said outright.
    if (hooks.Progress && !cancelled() && listedAll) hooks.Progress(total, total);
    // Cancel may have come after the last message was taken, so it is asked again. Equal counts
    // show that each listed message was stored, without which positions and ids would not agree.
    if (!cancelled() && listedAll && messages.size() == places.size()) {
      const TThreadLinks links = threader.Finish(messages);
      TStatement meta(db.Get(), "INSERT INTO meta VALUES(?,?)");
      meta.Text(1, "version");
      meta.Int(2, kIndexVersion);
      meta.Run();
      meta.Text(1, "store");
      meta.Text(2, storePath_);
      meta.Run();
      const std::string_view parents = Bytes(links.Parent);
      meta.Text(1, "parents");
      meta.Blob(2, parents.data(), parents.size());
      meta.Run();
      const std::string_view threads = Bytes(links.Thread);
      meta.Text(1, "threads");
      meta.Blob(2, threads.data(), threads.size());
      meta.Run();
      // The optimize step merges the full-text index into one compact structure, so later searches
      // have fewer pieces to read. It runs after the COMMIT, as a transaction of its own.
      Exec(db.Get(), "COMMIT; INSERT INTO fts(fts) VALUES('optimize');");
      threads_ = links;
      complete = true;
    }
  } catch (...) {
    fs::remove(part, ec);
    throw;
  }
  if (!complete) {
    fs::remove(part, ec);
    return false;
  }
  // The connection was closed at the end of the try block, so the file is whole. The rename
  // replaces an older index in one step; a reader that has the old one open goes on reading it
  // until it reopens.
  fs::rename(part, file, ec);
  if (ec) {
    fs::remove(part, ec);
    throw std::system_error(ec, file);
  }
  // The lists change only after the rename, so a build that fails or is cancelled leaves the
  // earlier ones in place.
  files_ = files;
  folders_ = folders;
  messages_ = std::make_shared<std::vector<TMessageSummary>>(std::move(messages));
  indexFile_ = file;
  reader_.Open(file);
  return true;
}

// A date of 0 means undated and sorts last; equal dates put the higher index first. Dates 0, 50
// and 50 at indexes 0, 1 and 2 give 2, 1, 0. Each hit must be a valid position in the message
// list.
void TSearchIndex::SortNewestFirst(std::vector<std::uint32_t>& hits) const {
  std::sort(hits.begin(), hits.end(), [this](std::uint32_t a, std::uint32_t b) {
    const std::int64_t da = (*messages_)[a].Date, db = (*messages_)[b].Date;
    if ((da == 0) != (db == 0)) return db == 0;
    return da != db ? da > db : a > b;
  });
}

// Lets the full-text table find the words and applies the date bounds here, from the list in
// memory. Without words, it walks the list alone and hands over one chunk, from the highest index
// down.
bool TSearchIndex::SearchInChunks(
    const TSearchQuery& query,
    const std::function<bool(std::span<const std::uint32_t>)>& chunk, std::string& error) {
  if (!query.Error.empty()) {
    error = query.Error;
    return false;
  }
  // Also drops a rowid beyond the list. Once a date bound is given, undated messages never match,
  // even with only an upper bound.
  const auto inRange = [&](std::uint32_t i) {
    if (i >= messages_->size()) return false;
    const std::int64_t d = (*messages_)[i].Date;
    return !query.HasDates() || (d != 0 && d >= query.After && d < query.Before);
  };
  if (query.Match.empty()) {
    std::vector<std::uint32_t> all;
    // Tests before it decrements, so the unsigned counter stops after index 0 and an empty list is
    // not entered.
    for (std::uint32_t i = messages_->size(); i-- > 0;)
      if (inRange(i)) all.push_back(i);
    if (!all.empty()) chunk(all);
    return true;
  }
  std::vector<std::uint32_t> kept;
  return reader_.Match(
      query.Match,
      [&](std::span<const std::uint32_t> hits) {
        kept.clear();
        for (std::uint32_t i : hits)
          if (inRange(i)) kept.push_back(i);
        // A chunk emptied by the date bounds is not passed on, and true keeps the search going, as
        // later chunks may still hold matches.
        return kept.empty() ? true : chunk(kept);
      },
      error);
}

// Gathers all chunks before sorting, because they come in rowid order, not by date. On an error
// the hits found so far are discarded.
std::vector<std::uint32_t> TSearchIndex::Search(const TSearchQuery& query, std::string& error) {
  std::vector<std::uint32_t> hits;
  if (!SearchInChunks(
          query,
          [&](std::span<const std::uint32_t> c) {
            hits.insert(hits.end(), c.begin(), c.end());
            return true;
          },
          error))
    return {};
  SortNewestFirst(hits);
  return hits;
}

}  // namespace korvel

#include "search/sqliteapi_end.h"
