#include "util/linelist.h"

#include "util/ascii.h"
#include "util/bigbuffer.h"
#include "util/linesplit.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <vector>


namespace korvel {

// Lines of one or more lists. Views point into `base` (loaded text), into `copies`
// (bytes added one by one) or into the storage of the stores held in `owners`.
// A store only ever grows at its end, and only while one list holds it, so a view
// handed out once stays valid for as long as any list holds the store. Other stores
// that keep it in `owners` only point into its bytes, which never move.
namespace {
constexpr std::uint32_t kNoStem = 0x10000;  // no two bytes are this

using detail::FindHead;
using detail::Head;
}  // namespace

struct TLineList::Store {
  std::string base;
  // The whole loaded text (`base` or the mapping); empty for stores of views and copies.
  std::string_view text;
  // lines[0, splitLines) are the text split at its breaks; later ones were appended.
  std::size_t splitLines = 0;
  // A file mapped read-only in place of `base`: no copy, no fresh pages to fill.
  struct Mapping {
    void* data = nullptr;
    std::size_t size = 0;
    ~Mapping() {
      if (data) ::munmap(data, size);
    }
  };
  std::unique_ptr<Mapping> mapping;
  // Whoever keeps the bytes of a loaded view alive.
  std::shared_ptr<const void> viewOwner;
  std::deque<std::string> copies;  // a deque never moves its elements
  std::vector<std::string_view> lines;
  std::vector<std::shared_ptr<Store>> owners;

  // Lists holding this store. Letting go releases and the owner check acquires, so
  // whatever another thread read here happens before the store grows in place.
  std::atomic<std::size_t> holders{0};

  // Guards the indexes below, which readers build on demand. Growth needs no lock:
  // only a sole holder grows the store, so no reader can be inside it.
  std::mutex indexLock;
  // trailing[i]: how many of lines[0..i) end with a blank; built on demand.
  std::vector<std::uint32_t> trailing;
  // Sorted positions of the lines starting with a prefix, per prefix searched.
  std::unordered_map<std::string, std::vector<std::size_t>> prefixIndex;
  // The first two bytes of each of lines[0, heads.size()), noted while a big text was
  // split (see Head): scans for how lines start then read none of the text.
  std::vector<std::uint16_t> heads;
  // Lines starting with the two bytes stemLinesOf, ordered by their text, then position:
  // one index serves every prefix search that starts with those bytes.
  std::vector<std::size_t> stemLines;
  // The stem stemLines holds, or kNoStem; searches look at it before taking the lock.
  std::atomic<std::uint32_t> stemLinesOf{kNoStem};

  void KeepAlive(const std::shared_ptr<Store>& owner) {
    if (!owner || owner.get() == this) return;
    for (const auto& o : owners)
      if (o == owner) return;
    owners.push_back(owner);
  }
  void Grown() {
    // Indexes describe the lines they were built from; appends invalidate them.
    prefixIndex.clear();
    // heads describe split lines only, which never change.
    stemLinesOf.store(kNoStem, std::memory_order_relaxed);
    stemLines.clear();
  }
};

namespace {

constexpr std::size_t kLinearScanLimit = 256;
constexpr std::size_t kShortScan = 32;

// Sorts line numbers by their lines' text, equal lines in the order given. Most
// comparisons are settled by the eight bytes that follow what all the lines share (the
// stem at least, often a longer common start), without reading the lines again.
void SortByText(std::vector<std::size_t>& index, const std::vector<std::string_view>& lines) {
  if (index.size() < 2) return;
  const std::string_view first = lines[index.front()];
  std::size_t common = first.size();
  for (const std::size_t i : index) {
    const std::string_view l = lines[i];
    const std::size_t n = std::min(common, l.size());
    common = static_cast<std::size_t>(std::mismatch(l.begin(), l.begin() + n, first.begin()).first -
                                      l.begin());
  }
  struct Keyed {
    std::uint64_t key;  // bytes past the common stem, big end first; zeros past the line
    std::size_t line;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(index.size());
  for (const std::size_t i : index) {
    const std::string_view l = lines[i];
    std::uint64_t key = 0;
    if (l.size() >= common + 8) {
      std::memcpy(&key, l.data() + common, 8);
      key = __builtin_bswap64(key);
    } else {
      for (std::size_t j = common; j < common + 8; ++j)
        key = (key << 8) | (j < l.size() ? static_cast<unsigned char>(l[j]) : 0u);
    }
    keyed.push_back({key, i});
  }
  // Zero is the least byte, so a line that ends within the key sorts as its text does;
  // equal keys leave the order to the whole lines.
  std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    return a.key != b.key ? a.key < b.key : lines[a.line] < lines[b.line];
  });
  for (std::size_t k = 0; k < keyed.size(); ++k) index[k] = keyed[k].line;
}

}  // namespace

