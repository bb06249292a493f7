// Content-transfer decoders (quoted-printable, Base64, UU, XX) and the Base64 encoders.
// Pure functions: no state, no errors; bad input decodes by fixed lenient rules.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/linelist.h"

namespace korvel {

// 65 characters: the 64 symbols in value order, then the pad "=" (index 64).
extern const char Base64Alphabet[66];
extern const char Base64ModAlphabet[66];
// 64 characters each.
extern const char UuAlphabet[65];
extern const char XxAlphabet[65];
// One entry per byte 0x21..0x7F (index byte - 0x21): the Base64 value, or 64.
extern const std::uint8_t Base64ValueTable[95];

std::string QpDecode(std::string_view text);
std::string Base64Decode(std::string_view text);
std::string Base64Encode(std::string_view data);
std::string Base64ModDecode(std::string_view text);
std::string Base64ModEncode(std::string_view data);
std::string UuDecode(std::string_view line);
std::string XxDecode(std::string_view line);

// Shared steps.
std::string DecodeHexEscapes(std::string_view text, char escape);
std::string DecodeGroupsByTable(std::string_view text, const std::uint8_t (&valueTable)[95]);
std::string DecodeGroupsByAlphabet(std::string_view text, std::string_view alphabet);
std::string EncodeGroups(std::string_view data, std::string_view alphabet);

// The same results as QpDecode / Base64Decode of lines.Text(), without building that text.
std::string QpDecodeLines(const TLineList& lines);
std::string Base64DecodeLines(const TLineList& lines);
// As above, also counting the bytes of the lines without the blanks at their ends: a
// count that is no multiple of four means the text was cut inside a group.
std::string Base64DecodeLines(const TLineList& lines, std::size_t& significant);
// The same bytes handed to piece a part at a time, in order, for a taker that need not
// hold them all at once. No piece is empty.
void Base64DecodeLinesInPieces(const TLineList& lines, std::size_t& significant,
                               const std::function<void(std::string_view)>& piece);

// Vector instruction sets the decoders and the charset conversions may use. Results never
// depend on the choice; by default the best the processor has is used.
enum class TCodecSimd { None, Avx2, Avx512 };
// Caps the instruction sets used from now on, process-wide, at `level` or at what the
// processor has, whichever is lower, and returns the level in effect. For tests and
// benchmarks that compare the paths.
TCodecSimd LimitCodecSimd(TCodecSimd level);
// The level in effect.
TCodecSimd CodecSimd();

}  // namespace korvel
