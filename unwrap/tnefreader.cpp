/*
 * Parses a TNEF byte stream into a message with its properties and attachments, and picks the body
 * best suited for display. ReadTnef checks the signature, walks the attributes in stream order,
 * then completes attachments and header fields from the MAPI properties, calling itself for
 * embedded messages through FinishAttachment. Damage is recorded as warnings with byte offsets,
 * and what was read before it is kept. ChooseBody works on the finished message, since it looks
 * into the property set that the walk fills.
 */
#include "unwrap/tnefreader.h"

#include <algorithm>
#include <cstring>

#include "mapi/rtf.h"

namespace korvel::tnef {

namespace {

constexpr std::uint32_t kSignature = 0x223E9F78;

// Attribute ids (the low word of the attribute tag).
enum : std::uint16_t {
  attFrom = 0x8000,
  attSubject = 0x8004,
  attDateSent = 0x8005,
  attMessageClass = 0x8008,
  attBody = 0x800C,
  attAttachData = 0x800F,
  attAttachTitle = 0x8010,
  attAttachRenddata = 0x9002,
  attMapiProps = 0x9003,
  attAttachment = 0x9005,
  attOemCodepage = 0x9007,
};

// The level byte that opens an attribute. ReadTnef stops at any other value, because the length
// that follows it can no longer be relied on to find the next attribute.
enum : std::uint8_t { lvlMessage = 1, lvlAttachment = 2 };

// A little-endian cursor over bytes it doesn't own, so the buffer must outlive it. U8, U16 and U32
// index without a bounds check and need a Has call first; Bytes and Skip stop at the end instead.
// Pos therefore never passes the size, and Left cannot wrap below zero.
class TReader {
 public:
  explicit TReader(std::string_view b) : b_(b) {}
  std::size_t Pos() const { return pos_; }
  std::size_t Left() const { return b_.size() - pos_; }
  bool Has(std::size_t n) const { return Left() >= n; }
  std::uint8_t U8() { return std::uint8_t(b_[pos_++]); }
  std::uint16_t U16() {
    std::uint16_t v = std::uint8_t(b_[pos_]) | std::uint16_t(std::uint8_t(b_[pos_ + 1])) << 8;
    pos_ += 2;
    return v;
  }
  std::uint32_t U32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(std::uint8_t(b_[pos_ + i])) << (8 * i);
    pos_ += 4;
    return v;
  }
  std::string_view Bytes(std::size_t n) {
    std::string_view v = b_.substr(pos_, n);
    pos_ += v.size();
    return v;
  }
  void Skip(std::size_t n) { pos_ = std::min(b_.size(), pos_ + n); }

