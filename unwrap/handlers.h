// The unwrappers TMessageUnwrapper chooses from, one per protocol, and what they share.
// Each may throw; the dispatch turns an exception into a status of "error".
#pragma once

#include <string>
#include <string_view>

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

// Said in every signature's details: nothing was asked of the network.
inline constexpr std::string_view kNoRevocation =
    "Revocation was not checked (no CRL, OCSP or key server is asked).";

}  // namespace korvel::unwrap
