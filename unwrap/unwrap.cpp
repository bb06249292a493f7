/*
 * Routes a carrier part to the S/MIME, OpenPGP or TNEF handler by its protocol, and holds small
 * helpers for part bytes, address comparison and status records. An unknown protocol yields an
 * error status, None an empty outcome.
 */
#include "unwrap/unwrap.h"

#include <exception>
#include <utility>

#include "unwrap/handlers.h"
#include "util/korvelutil.h"

namespace korvel {

namespace unwrap {

// Drops the last two bytes: in MIME the line break before a boundary belongs to the boundary, so a
// signature does not cover it.
std::string SignedBytes(const TMimePart& part) {
  std::string text = part.PartLines.Text();
  if (text.size() >= 2) text.resize(text.size() - 2);
  return text;
}

// TranscodeText is off only while DecodeBody runs, then gets the caller's value back; the decoded
// bytes are moved out of the part.
std::string BodyBytes(TMimePart& part) {
  const bool transcode = part.TranscodeText;
  part.TranscodeText = false;
  part.DecodeBody();
  part.TranscodeText = transcode;
  std::string bytes = part.DecodedBody.Take();
  part.DecodedBody.Clear();
  return bytes;
}

bool SameAddress(std::string_view address, std::string_view from) {
  const std::string a = LowerAscii(TrimView(address));
  std::string f = ExtractMailAddress(from);
  // Without an extractable address the whole trimmed From is compared; an empty address never
  // matches.
  if (f.empty()) f = std::string(TrimView(from));
  return !a.empty() && a == LowerAscii(f);
}

TPartStatus MakeStatus(TCarrier carrier, std::string status, std::string signer,
                       std::string detail) {
  return {CarrierKindWord(carrier.Kind), CarrierProtocolName(carrier.Protocol),
          std::move(status), std::move(signer), std::move(detail)};
}

}  // namespace unwrap

TUnwrapOutcome TMessageUnwrapper::Unwrap(TMimePart& part, TCarrier carrier) {
  try {
    switch (carrier.Protocol) {
      case TCarrierProtocol::Smime: return unwrap::UnwrapSmime(part, carrier, options_);
      case TCarrierProtocol::OpenPgp: return unwrap::UnwrapOpenPgp(part, carrier, options_);
      case TCarrierProtocol::Tnef: return unwrap::UnwrapTnef(part, carrier, options_);
      case TCarrierProtocol::Unknown: {
        TUnwrapOutcome out;
        out.Statuses.push_back(unwrap::MakeStatus(
            carrier, "error", "", "unknown protocol: the content is shown unchecked"));
        return out;
      }
      case TCarrierProtocol::None: break;
    }
  } catch (const std::exception& e) {
    // A handler's exception becomes an error status carrying its text.
    TUnwrapOutcome out;
    out.Statuses.push_back(unwrap::MakeStatus(carrier, "error", "", e.what()));
    return out;
  }
  return {};
}

}  // namespace korvel