 private:
  std::string_view b_;
  std::size_t pos_ = 0;
};

// With no NUL present, find gives npos and substr keeps the whole input.
std::string CutAtNul(std::string_view s) {
  std::size_t nul = s.find('\0');
  return std::string(s.substr(0, nul));
}

// Bytes needed to reach the next multiple of four: 5 gives 3, and 8 gives 0 thanks to the outer
// remainder.
std::size_t Padding(std::size_t n) { return (4 - n % 4) % 4; }

// Reads the MAPI property list of an attMAPIProps or attAttachment attribute.
void ReadProperties(std::string_view data, std::size_t base, mapi::TPropertySet& set,
                    std::vector<TTnefWarning>& warnings) {
  TReader r(data);
  // Adding base turns a position within this list into an offset in the stream passed to ReadTnef.
  auto broken = [&](const std::string& what) {
    warnings.push_back({"tnef-properties", "MAPI properties: " + what, base + r.Pos()});
  };
  if (!r.Has(4)) {
    broken("no property count");
    return;
  }
  const std::uint32_t count = r.U32();
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!r.Has(4)) {
      broken("list ends after " + std::to_string(i) + " of " + std::to_string(count));
      return;
    }
    mapi::TProperty p;
    p.Type = r.U16();
    p.Id = r.U16();
    // Ids from 0x8000 up carry their name inline: a 16-byte set GUID and a 4-byte kind, the 20
    // bytes checked here, then either a number or a length-prefixed UTF-16LE string. All of it
    // must be consumed to reach the value.
    if (p.Id >= 0x8000) {
      if (!r.Has(20)) {
        broken("named property cut short");
        return;
      }
      p.Named = true;
      std::string_view guid = r.Bytes(16);
      std::copy(guid.begin(), guid.end(), p.Name.Set.begin());
      const std::uint32_t kind = r.U32();
      if (!r.Has(4)) {
        broken("named property cut short");
        return;
      }
      if (kind == 0) {
        p.Name.Number = r.U32();
      } else {
        p.Name.IsString = true;
        const std::uint32_t length = r.U32();
        if (!r.Has(length)) {
          broken("property name runs past the end");
          return;
        }
        p.Name.Name = mapi::Utf8FromUtf16Le(r.Bytes(length));
        r.Skip(Padding(length));
      }
    }
    const std::uint16_t base_type = p.BaseType();
    const bool variable = mapi::IsVariableLength(base_type);
    const std::size_t fixed = mapi::FixedValueSize(base_type);
    // Without a known size the start of the next property can't be found, so the rest of the list
    // is given up. Properties already stored in the set stay there.
    if (!variable && fixed == 0) {
      broken("property 0x" + [&] {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04X%04X", p.Id, p.Type);
        return std::string(buf);
      }() + " of unknown type");
      return;
    }
    std::uint32_t values = 1;
    // A single fixed-size value follows its tag directly. Strings, binaries and the like have a
    // count even when there is just one, and multi-valued properties have one too.
    if (variable || p.MultiValued()) {
      if (!r.Has(4)) {
        broken("value count missing");
        return;
      }
      values = r.U32();
      // Each value takes at least four bytes: a forged count cannot outrun the data.
      if (values > r.Left() / 4 + 1) {
        broken("value count past the end");
        return;
      }
    }
    for (std::uint32_t v = 0; v < values; ++v) {
      std::size_t length = fixed;
      if (variable) {
        if (!r.Has(4)) {
          broken("value length missing");
          set.Items.push_back(std::move(p));
          return;
        }
        length = r.U32();
      }
      // A value cut short is kept as far as it goes, since Bytes returns what is left. The warning
      // comes first so that its offset points at the start of the value.
      if (!r.Has(length)) {
        broken("value runs past the end");
        p.Values.emplace_back(r.Bytes(length));
        set.Items.push_back(std::move(p));
        return;
      }
      p.Values.emplace_back(r.Bytes(length));
      // Values are padded to four bytes: one of 5 bytes is followed by 3 of padding. Skip clamps,
      // so padding missing after the last value is no error.
      r.Skip(Padding(length));
    }
    set.Items.push_back(std::move(p));
  }
}