TLineList::TLineList(const TLineList& other) : begin_(other.begin_), end_(other.end_) {
  Hold(other.store_);
}

TLineList& TLineList::operator=(const TLineList& other) {
  if (this != &other) {
    Hold(other.store_);
    begin_ = other.begin_;
    end_ = other.end_;
  }
  return *this;
}

TLineList::TLineList(TLineList&& other) noexcept
    : store_(std::move(other.store_)), begin_(other.begin_), end_(other.end_) {
  other.begin_ = other.end_ = 0;
}

TLineList& TLineList::operator=(TLineList&& other) noexcept {
  if (this != &other) {
    Hold(nullptr);
    store_ = std::move(other.store_);
    begin_ = other.begin_;
    end_ = other.end_;
    other.begin_ = other.end_ = 0;
  }
  return *this;
}

TLineList::~TLineList() { Hold(nullptr); }

void TLineList::Hold(std::shared_ptr<Store> store) {
  if (store) store->holders.fetch_add(1, std::memory_order_relaxed);
  if (store_) store_->holders.fetch_sub(1, std::memory_order_release);
  store_ = std::move(store);
}

bool TLineList::OwnsEnd() const {
  return store_ && store_->holders.load(std::memory_order_acquire) == 1 &&
         end_ == store_->lines.size();
}

std::string_view TLineList::operator[](std::size_t i) const {
  return store_->lines[begin_ + i];
}

std::span<const std::string_view> TLineList::Lines() const {
  if (begin_ == end_) return {};
  return {store_->lines.data() + begin_, end_ - begin_};
}

void TLineList::Detach() {
  auto fresh = std::make_shared<Store>();
  if (store_) {
    fresh->lines.assign(store_->lines.begin() + begin_, store_->lines.begin() + end_);
    if (begin_ != end_) fresh->owners.push_back(store_);
  }
  Hold(std::move(fresh));
  begin_ = 0;
  end_ = store_->lines.size();
}

void TLineList::PushView(std::string_view v, const std::shared_ptr<Store>& owner) {
  if (!OwnsEnd()) Detach();
  store_->KeepAlive(owner);
  store_->lines.push_back(v);
  store_->Grown();
  ++end_;
}

void TLineList::Add(std::string_view line) {
  if (!OwnsEnd()) Detach();
  store_->copies.emplace_back(line);
  store_->lines.push_back(store_->copies.back());
  store_->Grown();
  ++end_;
}

void TLineList::AddFrom(const TLineList& src, std::size_t i) {
  AddRange(src, i, i + 1);
}

void TLineList::AddRange(const TLineList& src, std::size_t from, std::size_t to) {
  if (to > src.Count()) to = src.Count();
  if (from >= to) return;
  if (&src == this) {
    TLineList copy(src);
    AddRange(copy, from, to);
    return;
  }
  const std::size_t sFrom = src.begin_ + from, sTo = src.begin_ + to;
  if (Empty()) {
    Hold(src.store_);
    begin_ = sFrom;
    end_ = sTo;
    return;
  }
  if (store_ == src.store_ && end_ == sFrom) {
    end_ = sTo;
    return;
  }
  if (!OwnsEnd()) Detach();
  store_->KeepAlive(src.store_);
  const auto& lines = src.store_->lines;
  store_->lines.insert(store_->lines.end(), lines.begin() + sFrom, lines.begin() + sTo);
  store_->Grown();
  end_ = store_->lines.size();
}

