#include "util/bigbuffer.h"

#include "util/sanitizer.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

// The heap is readied through glibc's malloc, which tells the size of its free top
// (mallinfo2, from 2.33); the sanitizers bring allocators of their own.
#if defined(__GLIBC__) && !defined(KORVEL_SANITIZED)
#if __GLIBC_PREREQ(2, 33)
#define KORVEL_HEAP_ALIGNABLE 1
#endif
#endif

namespace korvel {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kWorthIt = std::size_t{4} << 20;
}  // namespace

void AdviseHugePages(void* p, std::size_t bytes) {
  if (bytes < kWorthIt) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  const std::uintptr_t last = (begin + bytes) & ~std::uintptr_t{kHugePage - 1};
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

namespace {
thread_local std::string t_spare;
}  // namespace

void RecycleForOutput(std::string&& s) {
  if (s.capacity() >= kWorthIt && s.capacity() > t_spare.capacity()) {
    t_spare = std::move(s);
    t_spare.clear();
  }
  s = std::string();
}

void ResizeUnfilled(std::string& s, std::size_t n) {
#if defined(__cpp_lib_string_resize_and_overwrite)
  s.resize_and_overwrite(n, [](char*, std::size_t size) { return size; });
#else
  s.resize(n);
#endif
}

void ResizeForOutput(std::string& s, std::size_t n) {
  if (n < kWorthIt) {
    s.clear();
    ResizeUnfilled(s, n);
    return;
  }
  if (s.capacity() < n && t_spare.capacity() >= n) {
    s.clear();
    s.swap(t_spare);
  }
  if (s.capacity() >= n) {
    s.clear();
    ResizeUnfilled(s, n);
    return;
  }
  std::string fresh;
  fresh.reserve(n);
  AdviseHugePages(fresh.data(), n);
  ResizeUnfilled(fresh, n);
  s.swap(fresh);
}

void PrepareHeapFor(std::size_t bytes) {
#if defined(KORVEL_HEAP_ALIGNABLE)
  // A message allocates a few times its size, a deep or many-parted one ten times; from
  // here its heap outweighs zeroing one huge page (2 MiB at the cost of some 60 faults).
  constexpr std::size_t kHeapWorthIt = std::size_t{128} << 10;
  // malloc's header before each block it gives.
  constexpr std::size_t kChunkHeader = 2 * sizeof(std::size_t);
  constexpr std::size_t kMinGap = 4096;
  static std::atomic<bool> done{false};
  if (bytes < kHeapWorthIt || done.exchange(true)) return;
  // Room for what a message of this size allocates, taken in one step; blocks up to 32 MiB
  // come from this heap rather than from fresh mappings of their own.
  const std::size_t pad = std::clamp(bytes * 2, std::size_t{64} << 20, std::size_t{1} << 30);
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TOP_PAD, static_cast<int>(pad));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::min<std::size_t>(pad * 2, INT32_MAX)));
  // A block that only the heap's free top can give shows where that top begins; freed, it
  // goes back into it. volatile: a malloc freed unused would be optimised away, and the
  // heap never grown.
  void* volatile probe = std::malloc(kHugePage);  // makes the heap grow by the pad
  if (probe == nullptr) return;
  const auto top = reinterpret_cast<std::uintptr_t>(probe) - kChunkHeader;
  const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  std::free(probe);
  // Only if the probe came from the top, and went back into it, is all of [top, end) free
  // top now, which nothing reads: what follows drops pages there.
  if (end <= top || ::mallinfo2().keepcost != end - top) return;
  const std::uintptr_t first = (top + kMinGap + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  const std::uintptr_t last = end & ~std::uintptr_t{kHugePage - 1};
  if (last <= first) return;
  // The page the probe's end touched goes, so that no small page keeps its 2 MiB from
  // being a huge one.
  void* const from = reinterpret_cast<void*>(first);
  ::madvise(from, last - first, MADV_DONTNEED);
  ::madvise(from, last - first, MADV_HUGEPAGE);
  // The top below the first huge page goes to a block that is never touched, so that what
  // the message allocates starts on huge pages instead of faulting in 4 KiB at a time
  // through up to 2 MiB first. It costs address space only.
  [[maybe_unused]] void* volatile gap = std::malloc(first - top - kChunkHeader);
#else
  (void)bytes;
#endif
}

}  // namespace korvel
