// The unwrappers of this product behind mime/'s TUnwrapper: S/MIME and OpenPGP (verify,
// decrypt) and TNEF. Give a TMessageUnwrapper to TPartRouter::Unwrapper and the walk goes
// into what signed, encrypted and wrapped parts carry (see mime/unwrapping.h).
//
// Nothing here goes to the network: no key servers, no CRL, no OCSP. Keys and
// certificates are the user's own (the system's trust store, the GnuPG home).
#pragma once

#include <string>

#include "mime/unwrapping.h"

namespace korvel {

struct TUnwrapOptions {
  // The message's From, for checking the signer's address against it.
  std::string FromText;
  // A PEM file of trusted roots for S/MIME; "" for the system's trust store.
  std::string TrustedCertsFile;
  // GnuPG's home for OpenPGP and for S/MIME keys (gpgsm); "" for the user's own.
  std::string GnupgHome;
  // Whether encrypted parts are decrypted (which may ask for a passphrase).
  bool Decrypt = true;
};

class TMessageUnwrapper final : public TUnwrapper {
 public:
  explicit TMessageUnwrapper(TUnwrapOptions options) : options_(std::move(options)) {}
  TUnwrapOutcome Unwrap(TMimePart& part, TCarrier carrier) override;
  const TUnwrapOptions& Options() const { return options_; }

 private:
  TUnwrapOptions options_;
};

}  // namespace korvel
