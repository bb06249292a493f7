// The ordered list of byte-string lines that every message, part and header works on.
//
// Lines are views into shared, immutable storage: copying a list, or handing a run of
// one list's lines to another, shares the bytes instead of copying them, so a message
// costs about one copy of its file however deep its part tree goes.
//
// Threads: a list is a value like std::string. Lists that share storage (copies, and
// runs handed from one list to another) may each be used by its own thread at the same
// time; one list may be read through its const members by several threads at once, but
// not while any thread changes it. Shared storage is never written while a second list
// holds it, and the search indexes that readers build inside it (FindPrefix,
// AddRangeTrimRight) are built under a lock of that storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace korvel {

class TLineList {
 public:
  TLineList() = default;
  TLineList(const TLineList& other);             // shares the storage
  TLineList& operator=(const TLineList& other);  // shares the storage
  TLineList(TLineList&& other) noexcept;         // leaves other empty
  TLineList& operator=(TLineList&& other) noexcept;
  ~TLineList();

  std::size_t Count() const { return end_ - begin_; }
  bool Empty() const { return end_ == begin_; }
  // Line at a 0-based index below Count().
  std::string_view operator[](std::size_t i) const;
  // All the lines at once, for loops over many: valid until the list changes.
  std::span<const std::string_view> Lines() const;

  // Appends a copy of the bytes.
  void Add(std::string_view line);
  // Appends line i of src, sharing its bytes.
  void AddFrom(const TLineList& src, std::size_t i);
  // Appends lines [from, to) of src, sharing their bytes; O(1) when this list is empty
  // or already ends where that run starts.
  void AddRange(const TLineList& src, std::size_t from, std::size_t to);
  // As AddRange, with every line right-trimmed of bytes 0x00..0x20; O(1) when no line of
  // the run has such a byte at its end. Nothing of src changes but its index.
  void AddRangeTrimRight(const TLineList& src, std::size_t from, std::size_t to);
  void Clear();

  // Splits text into lines: at CR LF, lone CR and lone LF; a final line break gives no
  // extra empty line; a NUL byte is an ordinary byte. Replaces the content.
  void LoadFromText(std::string text);
  // As LoadFromText, for bytes that stay where they are (a mapped file, a slice of a
  // bigger text): the lines point into them, and owner, which may be null when the
  // caller keeps the bytes alive longer than every list sharing these lines, is held as
  // long as any line is.
  void LoadFromView(std::string_view text, std::shared_ptr<const void> owner);
  // Reads a whole file as bytes and loads it as above; throws std::system_error naming
  // the file when it cannot be opened or read.
  void LoadFromFile(const std::string& path);
  // Every line followed by CR LF, the last one included; empty list, empty text.
  std::string Text() const;
  // Total bytes of the lines, without line breaks.
  std::size_t ByteCount() const;
  // The bytes that lines [from, to) cover in the text they were loaded from, with the
  // line breaks as they stand there; the break after the last line is included only when
  // that line ends the loaded text. False when the lines do not follow one another in one
  // loaded text (lines added one by one, trimmed lines).
  bool SourceBytes(std::size_t from, std::size_t to, std::string_view& out) const;
  // Whether the lines follow one another in the text they were split from, each but the
  // last ended there by CR LF: then out is those bytes, Text() without its last CR LF,
  // read in place. bytes is ByteCount() either way; one pass over the lines, none over
  // their bytes.
  bool CrLfSource(std::string_view& out, std::size_t& bytes) const;
  // First index in [from, to) whose line begins with one of firstBytes, or to (at most
  // Count()) if none. A big loaded text notes how its lines begin while it is split, and
  // is answered without reading its bytes again.
  std::size_t FindFirstByte(std::size_t from, std::size_t to, std::string_view firstBytes) const;
  // The same for lines whose first byte is one of firstBytes and second one of secondBytes.
  std::size_t FindFirstPair(std::size_t from, std::size_t to, std::string_view firstBytes,
                            std::string_view secondBytes) const;

  // First index >= from whose line begins with prefix, or Count() if none. Large lists
  // are searched through an index built once per storage (under its lock): the lines
  // that share the prefix's first two bytes, sorted, serve every prefix starting so.
  std::size_t FindPrefix(std::size_t from, std::string_view prefix) const;

  bool operator==(const TLineList& other) const;

 private:
  struct Store;
  // Takes a share of store (may be null), letting go of the current one.
  void Hold(std::shared_ptr<Store> store);
  // Whether this list may append to its storage in place: no other list holds it and
  // this list ends where it ends. Otherwise appends go to a fresh storage.
  bool OwnsEnd() const;
  void Detach();
  void PushView(std::string_view v, const std::shared_ptr<Store>& owner);

  std::shared_ptr<Store> store_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace korvel
