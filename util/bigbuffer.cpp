#include "util/bigbuffer.h"

#include "util/sanitizer.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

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
  // The sanitizers bring allocators of their own.
#if defined(__GLIBC__) && !defined(KORVEL_SANITIZED)
  static std::atomic<bool> done{false};
  if (bytes < kWorthIt || done.exchange(true)) return;
  // Room for what a message of this size allocates, taken in one step; blocks up to 32 MiB
  // come from this heap rather than from fresh mappings of their own.
  const std::size_t pad = std::clamp(bytes * 2, std::size_t{64} << 20, std::size_t{1} << 30);
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TOP_PAD, static_cast<int>(pad));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::min<std::size_t>(pad * 2, INT32_MAX)));
  const auto before = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  // volatile: a malloc freed unused would be optimised away, and the heap never grown.
  void* volatile probe = std::malloc(kHugePage);  // makes the heap grow by the pad
  const auto after = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  std::free(probe);
  const std::uintptr_t first = (before + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  const std::uintptr_t last = after & ~std::uintptr_t{kHugePage - 1};
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)bytes;
#endif
}

}  // namespace korvel
