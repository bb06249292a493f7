/*
 * Turns the bytes of a compound file into a flat list of directory entries, a child list for each
 * storage, and stream contents on request. Open has to run first. It reads the header, builds the
 * sector table, and only with that table can it follow the chains of the mini table and the
 * directory. Read then picks ordinary or mini sectors by stream size and joins the pieces in
 * ReadChain. Chain follows links for both kinds and cuts them at loops and bad numbers. Damage
 * past the first header check gives a warning and a shorter result, not a failure.
 */
#include "outlook/cfb.h"

#include <algorithm>

#include "mapi/mapi.h"
#include "util/ascii.h"

namespace korvel::outlook {

namespace {

constexpr std::string_view kSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
// The highest value that is a sector number. Larger values are markers such as end of chain or
// free, and must not be used as positions.
constexpr std::uint32_t kMaxRegSect = 0xFFFFFFFA;

}  // namespace

// A read that would cross the end gives 0, not a partial number, so callers that must tell the two
// apart check the length first. Bytes 78 56 34 12 give 0x12345678.
std::uint32_t Le32(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return 0;
  std::uint32_t v = 0;
  // The cast to unsigned char comes first because plain char may be signed, and a byte of 0x80 or
  // more would then set all the higher bits.
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}
std::uint16_t Le16(std::string_view s, std::size_t at) {
  if (at + 2 > s.size()) return 0;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                    (static_cast<unsigned char>(s[at + 1]) << 8));
}

bool TCompoundFile::HasSignature(std::string_view bytes) { return bytes.substr(0, 8) == kSignature; }

// Keeps at most 50 different texts. Repeats are dropped, so a thousand bad links of one sort cost
// one line.
void TCompoundFile::Warn(std::string text) {
  if (warnings_.size() < 50 &&
      std::find(warnings_.begin(), warnings_.end(), text) == warnings_.end())
    warnings_.push_back(std::move(text));
}

// The header takes the place of one sector, so sector n starts at (n + 1) sector sizes: with 512
// bytes, sector 2 is at 1536. The sum is done in 64 bits so that a large n cannot wrap. The last
// sector may come back short and one past the end comes back empty; callers check for both.
std::string_view TCompoundFile::Sector(std::uint32_t n) const {
  const std::uint64_t size = std::uint64_t{1} << sectorShift_;
  const std::uint64_t at = (static_cast<std::uint64_t>(n) + 1) << sectorShift_;
  if (at >= bytes_.size()) return {};
  return bytes_.substr(at, std::min<std::uint64_t>(size, bytes_.size() - at));
}

// Each table slot holds the number of the sector that follows it. From start 3, with table[3] = 5
// and table[5] = kEndOfChain, the result is {3, 5}. Reaching limit ends the chain without a
// warning, and what was collected before a cut is kept.
std::vector<std::uint32_t> TCompoundFile::Chain(std::uint32_t start,
                                                const std::vector<std::uint32_t>& table,
                                                std::size_t limit, const char* what) {
  std::vector<std::uint32_t> chain;
  std::vector<bool> seen(table.size(), false);
  std::uint32_t cur = start;
  while (cur != kEndOfChain && chain.size() < limit) {
    if (cur >= table.size()) {
      if (cur <= kMaxRegSect) Warn(std::string(what) + " chain leaves the file; cut short");
      else if (cur != kEndOfChain) Warn(std::string(what) + " chain ends in a free sector; cut short");
      break;
    }
    // A sector may appear once in a chain. This ends a loop, and also keeps the result no longer
    // than the table.
    if (seen[cur]) {
      Warn(std::string(what) + " chain loops; cut where it does");
      break;
    }
    seen[cur] = true;
    chain.push_back(cur);
    cur = table[cur];
  }
  return chain;
}

