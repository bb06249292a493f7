// winmail.dat streams: the reader, the body it picks, compressed RTF and the HTML or text
// RTF carries, and the whole road through a message's walk. Never a fault; every file the
// reader gives is no larger than the stream it came from.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "codec/korvelcode.h"
#include "fuzz_check.h"
#include "mapi/rtf.h"
#include "mime/mimemess.h"
#include "mime/partwalk.h"
#include "unwrap/tnefreader.h"
#include "unwrap/unwrap.h"

using namespace korvel;

namespace {

void CheckMessage(const tnef::TTnefMessage& m, std::size_t size, int depth) {
  FUZZ_CHECK(depth <= tnef::kMaxEmbeddingDepth);
  for (const tnef::TTnefAttachment& a : m.Attachments) {
    FUZZ_CHECK(a.Data.size() <= size);
    if (a.Embedded) CheckMessage(*a.Embedded, size, depth + 1);
  }
  const tnef::TTnefBody body = tnef::ChooseBody(m);
  if (body.Kind == tnef::TTnefBody::TKind::None) FUZZ_CHECK(body.Bytes.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const tnef::TTnefMessage m = tnef::ReadTnef(bytes);
  FUZZ_CHECK(m.Valid == tnef::LooksLikeTnef(bytes) || size < 6);
  CheckMessage(m, size, 0);

  // The same bytes as compressed RTF and as RTF.
  std::string rtf;
  std::vector<std::string> warnings;
  mapi::DecompressRtf(bytes, rtf, warnings);
  std::string inner;
  int codePage = 0;
  mapi::DeEncapsulateRtf(bytes, inner, codePage);
  mapi::RtfPlainText(bytes, codePage);
  if (!rtf.empty()) mapi::DeEncapsulateRtf(rtf, inner, codePage);

  // Attached to a message and walked as the viewer walks it.
  if (m.Valid) {
    TMimeMess mess;
    mess.SourceLines.LoadFromText(
        "Content-Type: application/ms-tnef; name=winmail.dat\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" + Base64Encode(bytes) + "\r\n");
    mess.ParseMessage();
    TMessageUnwrapper unwrapper({});
    TPartRouter router(mess.RootPart.get());
    router.Unwrapper = &unwrapper;
    TRoutedPart r;
    int parts = 0;
    while (router.Next(r)) ++parts;
    FUZZ_CHECK(parts >= 1);
  }
  return 0;
}
