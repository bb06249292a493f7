#include "util/bigbuffer.h"

#include <sys/mman.h>

#include <cstdint>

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

void ResizeForOutput(std::string& s, std::size_t n) {
  if (n < kWorthIt) {
    s.resize(n);
    return;
  }
  std::string fresh;
  fresh.reserve(n);
  AdviseHugePages(fresh.data(), n);
  fresh.resize(n);
  s.swap(fresh);
}

}  // namespace korvel