bool TCompoundFile::Open(std::string_view bytes) {
  bytes_ = bytes;
  entries_.clear();
  children_.clear();
  fat_.clear();
  miniFat_.clear();
  miniStream_.clear();
  miniStreamRead_ = false;
  warnings_.clear();
  // The fixed header fields read below end at byte 76 (0x48 + 4), so anything shorter cannot be
  // interpreted at all.
  if (!HasSignature(bytes) || bytes.size() < 76) return false;
  if (bytes.size() < 512) Warn("compound file shorter than its header; read as far as it goes");
  const std::uint16_t shift = Le16(bytes, 0x1E), miniShift = Le16(bytes, 0x20);
  sectorShift_ = shift == 12 ? 12 : 9;
  if (shift != 9 && shift != 12) Warn("compound file with an odd sector size; read as 512 bytes");
  if (miniShift != 6) Warn("compound file with an odd mini sector size; read as 64 bytes");
  miniCutoff_ = Le32(bytes, 0x38);
  if (miniCutoff_ != 4096) {
    Warn("compound file with an odd mini stream cutoff; read as 4096");
    // Read compares stream sizes with this value to choose between mini and ordinary sectors, so
    // it has to be settled before any stream is read.
    miniCutoff_ = 4096;
  }
  const std::uint32_t firstDir = Le32(bytes, 0x30);
  const std::uint32_t firstMiniFat = Le32(bytes, 0x3C);
  const std::uint32_t numMiniFat = Le32(bytes, 0x40);
  std::uint32_t difat = Le32(bytes, 0x44);
  const std::uint32_t numDifat = Le32(bytes, 0x48);
  const std::uint32_t numFat = Le32(bytes, 0x2C);

  // Sectors the file can hold: no table or chain is longer than that.
  const std::size_t sectorCount = bytes.size() >> sectorShift_;
  // Table entries are 4 bytes: 128 in a 512-byte sector, 1024 in a 4096-byte one.
  const std::size_t perSector = (std::size_t{1} << sectorShift_) / 4;

  std::vector<std::uint32_t> fatSectors;
  // The header has room for 109 numbers of allocation table sectors, from 0x4C up to byte 512.
  // Larger files continue the list in the DIFAT sectors read next.
  for (std::size_t i = 0; i < 109 && fatSectors.size() < numFat; ++i) {
    std::uint32_t s = Le32(bytes, 0x4C + 4 * i);
    if (s > kMaxRegSect) break;
    fatSectors.push_back(s);
  }
  {
    std::vector<std::uint32_t> seenDifat;
    // Each DIFAT sector lists more table sectors and keeps its last slot for the number of the
    // next DIFAT sector: 127 numbers and one link at 512 bytes. The header's counts and any marker
    // value end the walk.
    for (std::uint32_t k = 0; k < numDifat && difat <= kMaxRegSect && fatSectors.size() < numFat; ++k) {
      if (std::find(seenDifat.begin(), seenDifat.end(), difat) != seenDifat.end() ||
          seenDifat.size() > sectorCount) {
        Warn("DIFAT chain loops; cut where it does");
        break;
      }
      seenDifat.push_back(difat);
      std::string_view sec = Sector(difat);
      if (sec.size() < perSector * 4) {
        Warn("DIFAT sector beyond the end of the file");
        break;
      }
      for (std::size_t i = 0; i + 1 < perSector && fatSectors.size() < numFat; ++i) {
        std::uint32_t s = Le32(sec, 4 * i);
        if (s <= kMaxRegSect) fatSectors.push_back(s);
      }
      difat = Le32(sec, 4 * (perSector - 1));
    }
  }
  if (fatSectors.size() < numFat) Warn("allocation table shorter than the header says");
  // Bounds the memory for the table by the file's real size, whatever count the header claims.
  if (fatSectors.size() > sectorCount + 1) fatSectors.resize(sectorCount + 1);
  fat_.reserve(fatSectors.size() * perSector);
  for (std::uint32_t s : fatSectors) {
    std::string_view sec = Sector(s);
    if (sec.size() < perSector * 4) Warn("allocation table sector beyond the end of the file");
    // Missing entries are filled with a marker instead of being left out, because an entry's
    // position is its sector number and a gap would shift all that follow. A chain that runs into
    // the filler ends there with a warning.
    for (std::size_t i = 0; i < perSector; ++i)
      fat_.push_back(4 * i + 4 <= sec.size() ? Le32(sec, 4 * i) : 0xFFFFFFFF);
  }

  // The mini allocation table.
  for (std::uint32_t s : Chain(firstMiniFat, fat_, std::min<std::size_t>(numMiniFat, sectorCount), "mini allocation table")) {
    // The mini table lies in ordinary sectors, so fat_ must be complete before this point.
    std::string_view sec = Sector(s);
    for (std::size_t i = 0; i + 4 <= sec.size(); i += 4) miniFat_.push_back(Le32(sec, i));
  }

  // The directory.
  std::vector<std::uint32_t> dirChain = Chain(firstDir, fat_, sectorCount, "directory");
  for (std::uint32_t s : dirChain) {
    std::string_view sec = Sector(s);
    // Records are 128 bytes, and unused ones are kept too: Left, Right and Child refer to entries
    // by position in this list.
    for (std::size_t at = 0; at + 128 <= sec.size(); at += 128) {
      std::string_view e = sec.substr(at, 128);
      TCfbEntry entry;
      // The stored length is in bytes and counts the terminator: "Root Entry" has 22, of which 20
      // are text. It is capped at the 64 bytes of the name field, and an odd last byte is dropped
      // below.
      std::size_t nameBytes = std::min<std::size_t>(Le16(e, 64), 64);
      if (nameBytes >= 2) nameBytes -= 2;  // the terminating NUL
      entry.Name = mapi::Utf8FromUtf16Le(e.substr(0, nameBytes & ~std::size_t{1}));
      unsigned char kind = static_cast<unsigned char>(e[66]);
      entry.Kind = kind == 1 || kind == 2 || kind == 5 ? static_cast<TCfbEntry::TKind>(kind)
                                                       : TCfbEntry::Empty;
      entry.Left = Le32(e, 68);
      entry.Right = Le32(e, 72);
      entry.Child = Le32(e, 76);
      entry.Start = Le32(e, 116);
      entry.Size = Le32(e, 120);
      // The upper half of the size counts only with 4096-byte sectors; files with 512-byte sectors
      // may have junk there.
      if (sectorShift_ == 12) entry.Size |= static_cast<std::uint64_t>(Le32(e, 124)) << 32;
      entries_.push_back(std::move(entry));
    }
  }
  if (entries_.empty() || entries_[0].Kind != TCfbEntry::Root) {
    if (entries_.empty()) Warn("compound file without a directory");
    else Warn("compound file whose first directory entry is not the root");
    // The walk below needs entry 0. With an empty directory Root() gives kNoEntry and lookups find
    // nothing. A first entry of the wrong kind is still used as the root.
    if (entries_.empty()) return true;
  }

  // Children of every storage, walking each tree once; an entry reached twice (a loop, or
  // two parents) is listed only where it was met first.
  children_.assign(entries_.size(), {});
  std::vector<bool> placed(entries_.size(), false);
  std::vector<std::uint32_t> storages{0};
  placed[0] = true;
  // The list grows while it is walked, so it is indexed; iterators would be invalidated by
  // push_back.
  for (std::size_t si = 0; si < storages.size(); ++si) {
    std::uint32_t storage = storages[si];
    // Siblings hang together as a binary tree below Child. An explicit stack is used so that a
    // deep or lopsided tree cannot exhaust the call stack.
    std::vector<std::uint32_t> stack{entries_[storage].Child};
    while (!stack.empty()) {
      std::uint32_t e = stack.back();
      stack.pop_back();
      if (e == kNoEntry) continue;
      if (e >= entries_.size()) {
        Warn("directory link beyond the directory; ignored");
        continue;
      }
      if (placed[e]) {
        Warn("directory tree loops or shares an entry; read once");
        continue;
      }
      placed[e] = true;
      children_[storage].push_back(e);
      if (entries_[e].Kind == TCfbEntry::Storage) storages.push_back(e);
      stack.push_back(entries_[e].Right);
      stack.push_back(entries_[e].Left);
    }
    // Sorting by entry number makes the order independent of the tree's shape. Find returns the
    // lowest-numbered entry when two names match.
    std::sort(children_[storage].begin(), children_[storage].end());
  }
  return true;
}

