// Encoded words in header values ("=?charset?B|Q?text?=").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "charset/korvelchar.h"

namespace korvel {

// The value with every encoded word decoded and converted into target.
std::string DecodeHeaderWords(std::string_view value, TCharsetCode target);
// 1-based position of the "?" of the "?=" closing the word whose "=?" starts at the
// 1-based position start; 0 when there is none.
std::size_t EncodedWordEnd(std::string_view text, std::size_t start);

}  // namespace korvel