void TLineList::AddRangeTrimRight(const TLineList& src, std::size_t from, std::size_t to) {
  if (to > src.Count()) to = src.Count();
  if (from >= to) return;
  Store& s = *src.store_;
  const std::size_t sFrom = src.begin_ + from, sTo = src.begin_ + to;
  bool clean = true;
  if (to - from <= kLinearScanLimit) {
    // A short run (an epilogue is mostly empty) is looked at directly: the index would
    // cost a pass over every line of the storage.
    for (std::size_t i = sFrom; i < sTo && clean; ++i) clean = !EndsWithBlank(s.lines[i]);
  } else {
    std::lock_guard<std::mutex> g(s.indexLock);
    // Counts of lines ending in a blank, extended over lines appended since last time.
    if (s.trailing.size() < s.lines.size() + 1) {
      if (s.trailing.empty()) s.trailing.push_back(0);
      for (std::size_t i = s.trailing.size() - 1; i < s.lines.size(); ++i)
        s.trailing.push_back(s.trailing[i] + (EndsWithBlank(s.lines[i]) ? 1 : 0));
    }
    clean = s.trailing[sTo] == s.trailing[sFrom];
  }
  if (clean) {
    AddRange(src, from, to);
    return;
  }
  // Trimmed lines are prefixes of the same bytes: share them, copy nothing.
  std::shared_ptr<Store> owner = src.store_;
  std::vector<std::string_view> trimmed;
  trimmed.reserve(sTo - sFrom);
  for (std::size_t i = sFrom; i < sTo; ++i) trimmed.push_back(TrimRightView(s.lines[i]));
  if (!OwnsEnd()) Detach();
  store_->KeepAlive(owner);
  store_->lines.insert(store_->lines.end(), trimmed.begin(), trimmed.end());
  store_->Grown();
  end_ = store_->lines.size();
}

void TLineList::Clear() {
  Hold(nullptr);
  begin_ = end_ = 0;
}


void TLineList::LoadFromText(std::string text) {
  auto store = std::make_shared<Store>();
  store->base = std::move(text);
  store->text = store->base;
  detail::SplitText(store->base.data(), store->base.size(), store->lines, store->heads);
  store->splitLines = store->lines.size();
  Hold(std::move(store));
  begin_ = 0;
  end_ = store_->lines.size();
}

void TLineList::LoadFromView(std::string_view text, std::shared_ptr<const void> owner) {
  auto store = std::make_shared<Store>();
  store->viewOwner = std::move(owner);
  store->text = text;
  detail::SplitText(text.data(), text.size(), store->lines, store->heads);
  store->splitLines = store->lines.size();
  Hold(std::move(store));
  begin_ = 0;
  end_ = store_->lines.size();
}

void TLineList::LoadFromFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path);
  struct stat st {};
  // Big files are mapped, not copied. Small ones are read: taking a mapping down costs a
  // flush of every other thread's address cache, which outweighs the copy when many small
  // messages are read at once.
  constexpr std::size_t kMapFrom = std::size_t{256} << 10;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::size_t>(st.st_size) >= kMapFrom) {
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (map != MAP_FAILED) {
      ::close(fd);
      auto store = std::make_shared<Store>();
      store->mapping = std::make_unique<Store::Mapping>();
      store->mapping->data = map;
      store->mapping->size = size;
      const char* p = static_cast<const char*>(map);
      store->text = std::string_view(p, size);
      detail::SplitText(p, size, store->lines, store->heads);
      store->splitLines = store->lines.size();
      Hold(std::move(store));
      begin_ = 0;
      end_ = store_->lines.size();
      return;
    }
  }
  std::string data;
  // One byte more than the file holds, so the read that gets it all comes back short and
  // no second read is needed to see the end.
  const bool sized = S_ISREG(st.st_mode) && st.st_size > 0;
  const auto expected = sized ? static_cast<std::size_t>(st.st_size) : 0;
  if (sized) data.reserve(expected + 1);
  char buf[1 << 16];
  for (;;) {
    if (data.capacity() > data.size()) {
      // Read straight into the reserved space when the size is known.
      std::size_t old = data.size();
      std::size_t room = data.capacity() - old;
      ResizeUnfilled(data, data.capacity());
      ssize_t got = ::read(fd, data.data() + old, room);
      if (got < 0) {
        if (errno == EINTR) { data.resize(old); continue; }
        int err = errno;
        ::close(fd);
        throw std::system_error(err, std::generic_category(), "cannot read " + path);
      }
      data.resize(old + static_cast<std::size_t>(got));
      if (got == 0) break;
      if (sized && data.size() == expected && static_cast<std::size_t>(got) < room) break;
      continue;
    }
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "cannot read " + path);
    }
    if (got == 0) break;
    data.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  LoadFromText(std::move(data));
}

std::string TLineList::Text() const {
  std::string out;
  out.resize(ByteCount() + 2 * Count());
  char* w = out.data();
  for (std::size_t i = begin_; i < end_; ++i) {
    std::string_view l = store_->lines[i];
    if (!l.empty()) std::memcpy(w, l.data(), l.size());
    w += l.size();
    *w++ = '\r';
    *w++ = '\n';
  }
  return out;
}

std::size_t TLineList::ByteCount() const {
  std::size_t n = 0;
  for (std::size_t i = begin_; i < end_; ++i) n += store_->lines[i].size();
  return n;
}

