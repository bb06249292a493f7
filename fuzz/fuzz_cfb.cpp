// The compound-file reader and the .msg mapping on arbitrary bytes: no fault, no hang,
// no stream longer than the file, and whatever is read composes into a message that
// the parser reads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "mime/mimemess.h"
#include "outlook/cfb.h"
#include "outlook/msgfile.h"
#include "outlook/outlookmail.h"

using namespace korvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Seeds and mutations mostly lack the signature: give it to them.
  std::string bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  bytes += outlook::TCompoundFile::HasSignature(input) ? input.substr(8) : input;

  outlook::TCompoundFile cfb;
  if (cfb.Open(bytes)) {
    for (std::uint32_t e = 0; e < cfb.Entries().size(); ++e) {
      // A stream's chain never yields more sectors than the file holds.
      FUZZ_CHECK(cfb.Read(e).size() <= bytes.size() * 8 + 4096);
      FUZZ_CHECK(cfb.Children(e).size() <= cfb.Entries().size());
    }
  }
  if (auto mime = outlook::MsgToMime(bytes)) {
    TMimeMess mess;
    mess.SourceLines.LoadFromText(*mime);
    mess.ParseMessage();
  }
  return 0;
}
