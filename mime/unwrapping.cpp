/*
 * Recognises parts that carry signed, encrypted or TNEF content and hangs what unwrapping yields
 * back into the part tree. ClassifyCarrier judges a part by its type, parameters, file name or
 * first text line. ParseCarried turns recovered bytes into a tree of their own, and ApplyUnwrap
 * adds such trees to the carrier as further sub-parts. The outcome lives in each part's Unwrapped
 * state, which is created on first write, so the reading functions at the end treat a null state
 * as "nothing unwrapped".
 */
#include "mime/unwrapping.h"

#include <array>
#include <utility>

#include "mime/mimepart.h"
#include "util/korvelutil.h"

namespace korvel {

namespace {

// A parameter of the part's Content-Type field, lower-cased; "" when absent.
std::string TypeParam(const TMimePart& part, std::string_view name) {
  // The first Content-Type line decides, even when it lacks the parameter. Lower-casing the value
  // lets it be compared with the table by plain equality.
  for (const std::string_view line : part.HeaderLines.Lines())
    if (StartsWithNoCase(line, "CONTENT-TYPE:"))
      return LowerAscii(TrimView(ExtractParamValue(line, name).Value));
  return {};
}

// The first line of a text body that is not blank, as sent (7bit, 8bit or
// quoted-printable, where an armour line reads the same).
std::string_view FirstBodyLine(const TMimePart& part) {
  // BodyLines are read undecoded here, so a base64 body would show no armour line; such parts
  // yield "".
  if (part.TransferKind != tk7Bit && part.TransferKind != tk8Bit &&
      part.TransferKind != tkQuotedPrintable)
    return {};
  // Inline armour may follow a few lines of greeting; further down it is quoted mail.
  const std::size_t n = std::min<std::size_t>(part.BodyLines.Count(), 8);
  // Blank lines count towards the eight: armour after seven of them is found, after eight it is
  // not.
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view line = TrimView(part.BodyLines[i]);
    if (!line.empty()) return line;
  }
  return {};
}

// A row with an empty param matches on type alone; its value is then not looked at.
struct TTypeRow {
  std::string_view type;  // "type/subtype", lower case
  std::string_view param;  // the parameter that tells the protocol or the kind, or ""
  std::string_view value;  // its value; "" matches any value, absent included
  TCarrier carrier;
};

// A multipart whose protocol is absent or not in the table still counts as a carrier, so its kind
// is known even though its protocol is not.
constexpr TCarrier kUnknownSigned{TCarrierKind::SignedMultipart, TCarrierProtocol::Unknown};
constexpr TCarrier kUnknownEncrypted{TCarrierKind::EncryptedMultipart, TCarrierProtocol::Unknown};

// First match wins. A pkcs7-mime without smime-type is looked into by the unwrapper,
// which reads the kind from the blob itself.
constexpr std::array<TTypeRow, 14> kTypes{{
    {"multipart/signed", "protocol", "application/pkcs7-signature",
     {TCarrierKind::SignedMultipart, TCarrierProtocol::Smime}},
    {"multipart/signed", "protocol", "application/x-pkcs7-signature",
     {TCarrierKind::SignedMultipart, TCarrierProtocol::Smime}},
    {"multipart/signed", "protocol", "application/pgp-signature",
     {TCarrierKind::SignedMultipart, TCarrierProtocol::OpenPgp}},
    {"multipart/signed", "", "", kUnknownSigned},
    {"multipart/encrypted", "protocol", "application/pgp-encrypted",
     {TCarrierKind::EncryptedMultipart, TCarrierProtocol::OpenPgp}},
    {"multipart/encrypted", "", "", kUnknownEncrypted},
    {"application/pkcs7-mime", "smime-type", "signed-data",
     {TCarrierKind::SignedOpaque, TCarrierProtocol::Smime}},
    {"application/x-pkcs7-mime", "smime-type", "signed-data",
     {TCarrierKind::SignedOpaque, TCarrierProtocol::Smime}},
    // Compressed data carries no status; it is left as it is.
    {"application/pkcs7-mime", "smime-type", "compressed-data", {}},
    {"application/x-pkcs7-mime", "smime-type", "compressed-data", {}},
    {"application/pkcs7-mime", "", "",
     {TCarrierKind::EncryptedOpaque, TCarrierProtocol::Smime}},
    {"application/x-pkcs7-mime", "", "",
     {TCarrierKind::EncryptedOpaque, TCarrierProtocol::Smime}},
    {"application/ms-tnef", "", "", {TCarrierKind::Tnef, TCarrierProtocol::Tnef}},
    {"application/vnd.ms-tnef", "", "", {TCarrierKind::Tnef, TCarrierProtocol::Tnef}},
}};

// Outlook's attachment of rich text, whatever type the sender gave it.
TCarrier TnefByName(const TMimePart& part) {
  if (EqualsNoCase(part.PartFileName, "winmail.dat"))
    return {TCarrierKind::Tnef, TCarrierProtocol::Tnef};
  return {};
}

}  // namespace