std::size_t TLineList::FindFirstByte(std::size_t from, std::size_t to,
                                     std::string_view firstBytes) const {
  return FindFirstPair(from, to, firstBytes, {});
}

std::size_t TLineList::FindFirstPair(std::size_t from, std::size_t to,
                                     std::string_view firstBytes,
                                     std::string_view secondBytes) const {
  if (to > Count()) to = Count();
  if (from >= to || firstBytes.empty()) return to;
  const Store& s = *store_;
  std::size_t i = begin_ + from;
  const std::size_t end = begin_ + to;
  const bool anySecond = secondBytes.empty();
  // Heads answer without the text's bytes; a zero in one may be a line's end.
  if (firstBytes.find('\0') == std::string_view::npos &&
      secondBytes.find('\0') == std::string_view::npos) {
    const std::size_t noted = std::min(end, s.heads.size());
    // Up to four exact heads (as "bB" then "eE"): compared eight at a time.
    if (!anySecond && i < noted && firstBytes.size() * secondBytes.size() <= 4) {
      std::uint16_t exact[4];
      std::size_t count = 0;
      for (const char a : firstBytes)
        for (const char b : secondBytes)
          exact[count++] = static_cast<std::uint16_t>(static_cast<unsigned char>(a) << 8 |
                                                      static_cast<unsigned char>(b));
      const std::size_t at = FindHead(s.heads.data(), i, noted, exact, count);
      if (at < noted) return at - begin_;
      i = noted;
    }
    if (i < noted) {
      bool wanted[2][256] = {};
      for (const char c : firstBytes) wanted[0][static_cast<unsigned char>(c)] = true;
      for (const char c : secondBytes) wanted[1][static_cast<unsigned char>(c)] = true;
      for (; i < noted; ++i)
        if (wanted[0][s.heads[i] >> 8] && (anySecond || wanted[1][s.heads[i] & 0xFF]))
          return i - begin_;
    }
  }
  for (; i < end; ++i) {
    const std::string_view line = s.lines[i];
    if (!line.empty() && firstBytes.find(line[0]) != std::string_view::npos &&
        (anySecond || (line.size() > 1 && secondBytes.find(line[1]) != std::string_view::npos)))
      return i - begin_;
  }
  return to;
}

bool TLineList::CrLfSource(std::string_view& out, std::size_t& bytes) const {
  bytes = 0;
  out = {};
  if (begin_ == end_) return false;
  const auto& lines = store_->lines;
  // Lines split from one text follow one another there; two bytes between two of them
  // can only be a CR LF pair, every other break being one byte.
  bool crlf = !store_->text.empty() && end_ <= store_->splitLines;
  const char* next = lines[begin_].data();
  for (std::size_t i = begin_; i < end_; ++i) {
    const std::string_view l = lines[i];
    crlf &= l.data() == next;
    next = l.data() + l.size() + 2;
    bytes += l.size();
  }
  if (!crlf) return false;
  out = std::string_view(lines[begin_].data(),
                         static_cast<std::size_t>(next - 2 - lines[begin_].data()));
  return true;
}

bool TLineList::SourceBytes(std::size_t from, std::size_t to, std::string_view& out) const {
  if (to > Count()) to = Count();
  if (from >= to) {
    out = {};
    return true;
  }
  const auto& lines = store_->lines;
  const std::string_view first = lines[begin_ + from];
  // The loaded text holding the first line: this store's own, or one it keeps alive.
  std::less<const char*> before;
  auto holds = [&](std::string_view text, const char* p) {
    return !text.empty() && !before(p, text.data()) && before(p, text.data() + text.size());
  };
  std::string_view text;
  std::vector<const Store*> todo{store_.get()}, seen;
  while (!todo.empty() && text.empty()) {
    const Store* s = todo.back();
    todo.pop_back();
    if (std::find(seen.begin(), seen.end(), s) != seen.end()) continue;
    seen.push_back(s);
    if (holds(s->text, first.data())) text = s->text;
    for (const auto& o : s->owners) todo.push_back(o.get());
  }
  if (text.empty()) return false;
  const char* const textEnd = text.data() + text.size();
  // Each next line must start right after the previous one and the break that the
  // splitting took for it.
  const char* p = first.data();
  for (std::size_t i = begin_ + from; i < begin_ + to; ++i) {
    const std::string_view l = lines[i];
    if (l.data() != p || l.size() > static_cast<std::size_t>(textEnd - p)) return false;
    p += l.size();
    if (i + 1 == begin_ + to) break;
    if (p < textEnd && *p == '\r') {
      if (++p < textEnd && *p == '\n') ++p;
    } else if (p < textEnd && *p == '\n') {
      ++p;
    } else {
      return false;
    }
  }
  const char* end = p;
  if (end < textEnd && *end != '\r' && *end != '\n') return false;  // a shortened line
  // The last line of the text keeps its break; elsewhere it belongs to what follows.
  const char* q = end;
  if (q < textEnd && *q == '\r') ++q;
  if (q < textEnd && *q == '\n') ++q;
  if (q == textEnd) end = q;
  out = std::string_view(first.data(), static_cast<std::size_t>(end - first.data()));
  return true;
}

