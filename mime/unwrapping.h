// Parts that carry other parts: a signed or encrypted body, a winmail.dat, and what the
// walk does with them.
//
// One road for all of them:
//  1. ClassifyCarrier, the one table, says from a part's header (and, for inline
//     OpenPGP, the first line of its body) what the part carries and in which protocol.
//  2. TPartRouter, given a TUnwrapper, asks it once per carrier part for a TUnwrapOutcome:
//     the carried parts, parsed with ParseCarried exactly as a message body is parsed;
//     statuses (a signature's verdict, "decrypted", "no-key", ...); warnings; and which
//     of the carrier's own sub-parts the unwrapping used up (a detached signature, the
//     ciphertext once decrypted).
//  3. ApplyUnwrap hangs the carried parts under the carrier, after its own sub-parts, so
//     the walk goes on into them: their text goes to the panes and their files are saved
//     by the usual rules. Used-up parts are never shown; one with a file name is still
//     saved, and a named carrier (smime.p7m, winmail.dat) is saved besides being walked
//     into. A carrier that gave no carried part is routed as it would be without
//     unwrapping (an encrypted part without a key is saved as before).
//  4. A status belongs to the carrier's subtree only: TRoutedPart::Covering is the
//     innermost status over the part being routed, null outside every carrier, so a list
//     footer beside a signed part is never shown as signed.
//
// mime/ knows no cryptography and no TNEF: the implementations live in unwrap/ (a layer
// above this one) and come in through TUnwrapper. An unwrapper for a new kind adds a row
// to ClassifyCarrier's table when the kind is new, and a case to unwrap/'s dispatch.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

class TMimePart;

enum class TCarrierKind : std::uint8_t {
  None,
  SignedMultipart,     // multipart/signed: sub-part 1 is the content, 2 the signature
  SignedOpaque,        // the signature wraps the content (S/MIME signed-data)
  SignedInline,        // a text body with "-----BEGIN PGP SIGNED MESSAGE-----"
  EncryptedMultipart,  // multipart/encrypted: sub-part 2 holds the ciphertext
  EncryptedOpaque,     // the part is the ciphertext (S/MIME enveloped-data)
  EncryptedInline,     // a text body with "-----BEGIN PGP MESSAGE-----"
  Tnef,                // application/ms-tnef, winmail.dat
};

enum class TCarrierProtocol : std::uint8_t { None, Smime, OpenPgp, Tnef, Unknown };

struct TCarrier {
  TCarrierKind Kind = TCarrierKind::None;
  TCarrierProtocol Protocol = TCarrierProtocol::None;
};

// The one table of what a part carries; None for an ordinary part. Cheap: header fields
// first, a body line only for text parts.
TCarrier ClassifyCarrier(const TMimePart& part);

// Short stable words for output: "signed", "encrypted", "tnef"; "smime", "openpgp", ...
const char* CarrierKindWord(TCarrierKind kind);
const char* CarrierProtocolName(TCarrierProtocol protocol);

// What unwrapping found out about a subtree. Words are fixed for output; Detail is for
// people (lines separated by '\n').
struct TPartStatus {
  std::string Kind;      // "signed" | "encrypted" | "tnef"
  std::string Protocol;  // "smime" | "openpgp" | "tnef" | "unknown"
  // signed: "valid" | "invalid" | "untrusted" | "expired" | "unknown-key" |
  //         "signer-mismatch" | "error"; encrypted: "decrypted" | "no-key" | "error";
  // other kinds name their own ("unwrapped", "error").
  std::string Status;
  std::string Signer;  // an address, a certificate subject or a key's user id; may be empty
  std::string Detail;
};

struct TUnwrapOutcome {
  // Parsed parts (ParseCarried), in order; become the carrier's last sub-parts.
  std::vector<std::unique_ptr<TMimePart>> Carried;
  // Over the carrier's subtree, outermost first (encrypted, then signed inside it).
  std::vector<TPartStatus> Statuses;
  // Problems worth a line in the message's warnings; the statuses say the verdict.
  std::vector<std::string> Warnings;
  // 0-based indexes of the carrier's own sub-parts that are not shown or saved any more.
  std::vector<int> UsedUp;
  // The carrier is still routed by its own header besides being walked into: a
  // winmail.dat is saved as it came, its contents as files of their own.
  bool CarrierKeepsRoute = false;
};

// Implemented above mime/ (unwrap/). Unwrap may decode the part's body. It never throws
// and never fails: a fault is a status of "error" with its reason, and the part is then
// walked as it was. A status that covers one carried part only (inline-signed text among
// text that is not) goes on that part's own Unwrapped state, which also keeps it from
// being unwrapped again.
class TUnwrapper {
 public:
  virtual ~TUnwrapper() = default;
  virtual TUnwrapOutcome Unwrap(TMimePart& part, TCarrier carrier) = 0;
};

// What unwrapping left on a part; TMimePart::Unwrapped is null until a walk unwrapped it
// or its parent used it up.
struct TUnwrapState {
  std::vector<TPartStatus> Statuses;
  int CarriedFrom = -1;  // index of the first carried sub-part, -1 when none was carried
  bool UsedUp = false;
  bool KeepsRoute = false;  // see TUnwrapOutcome::CarrierKeepsRoute
};

// Carried bytes (a decrypted body, the content of a signed-data, a TNEF's message) as a
// part of carrier's tree: split into parts as a message body is, with the carrier's
// nesting limit, assumed charset and diagnostics. The bytes are kept by the part.
std::unique_ptr<TMimePart> ParseCarried(std::string bytes, const TMimePart& carrier);

// Hangs the outcome on carrier (see above); warnings go to carrier's diagnostics.
void ApplyUnwrap(TMimePart& carrier, TUnwrapOutcome&& outcome);

// The statuses unwrapping put on part; empty when none.
const std::vector<TPartStatus>& PartStatuses(const TMimePart& part);
// Whether the part was used up by its parent's unwrapping.
bool PartUsedUp(const TMimePart& part);
// Whether sub-part index of part came out of the part by unwrapping.
bool PartCarried(const TMimePart& part, int index);

}  // namespace korvel
