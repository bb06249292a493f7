// Signed and encrypted blobs from hostile input: the first byte picks how the rest is sent
// (an S/MIME opaque blob, a detached S/MIME or OpenPGP signature, inline OpenPGP text),
// and the walk with the unwrapper must end with a status on the carrier, never a fault.
// Decryption is off: it would start gpg-agent for every input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/korvelcode.h"
#include "fuzz_check.h"
#include "mime/mimemess.h"
#include "mime/partwalk.h"
#include "unwrap/unwrap.h"

using namespace korvel;

namespace {

std::string Message(std::uint8_t kind, const std::string& blob) {
  const std::string base64 = Base64Encode(blob);
  switch (kind % 4) {
    case 0:
      return "From: a@example.org\r\nContent-Type: application/pkcs7-mime; "
             "smime-type=signed-data\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             base64 + "\r\n";
    case 1:
      return "From: a@example.org\r\nContent-Type: multipart/signed; "
             "protocol=\"application/pkcs7-signature\"; boundary=B\r\n\r\n--B\r\n\r\ntext\r\n"
             "--B\r\nContent-Type: application/pkcs7-signature\r\n"
             "Content-Transfer-Encoding: base64\r\n\r\n" +
             base64 + "\r\n--B--\r\n";
    case 2:
      return "From: a@example.org\r\nContent-Type: multipart/signed; "
             "protocol=\"application/pgp-signature\"; boundary=B\r\n\r\n--B\r\n\r\ntext\r\n"
             "--B\r\nContent-Type: application/pgp-signature\r\n\r\n" +
             blob + "\r\n--B--\r\n";
    default:
      return "From: a@example.org\r\n\r\n-----BEGIN PGP SIGNED MESSAGE-----\r\n" + blob +
             "\r\n-----END PGP SIGNATURE-----\r\n";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  TMimeMess message;
  message.SourceLines.LoadFromText(
      Message(data[0], std::string(reinterpret_cast<const char*>(data + 1), size - 1)));
  message.ParseMessage();
  TUnwrapOptions options;
  options.FromText = message.HeaderInfo->FromText;
  options.Decrypt = false;
  TMessageUnwrapper unwrapper(options);
  TPartRouter router(message.RootPart.get());
  router.Unwrapper = &unwrapper;
  TRoutedPart routed;
  bool statusSeen = false;
  while (router.Next(routed)) {
    for (const TPartStatus& s : PartStatuses(*routed.Part)) {
      statusSeen = true;
      FUZZ_CHECK(!s.Status.empty());
      FUZZ_CHECK(s.Kind == "signed" || s.Kind == "encrypted");
    }
  }
  FUZZ_CHECK(statusSeen);
  return 0;
}