std::size_t TLineList::FindPrefix(std::size_t from, std::string_view prefix) const {
  if (from >= Count()) return Count();
  if (prefix.empty()) return from;  // every line begins with it
  const auto& lines = store_->lines;
  const std::size_t sFrom = begin_ + from;
  // Most searches end within a few lines; only long runs pay for the index. Once the
  // index of lines sharing the prefix's first two bytes is there, a prefix not found
  // within a few lines is looked up in it.
  const bool stemmed = prefix.size() >= 2;
  const std::uint32_t stem = stemmed ? Head(prefix) : kNoStem;
  const std::size_t scan =
      stemmed && store_->stemLinesOf.load(std::memory_order_relaxed) == stem ? kShortScan
                                                                             : kLinearScanLimit;
  const std::size_t scanEnd = std::min(end_, sFrom + scan);
  // The first and last bytes turn away nearly every line before a full comparison,
  // numbered boundaries ("--b0001", "--b0002") included.
  const std::size_t size = prefix.size();
  const char first = prefix.front(), last = prefix.back();
  for (std::size_t i = sFrom; i < scanEnd; ++i) {
    const std::string_view line = lines[i];
    if (line.size() >= size && line[size - 1] == last && line.front() == first &&
        line.substr(0, size) == prefix)
      return i - begin_;
  }
  if (scanEnd == end_) return Count();

  Store& s = *store_;
  std::lock_guard<std::mutex> g(s.indexLock);
  auto it = s.prefixIndex.find(std::string(prefix));
  if (it == s.prefixIndex.end()) {
    std::vector<std::size_t> positions;
    if (stemmed) {
      // One sorted index of the lines that share the prefix's first two bytes serves
      // every prefix that starts with them.
      if (s.stemLinesOf.load(std::memory_order_relaxed) != stem) {
        s.stemLines.clear();
        const std::size_t noted = std::min(s.heads.size(), lines.size());
        const std::uint16_t wanted = static_cast<std::uint16_t>(stem);
        for (std::size_t i = FindHead(s.heads.data(), 0, noted, &wanted, 1); i < noted;
             i = FindHead(s.heads.data(), i + 1, noted, &wanted, 1))
          s.stemLines.push_back(i);
        for (std::size_t i = noted; i < lines.size(); ++i)
          if (Head(lines[i]) == stem) s.stemLines.push_back(i);
        SortByText(s.stemLines, lines);
        s.stemLinesOf.store(stem, std::memory_order_relaxed);
      }
      auto lo = std::lower_bound(s.stemLines.begin(), s.stemLines.end(), prefix,
                                 [&](std::size_t a, std::string_view p) { return lines[a] < p; });
      auto hi = lo;
      while (hi != s.stemLines.end() && lines[*hi].substr(0, prefix.size()) == prefix) ++hi;
      // A prefix on a few lines only (one level of a deep nest) is answered from them
      // directly; one that many lines carry gets its own sorted list, for the next search.
      constexpr std::ptrdiff_t kFewLines = 16;
      if (hi - lo <= kFewLines) {
        std::size_t best = end_;
        for (auto j = lo; j != hi; ++j)
          if (*j >= scanEnd && *j < best) best = *j;
        return best < end_ ? best - begin_ : Count();
      }
      positions.assign(lo, hi);
      std::sort(positions.begin(), positions.end());
    } else {
      for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].substr(0, prefix.size()) == prefix) positions.push_back(i);
    }
    it = s.prefixIndex.emplace(std::string(prefix), std::move(positions)).first;
  }
  auto hit = std::lower_bound(it->second.begin(), it->second.end(), scanEnd);
  if (hit == it->second.end() || *hit >= end_) return Count();
  return *hit - begin_;
}

bool TLineList::operator==(const TLineList& other) const {
  if (Count() != other.Count()) return false;
  for (std::size_t i = 0; i < Count(); ++i)
    if ((*this)[i] != other[i]) return false;
  return true;
}

}  // namespace korvel
