// Internals of the conversion engine, visible to its tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "charset/korvelchar.h"

namespace korvel::detail {

// The conversion as two halves through UCS-2BE, each through the converter when it opens
// and built in otherwise. ConvertCharset gives the same result by whichever road it takes.
std::string ConvertCharsetByHalves(std::string_view text, TCharsetCode from, TCharsetCode to);

// The direct road from a single-byte charset with a table to UTF-8 or to another such
// charset: byte by byte through a map learnt from the two halves. Returns false, leaving
// out unspecified, where that road does not apply or the text holds a byte whose
// result could depend on its neighbours or on the converter's error handling.
bool ConvertCharsetByByteMap(std::string_view text, TCharsetCode from, TCharsetCode to,
                             std::string& out);

// Changes whenever the converter library is loaded or unloaded, so that anything learnt
// from one library is not applied to another.
std::uint64_t ConverterGeneration();

}  // namespace korvel::detail