// attDateSent and friends: seven 16-bit fields, year to second and the day of week.
std::int64_t TnefDate(std::string_view d) {
  // Twelve bytes cover the six fields used; the day of the week is not read. Zero means no usable
  // date, and ReadTnef then tries the submit time property.
  if (d.size() < 12) return 0;
  auto f = [&](int i) { return int(std::uint8_t(d[2 * i]) | std::uint8_t(d[2 * i + 1]) << 8); };
  int y = f(0), m = f(1), day = f(2);
  if (m < 1 || m > 12 || day < 1 || day > 31) return 0;
  // Days from the civil date (proleptic Gregorian).
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = unsigned((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + day - 1);
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = std::int64_t(era) * 146097 + doe - 719468;
  return days * 86400 + f(3) * 3600 + f(4) * 60 + f(5);
}

// Runs once the whole stream is read, as the properties may arrive before or after the title and
// data attributes. A title or data already set by those attributes wins over the matching
// property, while the long name, media type, content id and method come from properties alone.
void FinishAttachment(TTnefAttachment& a, int depth, std::vector<TTnefWarning>& warnings) {
  const mapi::TPropertySet& p = a.Props;
  if (auto v = p.Text(mapi::pidAttachLongFilename)) a.LongName = *v;
  if (a.ShortName.empty())
    if (auto v = p.Text(mapi::pidAttachFilename)) a.ShortName = *v;
  if (auto v = p.Text(mapi::pidAttachMimeTag)) {
    a.MimeType = *v;
    std::transform(a.MimeType.begin(), a.MimeType.end(), a.MimeType.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); });
  }
  if (auto v = p.Text(mapi::pidAttachContentId)) a.ContentId = *v;
  if (auto v = p.Integer(mapi::pidAttachMethod)) a.Method = std::uint32_t(*v);
  const mapi::TProperty* obj = p.Find(mapi::pidAttachDataBinary);
  // An object value starts with a 16-byte interface id. Only when that is the message id, and the
  // method agrees, is the remainder parsed as a nested TNEF stream.
  if (obj && obj->BaseType() == mapi::ptObject && !obj->Values[0].empty()) {
    std::string_view value = obj->Values[0];
    const bool message =
        value.size() >= 16 && std::equal(mapi::kIidMessage.begin(), mapi::kIidMessage.end(),
                                          reinterpret_cast<const std::uint8_t*>(value.data()));
    if (message && a.Method == mapi::amEmbeddedMessage) {
      // Bounds the recursion through ReadTnef: with a limit of 3, depths 0, 1 and 2 would be read.
      // A message beyond the limit still leaves its raw bytes in Data.
      if (depth + 1 >= kMaxEmbeddingDepth) {
        warnings.push_back({"tnef-nesting", "embedded messages nested too deep", 0});
      } else {
        auto inner = std::make_shared<TTnefMessage>(ReadTnef(value.substr(16), depth + 1));
        if (inner->Valid) {
          // Inner warnings move up to the outer message with a prefix; their offsets still count
          // from the start of the embedded stream.
          for (TTnefWarning w : inner->Warnings) {
            w.Text = "embedded message: " + w.Text;
            warnings.push_back(std::move(w));
          }
          a.Embedded = std::move(inner);
        }
      }
    }
    // An object value holds the data when attAttachData did not (OLE storages, messages).
    if (a.Data.empty()) a.Data.assign(value.size() >= 16 ? value.substr(16) : value);
  } else if (a.Data.empty()) {
    if (auto v = p.Binary(mapi::pidAttachDataBinary)) a.Data = *v;
  }
}

}  // namespace

// The signature 0x223E9F78 as it lies in the stream, lowest byte first.
bool LooksLikeTnef(std::string_view bytes) {
  return bytes.size() >= 4 && std::uint8_t(bytes[0]) == 0x78 && std::uint8_t(bytes[1]) == 0x9F &&
         std::uint8_t(bytes[2]) == 0x3E && std::uint8_t(bytes[3]) == 0x22;
}

