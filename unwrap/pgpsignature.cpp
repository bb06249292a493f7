// OpenPGP packets (RFC 4880): only as far as a signature packet's issuer, time and
// algorithms; nothing here checks a signature.
#include "unwrap/pgpsignature.h"

#include <cstdint>
#include <optional>

#include "codec/korvelcode.h"
#include "util/ascii.h"

namespace korvel::unwrap {
namespace {

// Reads who issued a detached OpenPGP signature, when, and with which algorithms, accepting only a
// single packet of a known kind. ReadPgpSignature takes binary input as it stands or has Dearmour
// decode it, NextPacket cuts out the packet, and ReadSubpackets fills the facts from the two areas
// of a version 4 body. TReader does the bounds checks: a read that asks for more than is left
// gives nullopt and does not move. The readers hold views, so the bytes below them must outlive
// them.
class TReader {
 public:
  explicit TReader(std::string_view bytes) : bytes_(bytes) {}
  bool Empty() const { return pos_ >= bytes_.size(); }
  std::size_t Left() const { return bytes_.size() - pos_; }
  // Big-endian, for sizes up to 4: the bytes 01 02 give 258. A larger size would push the first
  // bytes out of the 32-bit result.
  std::optional<std::uint32_t> Number(int size) {
    if (Left() < static_cast<std::size_t>(size)) return std::nullopt;
    std::uint32_t n = 0;
    for (int i = 0; i < size; ++i) n = n << 8 | static_cast<unsigned char>(bytes_[pos_++]);
    return n;
  }
  std::optional<std::string_view> Take(std::size_t n) {
    if (Left() < n) return std::nullopt;
    const std::string_view out = bytes_.substr(pos_, n);
    pos_ += n;
    return out;
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// The binary packets of an armoured block: the lines between the armour header's empty
// line and the checksum or end line.
std::optional<std::string> Dearmour(std::string_view text) {
  const std::string_view begin = "-----BEGIN PGP SIGNATURE-----";
  std::size_t at = text.find(begin);
  if (at == std::string_view::npos) return std::nullopt;
  // Each round starts one past a newline. Text that runs out before an END line gives nullopt,
  // even if base64 was collected.
  at = text.find('\n', at);
  bool inBody = false;
  std::string base64;
  while (at != std::string_view::npos && at + 1 < text.size()) {
    const std::size_t from = at + 1;
    at = text.find('\n', from);
    std::string_view line =
        text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.starts_with("-----END PGP SIGNATURE-----")) return Base64Decode(base64);
    if (!inBody) {
      inBody = line.empty();  // armour headers (Version:, Comment:) end at an empty line
      continue;
    }
    if (line.starts_with("=")) continue;  // the checksum
    base64 += line;
  }
  return std::nullopt;
}

// New-format and old-format packet headers; partial lengths are not followed.
bool NextPacket(TReader& in, int& tag, std::string_view& body) {
  const auto first = in.Number(1);
  if (!first || !(*first & 0x80)) return false;
  std::optional<std::uint32_t> length;
  if (*first & 0x40) {
    tag = *first & 0x3f;
    const auto o1 = in.Number(1);
    if (!o1) return false;
    if (*o1 < 192) length = *o1;
    else if (*o1 < 224) {
      const auto o2 = in.Number(1);
      if (!o2) return false;
      // The two-byte form starts where the one-byte form ends: 193 and 5 give (1 << 8) + 5 + 192 =
      // 453.
      length = ((*o1 - 192) << 8) + *o2 + 192;
    } else if (*o1 == 255) length = in.Number(4);
    else return false;
  } else {
    tag = (*first >> 2) & 0x0f;
    switch (*first & 3) {
      case 0: length = in.Number(1); break;
      case 1: length = in.Number(2); break;
      case 2: length = in.Number(4); break;
      // Length type 3 states no length, so the body is the rest of the input.
      default: length = static_cast<std::uint32_t>(in.Left()); break;
    }
  }
  if (!length) return false;
  const auto taken = in.Take(*length);
  if (!taken) return false;
  body = *taken;
  return true;
}

// Issuer fingerprint (33), issuer key id (16) and creation time (2) from one subpacket
// area.
bool ReadSubpackets(std::string_view area, TPgpSignatureFacts& facts) {
  TReader in(area);
  while (!in.Empty()) {
    const auto o1 = in.Number(1);
    std::optional<std::uint32_t> length;
    // The loop condition guarantees this byte, so o1 needs no check of its own.
    if (*o1 < 192) length = *o1;
    else if (*o1 < 255) {
      const auto o2 = in.Number(1);
      if (!o2) return false;
      // First bytes up to 254 use this form here, unlike in a packet header: 254 and 255 give
      // 15872 + 255 + 192 = 16319.
      length = ((*o1 - 192) << 8) + *o2 + 192;
    } else length = in.Number(4);
    // The length counts the type byte, so zero would leave no byte to read the type from.
    if (!length || *length == 0) return false;
    const auto body = in.Take(*length);
    if (!body) return false;
    // The top bit only marks a subpacket as critical; it is not part of the type.
    const int type = static_cast<unsigned char>((*body)[0]) & 0x7f;
    const std::string_view value = body->substr(1);
    if (type == 2 && value.size() == 4) {
      TReader time(value);
      facts.Created = *time.Number(4);
    } else if (type == 33 && value.size() == 21 && value[0] == 4) {
      facts.Issuer = UpperHex(value.substr(1));
    } else if (type == 16 && value.size() == 8) {
      facts.KeyId = UpperHex(value);
    }
  }
  // Other types and sizes are passed over, so true means that the area was well formed, not that
  // it named an issuer.
  return true;
}

bool CommonAlgorithms(int pubkey, int hash) {
  const bool knownKey = pubkey == 1 || pubkey == 17 || pubkey == 19 || pubkey == 22;
  const bool knownHash = hash == 2 || (hash >= 8 && hash <= 11);  // SHA-1, SHA-2
  return knownKey && knownHash;
}

}  // namespace

bool ReadPgpSignature(std::string_view signature, TPgpSignatureFacts& facts) {
  // Declared out here because packets, body and in are all views into it.
  std::string binary;
  // A packet header always has its top bit set, while armour is ASCII.
  if (!signature.empty() && (static_cast<unsigned char>(signature[0]) & 0x80)) {
    binary = signature;
  } else if (auto dearmoured = Dearmour(signature)) {
    binary = std::move(*dearmoured);
  } else {
    return false;
  }
  TReader packets(binary);
  int tag = 0;
  std::string_view body;
  if (!NextPacket(packets, tag, body) || tag != 2 || !packets.Empty()) return false;
  TReader in(body);
  const auto version = in.Number(1);
  if (!version) return false;
  // Until here the caller's facts are untouched; after this a false return may leave them partly
  // filled.
  facts = TPgpSignatureFacts{};
  std::optional<std::uint32_t> type, pubkey, hash;
  if (*version == 3) {
    if (in.Number(1) != 5u) return false;  // the hashed part's length is fixed
    type = in.Number(1);
    const auto created = in.Number(4);
    const auto keyId = in.Take(8);
    pubkey = in.Number(1);
    hash = in.Number(1);
    if (!hash) return false;
    facts.Created = *created;
    facts.KeyId = UpperHex(*keyId);
  } else if (*version == 4) {
    type = in.Number(1);
    pubkey = in.Number(1);
    hash = in.Number(1);
    // All three reads take one byte, so a hash that was read means type and pubkey were too.
    if (!hash) return false;
    for (int area = 0; area < 2; ++area) {
      const auto length = in.Number(2);
      if (!length) return false;
      const auto subpackets = in.Take(*length);
      if (!subpackets || !ReadSubpackets(*subpackets, facts)) return false;
    }
  } else {
    return false;
  }
  // Signatures of a binary document (0) or a canonical text (1) only.
  if (*type > 1 || !CommonAlgorithms(*pubkey, *hash)) return false;
  facts.PubkeyAlgo = static_cast<int>(*pubkey);
  facts.HashAlgo = static_cast<int>(*hash);
  if (!facts.Issuer.empty()) {
    // Of the 40 digits the last 16 are kept, from position 24 on; a differing key id subpacket
    // makes the signature ambiguous.
    const std::string fromFingerprint = facts.Issuer.substr(facts.Issuer.size() - 16);
    if (!facts.KeyId.empty() && facts.KeyId != fromFingerprint) return false;
    facts.KeyId = fromFingerprint;
  } else {
    facts.Issuer = facts.KeyId;
  }
  // The hash's first two bytes and at least one number must follow.
  return in.Left() >= 4 && !facts.KeyId.empty() && facts.Created != 0;
}

}  // namespace korvel::unwrap
