// Internals of the conversion engine, shared by its files and visible to its tests.
//
// A conversion takes one of two paths. The stage path decodes the text into UCS-2BE and
// encodes that into the target, each stage through the converter when it takes the
// charset and built in otherwise. The fast path converts byte by byte through a map that
// was learnt from the stage path; ConvertCharset tries it first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "charset/korvelchar.h"

namespace korvel::detail {

// The whole conversion through the two stages.
std::string ConvertCharsetByStages(std::string_view text, TCharsetCode from, TCharsetCode to);

// The decode stage (text to UCS-2BE) and the encode stage (UCS-2BE to text), each through
// the converter when it opens for the charset and built in otherwise.
std::string DecodeStage(std::string_view text, TCharsetCode from);
std::string EncodeStage(std::string units, TCharsetCode to);

// Which stages the converter takes right now for this pair, opened as the stages open it.
void StagesByConverter(TCharsetCode from, TCharsetCode to, bool& decode, bool& encode);

// The name the converter is offered for a member: the preferred name, or the first of
// the member's other names that it opens, found once for each loaded library. Empty when
// the converter is loaded and takes none of them.
std::string_view ConverterNameOf(TCharsetCode code);

// The fast path from a single-byte charset with a table to UTF-8 or to another such
// charset, and from UTF-8 to such a charset. Returns false, leaving out unspecified,
// where it does not apply or the text holds a byte whose result could depend on its
// neighbours or on the converter's error handling; the stage path then converts.
bool ConvertCharsetByFastPath(std::string_view text, TCharsetCode from, TCharsetCode to,
                              std::string& out);

// Whether the fast path is worth trying for a text of `size` bytes: only for a pair that
// has a map or has carried enough text to pay for learning one.
bool FastPathPays(std::size_t size, TCharsetCode from, TCharsetCode to);

// Whether every byte below 0x80 means its ASCII character in this member, both ways,
// through the converter and the built-in tables alike.
bool KeepsAscii(TCharsetCode code);

// Whether every byte of text is below 0x80.
bool AllAscii(std::string_view text);

// HZ to EUC-CN and back: the converter has no HZ, but reads and writes EUC-CN.
std::string EucCnFromHz(std::string_view text);
std::string HzFromEucCn(std::string_view text);

// Changes whenever the converter library is loaded or unloaded, so that anything learnt
// from one library is not applied to another.
std::uint64_t ConverterGeneration();

}  // namespace korvel::detail
