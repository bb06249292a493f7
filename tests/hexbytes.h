// Test fixtures written as hex: "C3 A9" -> the two bytes; anything but hex digits is skipped.
#pragma once

#include <string>
#include <string_view>

inline std::string H(std::string_view hex) {
  std::string out;
  int digits = 0, value = 0;
  for (char c : hex) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else continue;
    value = value * 16 + d;
    if (++digits == 2) {
      out.push_back(static_cast<char>(value));
      digits = value = 0;
    }
  }
  return out;
}
