// What a detached OpenPGP signature says of itself, read from its packet without GnuPG:
// enough to tell that its key is not in the keyring without starting gpg for it.
#pragma once

#include <string>
#include <string_view>

namespace korvel::unwrap {

struct TPgpSignatureFacts {
  // The issuer as GnuPG names it, upper-case hex: its fingerprint (40 digits) when the
  // signature carries one, else its key id (16 digits).
  std::string Issuer;
  std::string KeyId;  // the key id (the fingerprint's last 16 digits)
  unsigned long Created = 0;
  int PubkeyAlgo = 0;
  int HashAlgo = 0;
};

// True when signature (armoured or binary) is exactly one version 3 or 4 signature over a
// document, by a common algorithm, naming its issuer and its time. Anything else (several
// signatures, other versions, odd lengths) is left to GnuPG.
bool ReadPgpSignature(std::string_view signature, TPgpSignatureFacts& facts);

}  // namespace korvel::unwrap
