// A reader of OLE2 compound files (the container of Outlook's .msg files): the sector
// allocation tables, the directory tree and the streams. It reads from bytes in memory,
// trusts nothing in them, and always ends: chains that loop or leave the file are cut
// where they go wrong, and a warning says so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::outlook {

// Little-endian numbers of a compound file or property stream; 0 when they run past the end.
std::uint32_t Le32(std::string_view s, std::size_t at);
std::uint16_t Le16(std::string_view s, std::size_t at);

inline constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;

struct TCfbEntry {
  std::string Name;  // UTF-8
  enum TKind : std::uint8_t { Empty = 0, Storage = 1, Stream = 2, Root = 5 } Kind = Empty;
  std::uint32_t Left = kNoEntry, Right = kNoEntry, Child = kNoEntry;
  std::uint32_t Start = 0;
  std::uint64_t Size = 0;
};

class TCompoundFile {
 public:
  // Whether the bytes start with the compound-file signature.
  static bool HasSignature(std::string_view bytes);

  // Reads the header, the allocation tables and the directory; false when the bytes are
  // no compound file at all. The bytes must outlive this object.
  bool Open(std::string_view bytes);

  const std::vector<TCfbEntry>& Entries() const { return entries_; }
  std::uint32_t Root() const { return entries_.empty() ? kNoEntry : 0; }
  // The entries directly inside a storage, in directory order (each entry listed once
  // in the whole file, whatever the tree's links say).
  std::vector<std::uint32_t> Children(std::uint32_t storage) const;
  // A child by name (compared without regard to ASCII case, as the format does).
  std::uint32_t Find(std::uint32_t storage, std::string_view name) const;
  // A stream's bytes; as many as its chain gives when the chain is cut short.
  std::string Read(std::uint32_t entry);

  const std::vector<std::string>& Warnings() const { return warnings_; }

 private:
  void Warn(std::string text);
  std::string ReadChain(std::uint32_t start, std::uint64_t size, bool mini);
  std::vector<std::uint32_t> Chain(std::uint32_t start, const std::vector<std::uint32_t>& table,
                                   std::size_t limit, const char* what);
  std::string_view Sector(std::uint32_t n) const;

  std::string_view bytes_;
  unsigned sectorShift_ = 9;
  static constexpr unsigned miniShift_ = 6;
  std::uint32_t miniCutoff_ = 4096;
  std::vector<std::uint32_t> fat_, miniFat_;
  std::vector<TCfbEntry> entries_;
  std::vector<std::vector<std::uint32_t>> children_;
  std::string miniStream_;
  bool miniStreamRead_ = false;
  std::vector<std::string> warnings_;
};

}  // namespace korvel::outlook
