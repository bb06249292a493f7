// The unwrappers TMessageUnwrapper chooses from, one per protocol, and what they share.
// Each may throw; the dispatch turns an exception into a status of "error".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mime/mimepart.h"
#include "unwrap/unwrap.h"

namespace korvel::unwrap {

TUnwrapOutcome UnwrapSmime(TMimePart& part, TCarrier carrier, const TUnwrapOptions& options);
TUnwrapOutcome UnwrapOpenPgp(TMimePart& part, TCarrier carrier, const TUnwrapOptions& options);
TUnwrapOutcome UnwrapTnef(TMimePart& part, TCarrier carrier, const TUnwrapOptions& options);

// The bytes a detached signature covers: the part as it was sent, header included, lines
// ended by CR LF, without the line break that belongs to the next delimiter.
std::string SignedBytes(const TMimePart& part);
// The part's transfer-decoded body as bytes, never charset-converted.
std::string BodyBytes(TMimePart& part);
// Whether an address (any case) is the one in from ("Name <a@b>" or a bare address).
bool SameAddress(std::string_view address, std::string_view from);
TPartStatus MakeStatus(TCarrier carrier, std::string status, std::string signer,
                       std::string detail);

// What GnuPG made of ciphertext: OpenPGP by gpg, S/MIME by gpgsm.
struct TDecrypted {
  bool Done = false;
  bool NoKey = false;  // none of the keys it is encrypted for is here
  std::string Reason;  // why not, when not Done
  std::string Plain;
  std::string Recipients;  // whom it is encrypted for, as GnuPG names them
  // The signatures found inside (OpenPGP signs and encrypts in one go), as statuses.
  std::vector<TPartStatus> Signatures;
};
TDecrypted DecryptWithGnupg(const std::string& blob, bool smime, const TUnwrapOptions& options);

// Said in every signature's details: nothing was asked of the network.
inline constexpr std::string_view kNoRevocation =
    "Revocation was not checked (no CRL, OCSP or key server is asked).";

}  // namespace korvel::unwrap