TCarrier ClassifyCarrier(const TMimePart& part) {
  // Most parts are text or images: one comparison each turns them away.
  if (part.PrimaryKind == pkText) {
    // Armour counts only in unnamed text/plain that is not an attachment; a named text part is
    // treated as a file.
    if (!EqualsNoCase(part.MediaSubtype, "plain") || !part.PartFileName.empty() ||
        EqualsNoCase(part.DispositionType, "attachment"))
      return {};
    const std::string_view first = FirstBodyLine(part);
    if (first == "-----BEGIN PGP SIGNED MESSAGE-----")
      return {TCarrierKind::SignedInline, TCarrierProtocol::OpenPgp};
    if (first == "-----BEGIN PGP MESSAGE-----")
      return {TCarrierKind::EncryptedInline, TCarrierProtocol::OpenPgp};
    return {};
  }
  // Only application parts and multiparts get past this point, so the file name test for TNEF
  // applies to them alone.
  if (part.PrimaryKind != pkMultipart && !EqualsNoCase(part.MediaType, "application"))
    return {};
  const bool carries = part.PrimaryKind != pkMultipart ||
                       EqualsNoCase(part.MediaSubtype, "signed") ||
                       EqualsNoCase(part.MediaSubtype, "encrypted");
  if (!carries) return TnefByName(part);
  const std::string type = LowerAscii(part.MediaType) + "/" + LowerAscii(part.MediaSubtype);
  std::string_view paramName;
  std::string paramValue;
  // Rows with a parameter stand before the bare row of their type. An smime-type of
  // "enveloped-data" fails "signed-data" and "compressed-data" and ends at the bare row as
  // EncryptedOpaque. The compressed rows return an empty carrier, which keeps such parts from
  // reaching that bare row.
  for (const TTypeRow& row : kTypes) {
    if (row.type != type) continue;
    if (!row.param.empty()) {
      // The header is searched once per parameter name; following rows that ask for the same one
      // reuse the value.
      if (row.param != paramName) {
        paramName = row.param;
        paramValue = TypeParam(part, paramName);
      }
      if (paramValue != row.value) continue;
    }
    return row.carrier;
  }
  return TnefByName(part);
}

// There is no default label, so compilers that check enum switches can point out a kind added
// later.
const char* CarrierKindWord(TCarrierKind kind) {
  switch (kind) {
    case TCarrierKind::SignedMultipart:
    case TCarrierKind::SignedOpaque:
    case TCarrierKind::SignedInline: return "signed";
    case TCarrierKind::EncryptedMultipart:
    case TCarrierKind::EncryptedOpaque:
    case TCarrierKind::EncryptedInline: return "encrypted";
    case TCarrierKind::Tnef: return "tnef";
    case TCarrierKind::None: break;
  }
  return "none";
}

const char* CarrierProtocolName(TCarrierProtocol protocol) {
  switch (protocol) {
    case TCarrierProtocol::Smime: return "smime";
    case TCarrierProtocol::OpenPgp: return "openpgp";
    case TCarrierProtocol::Tnef: return "tnef";
    case TCarrierProtocol::Unknown: return "unknown";
    case TCarrierProtocol::None: break;
  }
  return "none";
}

// The new root counts one level deeper than its carrier (3 gives 4), so nested wrapping does not
// start again from zero. The inherited settings are in place before the split runs.
std::unique_ptr<TMimePart> ParseCarried(std::string bytes, const TMimePart& carrier) {
  auto part = std::make_unique<TMimePart>();
  part->AssumedCharset = carrier.AssumedCharset;
  part->NestingLevel = carrier.NestingLevel + 1;
  part->NestingLimit = carrier.NestingLimit;
  part->Diagnostics = carrier.Diagnostics;
  part->PartLines.LoadFromText(std::move(bytes));
  part->SplitIntoParts();
  return part;
}

namespace {

TUnwrapState& StateOf(TMimePart& part) {
  if (!part.Unwrapped) part.Unwrapped = std::make_unique<TUnwrapState>();
  return *part.Unwrapped;
}

}  // namespace

void ApplyUnwrap(TMimePart& carrier, TUnwrapOutcome&& outcome) {
  TUnwrapState& state = StateOf(carrier);
  // These indexes refer to the sub-parts as they were before anything carried is appended; one
  // without a sub-part is passed over.
  for (const int index : outcome.UsedUp)
    if (TMimePart* sub = carrier.SubPart(index)) StateOf(*sub).UsedUp = true;
  // Must be taken before the appending below, as it marks where the carried parts begin.
  if (!outcome.Carried.empty()) state.CarriedFrom = carrier.SubPartCount();
  state.KeepsRoute = outcome.CarrierKeepsRoute;
  for (auto& part : outcome.Carried)
    if (part) carrier.SubPartList.push_back(std::move(part));
  // Statuses add up over repeated calls, whereas KeepsRoute takes the latest value. Appending can
  // reallocate the vector, so pointers into it from before a further call on the same carrier may
  // dangle.
  for (TPartStatus& status : outcome.Statuses) state.Statuses.push_back(std::move(status));
  for (std::string& text : outcome.Warnings)
    carrier.Warn(TWarningCode::UnwrapFault, 0, std::move(text));
}

// The shared empty vector gives parts without state something that outlives the call to refer to.
const std::vector<TPartStatus>& PartStatuses(const TMimePart& part) {
  static const std::vector<TPartStatus> kNone;
  return part.Unwrapped ? part.Unwrapped->Statuses : kNone;
}

bool PartUsedUp(const TMimePart& part) { return part.Unwrapped && part.Unwrapped->UsedUp; }

// With two original sub-parts and one carried, CarriedFrom is 2 and the count 3, so only index 2
// qualifies. A negative CarriedFrom means nothing was carried.
bool PartCarried(const TMimePart& part, int index) {
  return part.Unwrapped && part.Unwrapped->CarriedFrom >= 0 &&
         index >= part.Unwrapped->CarriedFrom && index < part.SubPartCount();
}

}  // namespace korvel