// Valid is set once the signature and key are present, so a message damaged later still counts as
// valid and carries warnings. Depth is the number of messages around this one, zero for the
// outermost.
TTnefMessage ReadTnef(std::string_view bytes, int depth) {
  TTnefMessage m;
  TReader r(bytes);
  if (!LooksLikeTnef(bytes) || !r.Has(6)) {
    m.Warnings.push_back({"tnef-signature", "not a TNEF stream: the signature is missing", 0});
    return m;
  }
  r.Skip(4);
  m.Key = r.U16();
  m.Valid = true;
  TTnefAttachment* current = nullptr;
  while (r.Left() > 0) {
    const std::size_t at = r.Pos();
    // The header is nine bytes: level (1), tag (4) and length (4). The same nine are added to the
    // attribute's offset when its properties are read.
    if (!r.Has(9)) {
      m.Warnings.push_back({"tnef-truncated", "stream ends inside an attribute header", at});
      break;
    }
    const std::uint8_t level = r.U8();
    const std::uint32_t tag = r.U32();
    const std::uint32_t length = r.U32();
    if (level != lvlMessage && level != lvlAttachment) {
      m.Warnings.push_back({"tnef-garbage",
                            "attribute of unknown level " + std::to_string(level) +
                                "; the rest of the stream is not read",
                            at});
      break;
    }
    std::string_view data = r.Bytes(length);
    // Bytes may return less than asked, so a short attribute is still processed below with what it
    // has, and the loop ends after it.
    bool complete = data.size() == length && r.Has(2);
    if (data.size() < length) {
      m.Warnings.push_back({"tnef-truncated",
                            "attribute length " + std::to_string(length) +
                                " runs past the end of the stream",
                            at});
    } else if (!r.Has(2)) {
      m.Warnings.push_back({"tnef-truncated", "stream ends before an attribute checksum", at});
    }
    if (complete) {
      const std::uint16_t checksum = r.U16();
      // The checksum is the sum of the data bytes modulo 65536. A mismatch only warns; the data is
      // used all the same.
      std::uint32_t sum = 0;
      for (char c : data) sum += std::uint8_t(c);
      if (std::uint16_t(sum) != checksum)
        m.Warnings.push_back({"tnef-checksum", "attribute checksum does not match", at});
    }
    const std::uint16_t id = std::uint16_t(tag & 0xFFFF);
    if (level == lvlAttachment) {
      // Rendering data opens each new attachment, and later attachment attributes belong to it
      // until the next one. If a stream starts without it, the first attachment attribute opens
      // one instead.
      if (id == attAttachRenddata || !current) {
        m.Attachments.emplace_back();
        // Growing the vector may move its elements, so the pointer is taken afresh after each
        // insertion.
        current = &m.Attachments.back();
        current->Props.CodePage = m.OemCodePage;
      }
      switch (id) {
        case attAttachTitle: current->ShortName = mapi::Utf8FromCodePage(data, m.OemCodePage); break;
        case attAttachData: current->Data.assign(data); break;
        case attAttachment:
          ReadProperties(data, at + 9, current->Props, m.Warnings);
          break;
        default: break;
      }
    } else {
      switch (id) {
        case attMessageClass: m.MessageClass = CutAtNul(data); break;
        case attSubject: m.Subject = mapi::Utf8FromCodePage(data, m.OemCodePage); break;
        case attDateSent: m.Sent = TnefDate(data); break;
        case attBody: m.LegacyBody = CutAtNul(data); break;
        case attOemCodepage:
          // Affects only text decoded and attachments opened after this point; those earlier in
          // the stream used the previous code page.
          if (data.size() >= 4) {
            TReader d(data);
            m.OemCodePage = int(d.U32());
            m.Props.CodePage = m.OemCodePage;
          }
          break;
        case attMapiProps: ReadProperties(data, at + 9, m.Props, m.Warnings); break;
        default: break;
      }
    }
    if (!complete) break;
  }
  for (TTnefAttachment& a : m.Attachments) FinishAttachment(a, depth, m.Warnings);
  // Attributes of the stream take precedence, and properties fill only what they left empty.
  if (m.Subject.empty())
    if (auto v = m.Props.Text(mapi::pidSubject)) m.Subject = *v;
  if (m.MessageClass.empty())
    if (auto v = m.Props.Text(mapi::pidMessageClass)) m.MessageClass = *v;
  if (m.Sent == 0)
    if (auto v = m.Props.Time(mapi::pidClientSubmitTime)) m.Sent = *v;
  return m;
}

// Returns an empty string when the message has no compressed RTF. Warnings may be null, in which
// case they are dropped.
std::string RtfBody(const TTnefMessage& message, std::vector<std::string>* warnings) {
  auto compressed = message.Props.Binary(mapi::pidRtfCompressed);
  if (!compressed) return {};
  std::string rtf;
  std::vector<std::string> w;
  mapi::DecompressRtf(*compressed, rtf, w);
  if (warnings) warnings->insert(warnings->end(), w.begin(), w.end());
  return rtf;
}

