// MAPI properties as Outlook stores them, whatever the container: a TNEF stream
// (winmail.dat), a .msg file or a .pst archive all carry a message and its attachments
// as lists of tagged properties. This module knows the tags, the value types and how a
// value's bytes read as text, numbers and times; the containers only find the bytes.
// The compressed RTF body and the HTML or text it may encapsulate are in mapi/rtf.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::mapi {

// The low word of a property tag: how the value is stored.
enum TPropType : std::uint16_t {
  ptUnspecified = 0x0000,
  ptNull = 0x0001,
  ptShort = 0x0002,     // 16-bit integer
  ptLong = 0x0003,      // 32-bit integer
  ptFloat = 0x0004,
  ptDouble = 0x0005,
  ptCurrency = 0x0006,  // 64-bit integer, ten-thousandths
  ptAppTime = 0x0007,   // double, days since 1899-12-30
  ptError = 0x000A,
  ptBoolean = 0x000B,   // 16-bit, non-zero is true
  ptObject = 0x000D,    // an embedded object: an interface id, then its data
  ptI8 = 0x0014,        // 64-bit integer
  ptString8 = 0x001E,   // 8-bit text in the message's code page, NUL-terminated
  ptUnicode = 0x001F,   // UTF-16LE text, NUL-terminated
  ptSysTime = 0x0040,   // FILETIME: 100 ns since 1601-01-01 UTC
  ptClsid = 0x0048,     // 16-byte GUID
  ptBinary = 0x0102,
};
// Or-ed into a type: the property holds a list of values of the base type.
inline constexpr std::uint16_t kMultiValued = 0x1000;

// Property ids (the high word of a tag) that the readers use.
enum TPropId : std::uint16_t {
  pidMessageClass = 0x001A,
  pidSubject = 0x0037,
  pidClientSubmitTime = 0x0039,
  pidSentRepresentingName = 0x0042,
  pidStartDate = 0x0060,
  pidEndDate = 0x0061,
  pidSentRepresentingAddrType = 0x0064,
  pidSentRepresentingEmail = 0x0065,
  pidConversationTopic = 0x0070,
  pidTransportMessageHeaders = 0x007D,
  pidRecipientType = 0x0C15,
  pidSenderName = 0x0C1A,
  pidSenderAddrType = 0x0C1E,
  pidSenderEmail = 0x0C1F,
  pidBody = 0x1000,
  pidRtfSyncBodyCrc = 0x1006,
  pidRtfCompressed = 0x1009,
  pidBodyHtml = 0x1013,  // text or binary
  pidInternetMessageId = 0x1035,
  pidInReplyTo = 0x1042,
  pidDisplayTo = 0x0E04,
  pidDisplayCc = 0x0E03,
  pidMessageDeliveryTime = 0x0E06,
  pidDisplayName = 0x3001,
  pidAddrType = 0x3002,
  pidEmailAddress = 0x3003,
  pidCreationTime = 0x3007,
  pidLastModificationTime = 0x3008,
  pidAttachDataBinary = 0x3701,  // binary, or an object for embedded messages and OLE
  pidAttachEncoding = 0x3702,
  pidAttachExtension = 0x3703,
  pidAttachFilename = 0x3704,    // the 8.3 name
  pidAttachMethod = 0x3705,
  pidAttachLongFilename = 0x3707,
  pidAttachPathname = 0x3708,
  pidAttachRendering = 0x3709,
  pidAttachTag = 0x370A,
  pidRenderingPosition = 0x370B,
  pidAttachMimeTag = 0x370E,
  pidAttachContentId = 0x3712,
  pidAttachContentLocation = 0x3713,
  pidAttachFlags = 0x3714,
  pidAttachmentHidden = 0x7FFE,
  pidSmtpAddress = 0x39FE,
  pidGivenName = 0x3A06,
  pidBusinessPhone = 0x3A08,
  pidHomePhone = 0x3A09,
  pidSurname = 0x3A11,
  pidCompanyName = 0x3A16,
  pidTitle = 0x3A17,
  pidMobilePhone = 0x3A1C,
  pidBusinessFax = 0x3A24,
  pidInternetCodepage = 0x3FDE,
  pidMessageCodepage = 0x3FFD,
  pidSenderSmtpAddress = 0x5D01,
  pidSentRepresentingSmtpAddress = 0x5D02,
  pidPstPassword = 0x67FF,  // CRC-32 of a .pst's password, in its message store
};

