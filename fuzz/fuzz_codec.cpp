// Transfer decoders on arbitrary text: no fault, output within the bounds the encodings
// allow, the line-list decoders equal to decoding the joined text, and encode/decode
// round trips.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "codec/korvelcode.h"
#include "fuzz_check.h"
#include "util/linelist.h"

using namespace korvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  FUZZ_CHECK(QpDecode(text).size() <= size);
  // Every four accepted symbols give three bytes; a short tail gives fewer.
  FUZZ_CHECK(Base64Decode(text).size() <= size / 4 * 3 + (size % 4 ? size % 4 - 1 : 0));
  FUZZ_CHECK(Base64ModDecode(text).size() <= (size + 3) / 4 * 3);

  // Line decoders, one line at a time; a count character gives at most 63 bytes.
  std::size_t start = 0;
  while (start <= size) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = size;
    const std::string_view line = text.substr(start, end - start);
    FUZZ_CHECK(UuDecode(line).size() <= 63);
    FUZZ_CHECK(XxDecode(line).size() <= 63);
    start = end + 1;
  }

  TLineList lines;
  lines.LoadFromText(std::string(text));
  const std::string joined = lines.Text();
  FUZZ_CHECK(QpDecodeLines(lines) == QpDecode(joined));
  std::size_t wholeCount = 0, pieceCount = 0;
  const std::string whole = Base64DecodeLines(lines, wholeCount);
  FUZZ_CHECK(whole == Base64Decode(joined));
  std::string pieces;
  Base64DecodeLinesInPieces(lines, pieceCount, [&](std::string_view piece) {
    FUZZ_CHECK(!piece.empty());
    pieces += piece;
  });
  FUZZ_CHECK(pieces == whole && pieceCount == wholeCount);

  const std::string encoded = Base64Encode(text);
  FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
  FUZZ_CHECK(Base64Decode(encoded) == text);
  FUZZ_CHECK(Base64ModDecode(Base64ModEncode(text)) == text);
  return 0;
}
