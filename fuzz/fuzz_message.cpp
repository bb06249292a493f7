// Whole messages: parse, then decode every part of the tree. No fault at any depth; each
// sub-part sits one level below its parent; a decoded body is positioned at its start
// and decodes the same way twice, and in pieces.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "mime/mimemess.h"
#include "mime/mimepart.h"
#include "mime/partwalk.h"

using namespace korvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TMimeMess message;
  message.SourceLines.LoadFromText(std::string(reinterpret_cast<const char*>(data), size));
  message.ParseMessage();
  FUZZ_CHECK(message.RootPart != nullptr);

  TPartWalk walk(message.RootPart.get());
  while (walk.Next()) {
    TMimePart* part = walk.Part();
    FUZZ_CHECK(part->NestingLevel == walk.Level());
    part->DecodeBody();
    FUZZ_CHECK(part->DecodedBody.Position() == 0);
    const std::string first = part->DecodedBody.Data();
    part->DecodeBody();
    FUZZ_CHECK(part->DecodedBody.Data() == first);
    std::string pieces;
    part->DecodeBodyInPieces([&](std::string_view piece) { pieces += piece; });
    FUZZ_CHECK(pieces == first && part->DecodedBody.Size() == 0);
    for (int i = 0; i < part->SubPartCount(); ++i) {
      TMimePart* sub = part->SubPart(i);
      FUZZ_CHECK(sub != nullptr);
      FUZZ_CHECK(sub->NestingLevel == part->NestingLevel + 1);
    }
    FUZZ_CHECK(part->SubPart(part->SubPartCount()) == nullptr);
  }
  return 0;
}
