// Saving a decoded part into a directory without ever overwriting or escaping it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mime/filenames.h"

namespace korvel {

struct TSavedFile {
  std::string Name;    // the name as written in the directory (may differ from the part's)
  std::string Path;    // directory + "/" + Name
  bool Reused = false; // a file of that name already held exactly these bytes
};

// Raised by a save that was asked to stop; nothing of that file is left behind.
class TSaveCancelled : public std::runtime_error {
 public:
  TSaveCancelled() : std::runtime_error("save cancelled") {}
};

// Saves the attachments of one message into a directory. Each file goes under
// SafeFileName(name); an existing file with identical bytes is reused; otherwise the
// first free "name (2).ext", "name (3).ext", ... is taken. What it learns of the names
// in the directory is kept for its lifetime, so many parts of one name cost no more than
// as many parts of different names. Files are created with O_CREAT|O_EXCL|O_NOFOLLOW;
// an existing symbolic link counts as taken. A name too long for the file system is
// shortened, keeping its extension. A missing directory is created (with the user's
// permissions), also when it vanishes between two saves.
class TAttachmentSaver {
 public:
  // cancel, when given, is watched during long writes: once set, the file being written
  // is removed and TSaveCancelled raised.
  explicit TAttachmentSaver(std::string dir, const std::atomic<bool>* cancel = nullptr);
  TAttachmentSaver(const TAttachmentSaver&) = delete;
  TAttachmentSaver& operator=(const TAttachmentSaver&) = delete;
  ~TAttachmentSaver();

  // Throws std::system_error (with the path in its text) when the directory cannot be
  // written; a file whose write fails is removed first.
  TSavedFile Save(std::string_view name, std::string_view bytes);

  // Takes the pieces of one file's bytes, in order.
  using TPieceWriter = std::function<void(std::string_view)>;
  // Writes the bytes, by calling the writer for each piece.
  using TPieceFill = std::function<void(const TPieceWriter&)>;
  // Save for bytes that come in pieces and are never held whole. Returns false, without
  // calling fill, when files known under the name might hold the same bytes: Save, which
  // compares them, is then the way. Otherwise fill is called once and saved is set. A
  // write that fails does not stop the fill: the pieces after it are dropped, and the
  // error is thrown once fill has returned. When fill throws, its file is removed and the
  // exception passed on.
  bool SaveInPieces(std::string_view name, const TPieceFill& fill, TSavedFile& saved);

  // Forgets what it learnt of the names in the directory, which may have changed since,
  // and keeps the directory open.
  void StartOver() { names_.clear(); }

 private:
  // What is known of one name's candidates: the regular files among them, by size
  // until their bytes are needed, then by the hash of their bytes.
  struct TNameState {
    std::string Stem, Ext;
    int Scanned = 0;  // every counter up to this one is taken
    std::unordered_set<std::uint64_t> Sizes;
    std::unordered_multimap<std::uint64_t, int> Unhashed;  // size -> counter
    std::unordered_multimap<std::size_t, int> Hashed;      // hash -> counter
    void Note(int counter, std::uint64_t size) {
      Sizes.insert(size);
      Unhashed.emplace(size, counter);
    }
  };

  int OpenDir();
  // What is known of a made-safe name, with the directory open.
  TNameState& StateOf(const std::string& safe);
  // Creates the name's candidate of that counter for writing, as openat does, and names
  // it in saved.
  int Create(const TNameState& state, int counter, TSavedFile& saved);
  // The directory went away since it was opened: names are learnt again in a new one.
  void StartAgain();
  std::size_t HashOfFile(const std::string& name);
  bool FindIdentical(TNameState& state, std::string_view bytes, TSavedFile& saved);
  // The number of bytes written.
  std::uint64_t Write(int fd, const std::string& name, const std::string& path,
                      const TPieceFill& fill);

  std::string dir_;
  std::string prefix_;
  const std::atomic<bool>* cancel_;
  int dirFd_ = -1;
  std::unordered_map<std::string, TNameState> names_;
};

// One attachment saved on its own (a saver that lives for this one call).
TSavedFile SaveAttachment(const std::string& dir, std::string_view name, std::string_view bytes);

}  // namespace korvel