std::vector<std::uint32_t> TCompoundFile::Children(std::uint32_t storage) const {
  if (storage >= children_.size()) return {};
  return children_[storage];
}

std::uint32_t TCompoundFile::Find(std::uint32_t storage, std::string_view name) const {
  if (storage >= children_.size()) return kNoEntry;
  for (std::uint32_t c : children_[storage])
    if (EqualsNoCase(entries_[c].Name, name)) return c;
  return kNoEntry;
}

std::string TCompoundFile::ReadChain(std::uint32_t start, std::uint64_t size, bool mini) {
  std::string out;
  if (size == 0) return out;
  if (mini) {
    if (!miniStreamRead_) {
      // The mini stream is the root entry's own stream, held in ordinary sectors and loaded on
      // first need. The flag is set whatever comes back, so a damaged one is not read again for
      // each small stream.
      miniStreamRead_ = true;
      miniStream_ = ReadChain(entries_[0].Start, entries_[0].Size, false);
    }
    const std::size_t unit = std::size_t{1} << miniShift_;
    const std::size_t limit = miniStream_.size() / unit + 1;
    // One more than the whole units covers the remainder: 100 bytes need 100 / 64 + 1 = 2 mini
    // sectors.
    for (std::uint32_t s : Chain(start, miniFat_, std::min<std::size_t>(limit, size / unit + 1), "mini stream")) {
      std::size_t at = static_cast<std::size_t>(s) * unit;
      if (at >= miniStream_.size()) {
        Warn("mini stream sector beyond the mini stream; cut short");
        break;
      }
      out.append(miniStream_, at, std::min(unit, miniStream_.size() - at));
      if (out.size() >= size) break;
    }
  } else {
    const std::size_t unit = std::size_t{1} << sectorShift_;
    // Never more sectors than the file holds, whatever the size field says.
    const std::size_t limit = std::min<std::uint64_t>(size / unit + 1, (bytes_.size() >> sectorShift_) + 1);
    for (std::uint32_t s : Chain(start, fat_, limit, "stream")) {
      std::string_view sec = Sector(s);
      if (sec.empty()) {
        Warn("stream sector beyond the end of the file; cut short");
        break;
      }
      out.append(sec);
      if (out.size() >= size) break;
    }
  }
  // Whole sectors were appended, so the tail is cut: a 5000-byte stream arrives as ten 512-byte
  // sectors, 5120 bytes.
  if (out.size() > size) out.resize(size);
  else if (out.size() < size) Warn("stream shorter than its directory entry says; read as far as it goes");
  return out;
}

std::string TCompoundFile::Read(std::uint32_t entry) {
  if (entry >= entries_.size() || entries_[entry].Kind != TCfbEntry::Stream) return {};
  const TCfbEntry& e = entries_[entry];
  // A stream of 4095 bytes is in mini sectors, one of 4096 in ordinary ones; the start number
  // counts in whichever unit applies.
  return ReadChain(e.Start, e.Size, e.Size < miniCutoff_);
}

}  // namespace korvel::outlook
