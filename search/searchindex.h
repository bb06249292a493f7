// The cached index of a store: its message list, conversations and full-text index, in
// one SQLite file in the user's cache folder, keyed by the store's path and checked
// against its files' sizes and modification times. Never written beside the user's mail.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "search/mailtext.h"
#include "search/query.h"
#include "search/store.h"
#include "search/threads.h"

struct sqlite3;

namespace korvel {

// $XDG_CACHE_HOME/mailview, or ~/.cache/mailview: the place the window's
// QStandardPaths::CacheLocation names too.
std::string DefaultCacheFolder();

// The index file of a store inside a cache folder.
std::string IndexFileFor(const std::string& cacheFolder, const std::string& storePath);

// A store whose messages are not runs of bytes in its files (an Outlook archive): how
// many it holds and each one's bytes as a message file would hold them. Its messages keep
// their number in Offset; the store's files still decide whether the cache is current.
struct TMessageSource {
  std::uint32_t Count = 0;
  // Called on the building thread, in message order; throws when a message is unreadable.
  std::function<std::string(std::uint32_t message)> Read;
};

struct TBuildHooks {
  // Called once on the building thread with the store's files, before any message: the
  // messages' File numbers index it.
  std::function<void(const std::vector<TStoreFile>& files)> Files;
  // Called in message order on the building thread as each message is read.
  std::function<void(std::uint32_t index, const TMessageSummary&)> Message;
  // Bytes read so far of the total; called now and then.
  std::function<void(std::uint64_t done, std::uint64_t total)> Progress;
  // Polled between messages; when it turns true the build stops and nothing is written.
  const std::atomic<bool>* Cancel = nullptr;
  // Messages that could not be read, with why.
  std::function<void(const std::string& warning)> Warning;
  // Where the messages come from when they are not in the files themselves.
  const TMessageSource* Source = nullptr;
};

// A store's index, open for reading. Queries may run on another thread than the one that
// opened it, one at a time; a second TSearchReader on the same file may run beside it.
class TSearchReader {
 public:
  TSearchReader();
  ~TSearchReader();
  TSearchReader(const TSearchReader&) = delete;
  TSearchReader& operator=(const TSearchReader&) = delete;

  // False when the file is missing or is no index of ours.
  bool Open(const std::string& indexFile);
  // Messages that match the text part of the query, newest rowid first, handed over in
  // chunks as they are found; stops early when chunk returns false. Date bounds are not
  // applied here (the caller has the dates). Returns false, with error set, on a query
  // the full-text engine refuses.
  bool Match(const std::string& expression,
             const std::function<bool(std::span<const std::uint32_t>)>& chunk,
             std::string& error);
  // Interrupts a Match running on another thread.
  void Interrupt();

 private:
  sqlite3* db_ = nullptr;
};

class TSearchIndex {
 public:
  TSearchIndex();
  ~TSearchIndex();

  // Opens the cached index of the store at storePath when it matches the store's files
  // as they are now. False when there is none or it is out of date.
  bool OpenCached(const std::string& storePath, const std::string& cacheFolder);
  // Reads the store and writes its index, replacing any older one only once it is
  // complete. False when cancelled. Throws std::system_error when the store or the
  // cache folder cannot be read or written.
  bool Build(const std::string& storePath, const std::string& cacheFolder,
             const TBuildHooks& hooks = {});

  const std::string& StorePath() const { return storePath_; }
  const std::string& IndexFile() const { return indexFile_; }
  const std::vector<TStoreFile>& Files() const { return files_; }
  const std::vector<TMessageSummary>& Messages() const { return *messages_; }
  // The same list, to be held beside the index without a copy (it never changes).
  std::shared_ptr<const std::vector<TMessageSummary>> SharedMessages() const { return messages_; }
  const TThreadLinks& Threads() const { return threads_; }
  // Whether the store is as the index saw it: the check a reopen makes.
  bool StoreUnchanged() const;

  // All hits of a query, newest first (undated messages last). Empty with error set for
  // a query that cannot run.
  std::vector<std::uint32_t> Search(const TSearchQuery& query, std::string& error);
  // The hits in the order the full-text index gives them, chunk by chunk, before any
  // sorting: what a window shows while the rest comes.
  bool SearchInChunks(const TSearchQuery& query,
                      const std::function<bool(std::span<const std::uint32_t>)>& chunk,
                      std::string& error);
  // Sorts message indexes newest first.
  void SortNewestFirst(std::vector<std::uint32_t>& hits) const;
  TSearchReader& Reader() { return reader_; }

 private:
  bool Load(const std::string& file);
  bool FoldersUnchanged() const;
  std::string storePath_;
  std::string indexFile_;
  std::vector<TStoreFile> files_;
  std::vector<TStoreFile> folders_;  // as they were before the files were listed
  std::shared_ptr<std::vector<TMessageSummary>> messages_ =
      std::make_shared<std::vector<TMessageSummary>>();
  TThreadLinks threads_;
  TSearchReader reader_;
};

}  // namespace korvel
