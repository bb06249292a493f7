/*
 * Turns the raw little-endian bytes of MAPI property values into UTF-8 text, integers and Unix
 * times. The free functions decode one value; the TPropertySet methods look a property up and hand
 * them its value. The lookups pass over properties without values, so a non-null result always has
 * a Values[0] to read. No result is cached: the code page is worked out again for each 8-bit
 * string, so a change to Items or CodePage counts from the next call.
 */
#include "mapi/mapi.h"

#include <cstring>

#include "charset/korvelchar.h"

namespace korvel::mapi {

const TGuid kIidMessage = {0x07, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                           0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Pass the base type: a multi-valued one gives 0. That result alone does not prove variable
// length, as ptNull, ptUnspecified and unknown types give it too; IsVariableLength tells them
// apart.
std::size_t FixedValueSize(std::uint16_t baseType) {
  switch (baseType) {
    case ptShort:
    case ptBoolean: return 2;
    case ptLong:
    case ptFloat:
    case ptError: return 4;
    case ptDouble:
    case ptCurrency:
    case ptAppTime:
    case ptI8:
    case ptSysTime: return 8;
    case ptClsid: return 16;
    default: return 0;
  }
}

bool IsVariableLength(std::uint16_t baseType) {
  return baseType == ptString8 || baseType == ptUnicode || baseType == ptBinary ||
         baseType == ptObject;
}

namespace {

// Continuation bytes carry six bits each: U+00E9 becomes C3 A9. Surrogates and values above
// 0x10FFFF are not tested for, so the caller must replace them first.
void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | c >> 6);
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | c >> 12);
    out += char(0x80 | (c >> 6 & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | c >> 18);
    out += char(0x80 | (c >> 12 & 0x3F));
    out += char(0x80 | (c >> 6 & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Takes n up to 8. Bytes missing from a short value count as zero, so an empty value reads as 0.
std::uint64_t Le(std::string_view b, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n && i < b.size(); ++i)
    v |= std::uint64_t(std::uint8_t(b[i])) << (8 * i);
  return v;
}

}  // namespace

// Half of a surrogate pair without its partner becomes U+FFFD, and the unit after it is still
// decoded for itself.
std::string Utf8FromUtf16Le(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  constexpr std::uint32_t kReplacement = 0xFFFD;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    std::uint32_t u = std::uint8_t(bytes[i]) | std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    if (u == 0) return out;
    if (u >= 0xD800 && u < 0xDC00) {
      if (i + 3 < bytes.size()) {
        std::uint32_t low =
            std::uint8_t(bytes[i + 2]) | std::uint32_t(std::uint8_t(bytes[i + 3])) << 8;
        if (low >= 0xDC00 && low < 0xE000) {
          // Each half gives ten bits: D83D DE00 is 0x10000 + 0xF400 + 0x200 = U+1F600. The extra
          // step of i passes the low half, which would otherwise be read again as a lone one.
          AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          i += 2;
          continue;
        }
      }
      u = kReplacement;
    } else if (u >= 0xDC00 && u < 0xE000) {
      u = kReplacement;
    }
    AppendUtf8(out, u);
  }
  if (bytes.size() % 2) AppendUtf8(out, kReplacement);
  return out;
}

std::string Utf8FromCodePage(std::string_view bytes, int codePage) {
  std::size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  // Text labelled UTF-8 but not valid as such is read as 1252 from end to end, not just at the bad
  // spot.
  if (codePage == 65001) {
    if (IsValidUtf8(bytes)) return std::string(bytes);
    return ConvertCharset(bytes, csWindows1252, csUtf8);
  }
  if (codePage == 1200) return Utf8FromUtf16Le(bytes);
  TCharsetCode from = codePage == 0 || codePage == 1252 ? csWindows1252
                                                        : CodePageToCharset(codePage);
  // A code page the tables lack falls back on 1252, the one Outlook writes most.
  if (from == csUcs2Le && codePage != 1200) from = csWindows1252;
  return ConvertCharset(bytes, from, csUtf8);
}

std::optional<std::int64_t> UnixTimeFromFileTime(std::string_view bytes) {
  if (bytes.size() < 8) return std::nullopt;
  std::uint64_t ticks = Le(bytes, 8);
  if (ticks == 0) return std::nullopt;
  constexpr std::uint64_t kEpochDifference = 116444736000000000ULL;  // 1601 -> 1970
  // Both sides are cut to whole seconds before the signed subtraction, so times before 1970 come
  // out negative instead of wrapping: 116444736010000000 ticks give 11644473601 - 11644473600 = 1.
  return (std::int64_t(ticks / 10000000ULL) - std::int64_t(kEpochDifference / 10000000ULL));
}

// The views point at string literals and stay valid for the whole run. Ids of TPropId without a
// case here, such as pidRecipientType, give an empty name.
std::string_view PropIdName(std::uint16_t id) {
  switch (id) {
    case pidMessageClass: return "PidTagMessageClass";
    case pidSubject: return "PidTagSubject";
    case pidClientSubmitTime: return "PidTagClientSubmitTime";
    case pidSentRepresentingName: return "PidTagSentRepresentingName";
    case pidSentRepresentingEmail: return "PidTagSentRepresentingEmailAddress";
    case pidConversationTopic: return "PidTagConversationTopic";
    case pidTransportMessageHeaders: return "PidTagTransportMessageHeaders";
    case pidSenderName: return "PidTagSenderName";
    case pidSenderEmail: return "PidTagSenderEmailAddress";
    case pidBody: return "PidTagBody";
    case pidRtfSyncBodyCrc: return "PidTagRtfSyncBodyCrc";
    case pidRtfCompressed: return "PidTagRtfCompressed";
    case pidBodyHtml: return "PidTagBodyHtml";
    case pidInternetMessageId: return "PidTagInternetMessageId";
    case pidDisplayTo: return "PidTagDisplayTo";
    case pidDisplayCc: return "PidTagDisplayCc";
    case pidMessageDeliveryTime: return "PidTagMessageDeliveryTime";
    case pidDisplayName: return "PidTagDisplayName";
    case pidEmailAddress: return "PidTagEmailAddress";
    case pidCreationTime: return "PidTagCreationTime";
    case pidLastModificationTime: return "PidTagLastModificationTime";
    case pidAttachDataBinary: return "PidTagAttachDataBinary";
    case pidAttachEncoding: return "PidTagAttachEncoding";
    case pidAttachExtension: return "PidTagAttachExtension";
    case pidAttachFilename: return "PidTagAttachFilename";
    case pidAttachMethod: return "PidTagAttachMethod";
    case pidAttachLongFilename: return "PidTagAttachLongFilename";
    case pidAttachPathname: return "PidTagAttachPathname";
    case pidAttachRendering: return "PidTagAttachRendering";
    case pidAttachTag: return "PidTagAttachTag";
    case pidRenderingPosition: return "PidTagRenderingPosition";
    case pidAttachMimeTag: return "PidTagAttachMimeTag";
    case pidAttachContentId: return "PidTagAttachContentId";
    case pidAttachContentLocation: return "PidTagAttachContentLocation";
    case pidAttachFlags: return "PidTagAttachFlags";
    case pidAttachmentHidden: return "PidTagAttachmentHidden";
    case pidInternetCodepage: return "PidTagInternetCodepage";
    case pidMessageCodepage: return "PidTagMessageCodepage";
    default: return "";
  }
}

// The multi-value flag is masked off, so a list is named like its base type: 0x101E gives
// PtypString8.
std::string_view PropTypeName(std::uint16_t type) {
  switch (type & ~kMultiValued) {
    case ptUnspecified: return "PtypUnspecified";
    case ptNull: return "PtypNull";
    case ptShort: return "PtypInteger16";
    case ptLong: return "PtypInteger32";
    case ptFloat: return "PtypFloating32";
    case ptDouble: return "PtypFloating64";
    case ptCurrency: return "PtypCurrency";
    case ptAppTime: return "PtypFloatingTime";
    case ptError: return "PtypErrorCode";
    case ptBoolean: return "PtypBoolean";
    case ptObject: return "PtypObject";
    case ptI8: return "PtypInteger64";
    case ptString8: return "PtypString8";
    case ptUnicode: return "PtypString";
    case ptSysTime: return "PtypTime";
    case ptClsid: return "PtypGuid";
    case ptBinary: return "PtypBinary";
    default: return "";
  }
}

// Runs on to the end of Items, which is how a later duplicate wins. The pointer goes into Items
// and may dangle once that vector is changed.
const TProperty* TPropertySet::Find(std::uint16_t id) const {
  const TProperty* found = nullptr;
  for (const TProperty& p : Items)
    if (!p.Named && p.Id == id && !p.Values.empty()) found = &p;
  return found;
}

// Returns the first match, unlike Find. The IsString test keeps a property known by its name,
// whose Number stays 0 by default, from matching number 0.
const TProperty* TPropertySet::FindNamed(const TGuid& set, std::uint32_t number) const {
  for (const TProperty& p : Items)
    if (p.Named && !p.Name.IsString && p.Name.Set == set && p.Name.Number == number &&
        !p.Values.empty())
      return &p;
  return nullptr;
}

const TProperty* TPropertySet::FindNamed(const TGuid& set, std::string_view name) const {
  for (const TProperty& p : Items)
    if (p.Named && p.Name.IsString && p.Name.Set == set && p.Name.Name == name &&
        !p.Values.empty())
      return &p;
  return nullptr;
}

// The internet code page goes before the message one, and only a positive ptLong counts: stored
// bytes E9 FD 00 00 give 65001. Zero or a negative value leaves the choice to the next source.
int TPropertySet::EffectiveCodePage() const {
  for (std::uint16_t id : {pidInternetCodepage, pidMessageCodepage}) {
    const TProperty* p = Find(id);
    if (p && p->BaseType() == ptLong) {
      auto cp = static_cast<int>(Le(p->Values[0], 4));
      if (cp > 0) return cp;
    }
  }
  return CodePage > 0 ? CodePage : 1252;
}

// Types other than ptUnicode are read as 8-bit text, so the caller must know that the value is
// text. An index past the list gives an empty string.
std::string TPropertySet::TextOf(const TProperty& p, std::size_t index) const {
  if (index >= p.Values.size()) return {};
  const std::string& v = p.Values[index];
  if (p.BaseType() == ptUnicode) return Utf8FromUtf16Le(v);
  return Utf8FromCodePage(v, EffectiveCodePage());
}

std::optional<std::string> TPropertySet::Text(std::uint16_t id) const {
  const TProperty* p = Find(id);
  if (!p) return std::nullopt;
  switch (p->BaseType()) {
    case ptString8:
    case ptUnicode:
    case ptBinary: return TextOf(*p);
    default: return std::nullopt;
  }
}

std::optional<std::string> TPropertySet::Binary(std::uint16_t id) const {
  const TProperty* p = Find(id);
  if (!p || !IsVariableLength(p->BaseType())) return std::nullopt;
  return p->Values[0];
}

std::optional<std::int64_t> TPropertySet::Integer(std::uint16_t id) const {
  const TProperty* p = Find(id);
  if (!p) return std::nullopt;
  const std::string& v = p->Values[0];
  // The casts to the stored width bring back the sign: FF FF in a ptShort reads as 65535 and
  // becomes -1. Currency is returned unscaled, in ten-thousandths.
  switch (p->BaseType()) {
    case ptShort: return std::int16_t(Le(v, 2));
    case ptBoolean: return Le(v, 2) != 0;
    case ptLong:
    case ptError: return std::int32_t(Le(v, 4));
    case ptI8:
    case ptCurrency: return std::int64_t(Le(v, 8));
    default: return std::nullopt;
  }
}

std::optional<std::int64_t> TPropertySet::Time(std::uint16_t id) const {
  const TProperty* p = Find(id);
  if (!p || p->BaseType() != ptSysTime) return std::nullopt;
  return UnixTimeFromFileTime(p->Values[0]);
}

}  // namespace korvel::mapi