// PidAttachMethod values.
enum TAttachMethod : std::uint32_t {
  amNone = 0,
  amByValue = 1,
  amByReference = 2,
  amByRefResolve = 3,
  amByRefOnly = 4,
  amEmbeddedMessage = 5,
  amOle = 6,
};

using TGuid = std::array<std::uint8_t, 16>;

// IID_IMessage: an object value that starts with it is an embedded message.
extern const TGuid kIidMessage;

// A named property (ids 0x8000 and up) is known by a property set and a number or a name.
struct TPropName {
  TGuid Set{};
  bool IsString = false;
  std::uint32_t Number = 0;
  std::string Name;  // UTF-8
};

struct TProperty {
  std::uint16_t Id = 0;
  std::uint16_t Type = 0;  // kMultiValued may be set
  bool Named = false;      // Name is filled
  TPropName Name;
  // The bytes of each value as stored, little-endian; one entry unless multi-valued.
  // Strings keep their terminating NUL if the container stored it.
  std::vector<std::string> Values;

  std::uint16_t BaseType() const { return Type & ~kMultiValued; }
  bool MultiValued() const { return (Type & kMultiValued) != 0; }
  std::uint32_t Tag() const { return std::uint32_t(Id) << 16 | Type; }
};

// Bytes a value of the type takes when fixed-size (before any padding the container
// adds), 0 for the variable-length types (strings, binary, object).
std::size_t FixedValueSize(std::uint16_t baseType);
bool IsVariableLength(std::uint16_t baseType);

// Text helpers. A missing or broken unit becomes U+FFFD; a NUL ends the text.
std::string Utf8FromUtf16Le(std::string_view bytes);
// 8-bit text from a Windows code page (1252, 1251, 65001, ...); 0 means 1252.
std::string Utf8FromCodePage(std::string_view bytes, int codePage);
// Seconds since 1970-01-01 UTC of a FILETIME's 8 bytes; nullopt when short or zero.
std::optional<std::int64_t> UnixTimeFromFileTime(std::string_view bytes);

// A short readable name for a property id ("PidTagSubject"), or "" when unknown.
std::string_view PropIdName(std::uint16_t id);
std::string_view PropTypeName(std::uint16_t type);

// The properties of one object (a message, an attachment, a recipient).
class TPropertySet {
 public:
  std::vector<TProperty> Items;
  // Code page of ptString8 values: from PidTagInternetCodepage or PidTagMessageCodepage
  // when set, else what the container says (TNEF's OEM code page), else 1252.
  int CodePage = 0;

  const TProperty* Find(std::uint16_t id) const;  // the last one of that id wins
  const TProperty* FindNamed(const TGuid& set, std::uint32_t number) const;
  const TProperty* FindNamed(const TGuid& set, std::string_view name) const;

  // The first value read as text (UTF-8), from ptString8 or ptUnicode; binary values
  // are taken as 8-bit text. nullopt when absent.
  std::optional<std::string> Text(std::uint16_t id) const;
  std::optional<std::string> Binary(std::uint16_t id) const;
  std::optional<std::int64_t> Integer(std::uint16_t id) const;
  std::optional<std::int64_t> Time(std::uint16_t id) const;  // Unix seconds

  // The code page that ptString8 values of this set are read in.
  int EffectiveCodePage() const;
  std::string TextOf(const TProperty& p, std::size_t index = 0) const;
};

}  // namespace korvel::mapi