namespace {

// Maps a Windows code page to a MIME charset name: 1251 gives windows-1251, 28592 gives
// iso-8859-2, and an unlisted one such as 437 gives cp437. Zero or a negative number counts as
// windows-1252.
std::string CharsetOfCodePage(int codePage) {
  if (codePage == 65001) return "utf-8";
  if (codePage <= 0 || codePage == 1252) return "windows-1252";
  if (codePage >= 1250 && codePage <= 1258) return "windows-" + std::to_string(codePage);
  if (codePage == 20127) return "us-ascii";
  if (codePage >= 28591 && codePage <= 28606) return "iso-8859-" + std::to_string(codePage - 28590);
  if (codePage == 932) return "shift_jis";
  if (codePage == 936) return "gbk";
  if (codePage == 949) return "ks_c_5601-1987";
  if (codePage == 950) return "big5";
  if (codePage == 20866) return "koi8-r";
  if (codePage == 50220) return "iso-2022-jp";
  return "cp" + std::to_string(codePage);
}

}  // namespace

// Tries HTML, plain text, RTF and the legacy body attribute in that order, and passes over a
// candidate that turns out empty. Unicode properties come out as UTF-8; other text keeps its bytes
// and is labelled with the code page's charset.
TTnefBody ChooseBody(const TTnefMessage& m) {
  TTnefBody body;
  const mapi::TPropertySet& p = m.Props;
  if (const mapi::TProperty* html = p.Find(mapi::pidBodyHtml)) {
    body.Kind = TTnefBody::TKind::Html;
    if (html->BaseType() == mapi::ptUnicode) {
      body.Bytes = p.TextOf(*html);
      body.Charset = "utf-8";
    } else {
      body.Bytes = CutAtNul(html->Values[0]);
      body.Charset = CharsetOfCodePage(p.EffectiveCodePage());
    }
    if (!body.Bytes.empty()) return body;
  }
  if (const mapi::TProperty* text = p.Find(mapi::pidBody)) {
    body.Kind = TTnefBody::TKind::Plain;
    if (text->BaseType() == mapi::ptUnicode) {
      body.Bytes = p.TextOf(*text);
      body.Charset = "utf-8";
    } else {
      body.Bytes = CutAtNul(text->Values[0]);
      body.Charset = CharsetOfCodePage(p.EffectiveCodePage());
    }
    if (!body.Bytes.empty()) return body;
  }
  std::string rtf = RtfBody(m, &body.Warnings);
  if (!rtf.empty()) {
    std::string inner;
    int codePage = 1252;
    // RTF that merely wraps an HTML body is unwrapped and returned as HTML; if that fails, it is
    // handled as ordinary RTF below.
    if (mapi::RtfOrigin(rtf) == mapi::TRtfOrigin::Html &&
        mapi::DeEncapsulateRtf(rtf, inner, codePage)) {
      body.Kind = TTnefBody::TKind::Html;
      body.Bytes = std::move(inner);
      body.Charset = CharsetOfCodePage(codePage);
      return body;
    }
    body.Kind = TTnefBody::TKind::Rtf;
    body.Text = mapi::RtfPlainText(rtf, codePage);
    body.TextCharset = CharsetOfCodePage(codePage);
    // Moved last, because the plain text above is extracted from the same string.
    body.Bytes = std::move(rtf);
    return body;
  }
  if (!m.LegacyBody.empty()) {
    body.Kind = TTnefBody::TKind::Plain;
    body.Bytes = m.LegacyBody;
    body.Charset = CharsetOfCodePage(m.OemCodePage);
    return body;
  }
  // An empty HTML or plain candidate has already set Kind, so it must be reset here.
  body.Kind = TTnefBody::TKind::None;
  body.Bytes.clear();
  return body;
}

}  // namespace korvel::tnef
