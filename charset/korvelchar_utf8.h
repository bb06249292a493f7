// UTF-8 reading and writing shared by the transforms, the conversion stages and the fast
// path. Internal to the charset module.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvel::detail {

// Calls emit(value) for every character, by the lenient rules: the lead byte gives its
// payload bits (none for a stray continuation byte, 0xFE or 0xFF), and every continuation
// byte that follows adds six more, however many the lead announced. 32-bit arithmetic.
template <class Emit>
inline void ForEachUtf8Value(std::string_view text, Emit&& emit) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    std::uint32_t c = *p++;
    if (c < 0x80) {
      emit(c);
      continue;
    }
    std::uint32_t value;
    if ((c & 0xE0) == 0xC0) value = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) value = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) value = c & 0x07;
    else if ((c & 0xFC) == 0xF8) value = c & 0x03;
    else if ((c & 0xFE) == 0xFC) value = c & 0x01;
    else value = 0;
    while (p < end && (*p & 0xC0) == 0x80) value = value * 64 + (*p++ & 0x3F);
    emit(value);
  }
}

// Writes v with as many continuation bytes as whole 6-bit groups its bit length holds;
// for every value up to 0xFFFF this is the standard form.
inline char* PutUtf8(std::uint32_t v, char* out) {
  if (v < 0x80) {
    *out++ = static_cast<char>(v);
    return out;
  }
  static constexpr std::uint8_t kLeadMark[6] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  const int groups = std::bit_width(v) / 6;
  *out++ = static_cast<char>(kLeadMark[groups] | (v >> (6 * groups)));
  for (int k = groups - 1; k >= 0; --k) *out++ = static_cast<char>(0x80 | ((v >> (6 * k)) & 0x3F));
  return out;
}

// How many characters ForEachUtf8Value gives: one per byte, except the continuation
// bytes that join the byte before them (any byte from 0x80 up starts or extends a
// sequence). Sizing outputs exactly keeps fresh memory, which is costly to touch, small.
inline std::size_t Utf8ValueCount(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t joined = 0;
  for (std::size_t i = 1; i < text.size(); ++i) joined += (p[i] & 0xC0) == 0x80 && p[i - 1] >= 0x80;
  return text.size() - joined;
}

}  // namespace korvel::detail
