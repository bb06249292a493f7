/*
 * Hashes bytes with OpenSSL's SHA256 functions and turns each failure they report into an
 * exception. Add may be called any number of times, then Hex once, since SHA256_Final ends the
 * context.
 */
#include "sha256.h"

#include <stdexcept>

namespace maildump {

Sha256::Sha256() {
  if (SHA256_Init(&context_) != 1) throw std::runtime_error("SHA-256 is not available");
}

void Sha256::Add(std::string_view bytes) {
  if (SHA256_Update(&context_, bytes.data(), bytes.size()) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

std::string Sha256::Hex() {
  unsigned char md[SHA256_DIGEST_LENGTH];
  if (SHA256_Final(md, &context_) != 1) throw std::runtime_error("SHA-256 is not available");
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(sizeof md * 2);
  for (std::size_t i = 0; i < sizeof md; ++i) {
    // High half first: 0x3A gives "3a".
    hex += kHex[md[i] >> 4];
    hex += kHex[md[i] & 15];
  }
  return hex;
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256 sha;
  sha.Add(bytes);
  return sha.Hex();
}

}  // namespace maildump
