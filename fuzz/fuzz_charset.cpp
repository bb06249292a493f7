// Charset conversion between random pairs: bytes 0 and 1 pick the source and the target,
// byte 2 whether the converter library is switched off for this input, the rest is the
// text. Runs the whole conversion and the built-in stages on their own, checking the
// widths that the working form fixes, and that without the converter the conversion is
// exactly its two built-in stages.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "charset/korvelchar.h"
#include "charset/korvelicnv.h"
#include "fuzz_check.h"

using namespace korvel;

namespace {

bool SingleByte(TCharsetCode code) {
  switch (code) {
    case csUcs2: case csUcs2Le: case csUtf7: case csUtf7Modified:
    case csUcs4: case csUcs4Le: case csUtf8:
      return false;
    default:
      return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const auto from = static_cast<TCharsetCode>(data[0] % CharsetCount);
  const auto to = static_cast<TCharsetCode>(data[1] % CharsetCount);
  const bool builtIn = data[2] & 1;
  const std::string_view text(reinterpret_cast<const char*>(data) + 3, size - 3);

  if (builtIn) ConverterSetLibraries({"/nonexistent/libiconv.so.2"});
  const std::string converted = ConvertCharset(text, from, to);
  if (builtIn) ConverterSetLibraries({});
  if (from == to) FUZZ_CHECK(converted == text);

  const std::string units = DecodeToUcs2Be(text, from);
  // Conversion makes each ill-formed UTF-8 sequence one U+FFFD before decoding.
  const std::string cleaned = from == csUtf8 ? ReplaceInvalidUtf8(text) : std::string(text);
  if (builtIn && from != to)
    FUZZ_CHECK(converted == EncodeFromUcs2Be(DecodeToUcs2Be(cleaned, from), to));
  FUZZ_CHECK(units.size() % 2 == 0);
  if (SingleByte(from)) FUZZ_CHECK(units.size() == 2 * text.size());
  const std::string encoded = EncodeFromUcs2Be(units, to);
  if (SingleByte(to)) FUZZ_CHECK(encoded.size() == units.size() / 2);
  // Arbitrary bytes as the working form, odd lengths included.
  const std::string raw = EncodeFromUcs2Be(text, to);
  if (SingleByte(to)) FUZZ_CHECK(raw.size() == text.size() / 2);

  FUZZ_CHECK(Ucs4FromUtf8(text).size() % 4 == 0);
  (void)Utf8FromUcs4(text);
  FUZZ_CHECK(Ucs2FromUtf7(text, false).size() % 2 == 0);
  FUZZ_CHECK(Ucs2FromUtf7(text, true).size() % 2 == 0);
  (void)Utf7FromUcs2(text, false);
  (void)Utf7FromUcs2(text, true);
  return 0;
}
