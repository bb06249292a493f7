// Splitting a text into lines, for TLineList: internal to util/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace korvel::detail {

// A line's first two bytes, the first in the high half; a zero stands for a byte past
// its end, so an empty line and one of NUL bytes share a head.
inline std::uint16_t Head(std::string_view line) {
  const auto at = [&](std::size_t i) {
    return i < line.size() ? static_cast<unsigned char>(line[i]) : 0u;
  };
  return static_cast<std::uint16_t>(at(0) << 8 | at(1));
}

// Splits p into lines: at CR LF, lone CR and lone LF, without an extra empty line for a
// final break. A big text also gets the Head of every line in heads.
void SplitText(const char* p, std::size_t n, std::vector<std::string_view>& lines,
               std::vector<std::uint16_t>& heads);

// The first of heads[from, to) equal to one of wanted (one to four values); to when none.
// Eight heads a step: a big text has a head per line, and these scans pass over all.
std::size_t FindHead(const std::uint16_t* heads, std::size_t from, std::size_t to,
                     const std::uint16_t* wanted, std::size_t count);

}  // namespace korvel::detail
