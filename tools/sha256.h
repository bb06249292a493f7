// SHA-256 for the records' part hashes.
#pragma once

#include <string>
#include <string_view>

// The digest functions themselves, not the EVP layer: EVP drags OpenSSL's whole provider
// machinery in, fifteen thousand relocations that every start of maildump would pay for.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace maildump {

// SHA-256 of bytes that may come in pieces.
class Sha256 {
 public:
  Sha256();
  void Add(std::string_view bytes);
  // Lower-case hex of the digest; ends the hash.
  std::string Hex();

 private:
  SHA256_CTX context_;
};

std::string Sha256Hex(std::string_view bytes);

}  // namespace maildump
