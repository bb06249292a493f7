// Encoded words in header values: the first byte picks the target charset, the rest is
// the value. No fault; values without "=?" come back unchanged; a word end found is a
// "?=" inside the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "charset/korvelchar.h"
#include "fuzz_check.h"
#include "mime/mimeinln.h"

using namespace korvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto target = static_cast<TCharsetCode>(data[0] % CharsetCount);
  const std::string_view value(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string decoded = DecodeHeaderWords(value, target);
  if (value.find("=?") == std::string_view::npos) FUZZ_CHECK(decoded == value);

  for (std::size_t at = value.find("=?"); at != std::string_view::npos;
       at = value.find("=?", at + 1)) {
    const std::size_t start = at + 1;  // 1-based
    const std::size_t end = EncodedWordEnd(value, start);
    if (end != 0) {
      FUZZ_CHECK(end >= start + 2 && end < value.size());
      FUZZ_CHECK(value[end - 1] == '?' && value[end] == '=');
    }
  }
  return 0;
}
