/*
 * Reads a .msg file into a TMapiObject by mapping storages and streams, found by their names, to
 * properties, recipients and attachments. ReadMsgFile opens the container, loads the
 * named-property map and then reads the root storage as an item. ReadItem uses ReadProps for the
 * item and for each recipient and attachment, and calls itself for attached messages. Add looks up
 * the map for each property, so ReadNames has to run before ReadItem. Problems are gathered as
 * warnings on the outermost item.
 */
#include "outlook/msgfile.h"

#include <algorithm>
#include <map>

#include "outlook/cfb.h"
#include "util/ascii.h"

namespace korvel::outlook {

namespace {

constexpr std::string_view kPropertiesStream = "__properties_version1.0";
constexpr std::string_view kSubstgPrefix = "__substg1.0_";
constexpr std::string_view kRecipPrefix = "__recip_version1.0_";
constexpr std::string_view kAttachPrefix = "__attach_version1.0_";
constexpr std::string_view kNameIdStorage = "__nameid_version1.0";
// Nested attached messages deeper than this are left out.
constexpr int kMaxMessageDepth = 64;

// Eight digits is the most that fits 32 bits, so longer text is refused rather than wrapped. On
// failure value may hold a partial result and must not be used.
bool ParseHex(std::string_view text, std::uint32_t& value) {
  if (text.empty() || text.size() > 8) return false;
  value = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    value = value * 16 + static_cast<std::uint32_t>(d);
  }
  return true;
}

// Holds the compound file by reference, so that file must be open and outlive the reader. The name
// map belongs to one file, so a reader cannot be shared between files.
class TMsgReader {
 public:
  explicit TMsgReader(TCompoundFile& cfb) : cfb_(cfb) {}

  // headerSize: bytes before the property entries of __properties_version1.0 (32 for the
  // file's message, 24 for an attached one, 8 for recipients and attachments).
  void ReadProps(std::uint32_t storage, std::size_t headerSize, mapi::TPropertySet& bag,
                 std::uint32_t* objectEntry, std::vector<std::string>& warnings) {
    // Variable-size values stand in streams of their own.
    for (std::uint32_t c : cfb_.Children(storage)) {
      const TCfbEntry& e = cfb_.Entries()[c];
      if (!StartsWithNoCase(e.Name, kSubstgPrefix)) continue;
      std::string_view tag = std::string_view(e.Name).substr(kSubstgPrefix.size());
      std::uint32_t value;
      if (tag.size() != 8 || !ParseHex(tag, value)) continue;  // multi-valued parts
      // The upper half of the tag is the property's id and the lower half its type:
      // "__substg1.0_0037001F" is id 0x0037 of type 0x001F.
      const std::uint16_t id = static_cast<std::uint16_t>(value >> 16);
      const std::uint16_t type = static_cast<std::uint16_t>(value);
      if (type & mapi::kMultiValued) continue;
      if (type == mapi::ptObject) {
        // An object's content is a storage, not bytes. Its entry number goes to the caller, if it
        // asked for one, and the property itself is added with an empty value.
        if (e.Kind == TCfbEntry::Storage && objectEntry) *objectEntry = c;
        Add(bag, id, type, {});
        continue;
      }
      if (e.Kind != TCfbEntry::Stream) continue;
      Add(bag, id, type, cfb_.Read(c));
    }
    std::uint32_t ps = cfb_.Find(storage, kPropertiesStream);
    if (ps == kNoEntry) {
      warnings.push_back("property stream missing; only variable-size properties read");
      return;
    }
    std::string stream = cfb_.Read(ps);
    if (stream.size() < headerSize) {
      warnings.push_back("property stream shorter than its header");
      return;
    }
    if ((stream.size() - headerSize) % 16)
      warnings.push_back("property stream ends inside an entry; the rest ignored");
    // Entries are 16 bytes: the tag in the first four, the value from byte 8. After a 32-byte
    // header the first tag is at 32 and its value at 40. A wrong headerSize would misread every
    // entry.
    for (std::size_t at = headerSize; at + 16 <= stream.size(); at += 16) {
      const std::uint32_t tag = Le32(stream, at);
      const std::uint16_t id = static_cast<std::uint16_t>(tag >> 16);
      const std::uint16_t type = static_cast<std::uint16_t>(tag);
      std::size_t size = mapi::FixedValueSize(type);
      if (size == 0 || (type & mapi::kMultiValued)) continue;  // its value is a stream of its own
      Add(bag, id, type, stream.substr(at + 8, size));
    }
  }

  // Fills item from one storage. depth is 0 for the file's own message and grows by one with each
  // attached message inside another.
  void ReadItem(std::uint32_t storage, std::size_t headerSize, TMapiObject& item, int depth) {
    ReadProps(storage, headerSize, item.Props, nullptr, item.Warnings);
    // Pairs of the number in the storage's name and its directory entry, so that sorting goes by
    // number first.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> recips, attachments;
    for (std::uint32_t c : cfb_.Children(storage)) {
      const TCfbEntry& e = cfb_.Entries()[c];
      if (e.Kind != TCfbEntry::Storage) continue;
      std::uint32_t n = 0;
      auto number = [&](std::string_view prefix) {
        std::string_view rest = std::string_view(e.Name).substr(prefix.size());
        // The number is hexadecimal and the '#' before it optional: "__recip_version1.0_#0000000A"
        // is recipient 10. A storage whose number cannot be read is skipped.
        if (!rest.empty() && rest[0] == '#') rest.remove_prefix(1);
        return ParseHex(rest, n);
      };
      if (StartsWithNoCase(e.Name, kRecipPrefix) && number(kRecipPrefix)) recips.emplace_back(n, c);
      else if (StartsWithNoCase(e.Name, kAttachPrefix) && number(kAttachPrefix))
        attachments.emplace_back(n, c);
    }
    // Children come in directory order, which need not follow the numbering, so the message's own
    // order is restored here.
    std::sort(recips.begin(), recips.end());
    std::sort(attachments.begin(), attachments.end());
    for (auto [n, c] : recips) {
      item.Recipients.emplace_back();
      ReadProps(c, 8, item.Recipients.back(), nullptr, item.Warnings);
    }
    for (auto [n, c] : attachments) {
      TMapiAttachment a;
      std::uint32_t object = kNoEntry;
      ReadProps(c, 8, a.Props, &object, item.Warnings);
      // Both signs are needed: a storage to read and the method that says it is a message. With
      // any other method, or none, the storage is taken as an OLE object.
      if (object != kNoEntry && a.Props.Integer(mapi::pidAttachMethod).value_or(0) == mapi::amEmbeddedMessage) {
        // Stops the recursion before it can exhaust the call stack. The attachment stays in the
        // list with its properties, only without Embedded.
        if (depth >= kMaxMessageDepth) {
          item.Warnings.push_back("attached messages nested too deep; the deepest left out");
        } else {
          a.Embedded = std::make_unique<TMapiObject>();
          ReadItem(object, 24, *a.Embedded, depth + 1);
          // Each level hands its warnings up to its parent, so they all end in the outermost item.
          for (auto& w : a.Embedded->Warnings) item.Warnings.push_back(std::move(w));
          a.Embedded->Warnings.clear();
        }
      } else if (object != kNoEntry) {
        // An OLE object: its own storage, handed on as the bytes of its main stream.
        a.Props.Items.erase(std::remove_if(a.Props.Items.begin(), a.Props.Items.end(),
                                           [](const mapi::TProperty& p) { return p.Id == mapi::pidAttachDataBinary; }),
                            a.Props.Items.end());
        // ReadProps left an empty value for the object. Entries with this id were erased just
        // above, so a lookup finds the real bytes and not the empty ones.
        Add(a.Props, mapi::pidAttachDataBinary, mapi::ptBinary, OleBytes(object));
      }
      item.Attachments.push_back(std::move(a));
    }
    // Comes last because the recipients and attachments have to be in place to receive the code
    // page.
    item.SpreadCodePage();
  }

  // The file's named properties: ids from 0x8000 to their property sets and numbers.
  void ReadNames() {
    // Without this storage the map stays empty, and properties from 0x8000 up are kept but not
    // named.
    std::uint32_t storage = cfb_.Find(cfb_.Root(), kNameIdStorage);
    if (storage == kNoEntry) return;
    auto stream = [&](std::string_view name) {
      std::uint32_t e = cfb_.Find(storage, name);
      return e == kNoEntry ? std::string() : cfb_.Read(e);
    };
    // Three tables work together: 16-byte property set ids, 8-byte entries that tie an id to a set
    // and a name or number, and the name texts. A missing one reads as empty.
    const std::string guids = stream("__substg1.0_00020102");
    const std::string entries = stream("__substg1.0_00030102");
    const std::string strings = stream("__substg1.0_00040102");
    static constexpr mapi::TGuid kPsMapi{0x28, 0x03, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    static constexpr mapi::TGuid kPsPublicStrings{0x29, 0x03, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    for (std::size_t at = 0; at + 8 <= entries.size(); at += 8) {
      const std::uint32_t key = Le32(entries, at);
      const std::uint32_t info = Le32(entries, at + 4);
      // The lowest bit of info tells names from numbers, the next 15 give the set and the upper
      // half the id. An info of 0x00050006 is a numbered property of set 3 with id 0x8005.
      const std::uint32_t guidIndex = (info & 0xFFFF) >> 1;
      const bool byName = info & 1;
      const std::uint16_t id = static_cast<std::uint16_t>(0x8000 + (info >> 16));
      mapi::TPropName k;
      // Sets 1 and 2 are fixed and not stored in the file, so stored ones count from 3: index 3 is
      // at byte 0, index 4 at byte 16. Any other index leaves Set as it was created.
      if (guidIndex == 1) {
        k.Set = kPsMapi;
      } else if (guidIndex == 2) {
        k.Set = kPsPublicStrings;
      } else if (guidIndex >= 3 && (guidIndex - 3) * 16 + 16 <= guids.size()) {
        for (int b = 0; b < 16; ++b) k.Set[b] = static_cast<std::uint8_t>(guids[(guidIndex - 3) * 16 + b]);
      }
      k.IsString = byName;
      if (byName) {
        // For a named property the key is an offset into the texts, where a 4-byte length in bytes
        // comes before the UTF-16 text. The length is compared by subtraction so that a huge one
        // cannot wrap past the check. If it does not fit, Name stays empty.
        if (std::size_t{key} + 4 <= strings.size()) {
          std::uint32_t len = Le32(strings, key);
          if (len <= strings.size() - key - 4) k.Name = mapi::Utf8FromUtf16Le(std::string_view(strings).substr(key + 4, len));
        }
      } else {
        k.Number = key;
      }
      // When an id occurs twice, emplace keeps the first.
      names_.emplace(id, std::move(k));
    }
  }

 private:
  std::string OleBytes(std::uint32_t storage) {
    // The usual main streams of embedded OLE objects, else the largest stream.
    for (std::string_view name : {"CONTENTS", "Package", "\x01Ole10Native"}) {
      // The names are tried in order, and the first that exists as a stream wins, even over a
      // larger stream.
      std::uint32_t e = cfb_.Find(storage, name);
      if (e != kNoEntry && cfb_.Entries()[e].Kind == TCfbEntry::Stream) return cfb_.Read(e);
    }
    std::uint32_t best = kNoEntry;
    for (std::uint32_t c : cfb_.Children(storage)) {
      const TCfbEntry& e = cfb_.Entries()[c];
      // The test for kNoEntry must come first, since it is no valid index into Entries(). Among
      // streams of equal size the first is kept.
      if (e.Kind == TCfbEntry::Stream && (best == kNoEntry || e.Size > cfb_.Entries()[best].Size)) best = c;
    }
    return best == kNoEntry ? std::string() : cfb_.Read(best);
  }

  // Ids from 0x8000 up mean something different in each file, so the name is stored with the
  // property. This relies on AddProperty appending, since Items.back() is taken to be the one just
  // added.
  void Add(mapi::TPropertySet& set, std::uint16_t id, std::uint16_t type, std::string value) {
    AddProperty(set, id, type, std::move(value));
    if (id < 0x8000) return;
    auto it = names_.find(id);
    if (it == names_.end()) return;
    set.Items.back().Named = true;
    set.Items.back().Name = it->second;
  }

  TCompoundFile& cfb_;
  std::map<std::uint16_t, mapi::TPropName> names_;
};

}  // namespace

bool IsMsgFile(std::string_view bytes) {
  // Checked before Open so that other kinds of file are turned away without building any tables.
  if (!TCompoundFile::HasSignature(bytes)) return false;
  TCompoundFile cfb;
  if (!cfb.Open(bytes)) return false;
  return cfb.Find(cfb.Root(), kPropertiesStream) != kNoEntry;
}

bool ReadMsgFile(std::string_view bytes, TMapiObject& item) {
  TCompoundFile cfb;
  if (!cfb.Open(bytes)) return false;
  TMsgReader reader(cfb);
  reader.ReadNames();
  // A container without a directory has no root: nothing is read, yet the result is true and the
  // warnings tell why.
  if (cfb.Root() != kNoEntry) reader.ReadItem(cfb.Root(), 32, item, 0);
  // Copied at the end because reading streams adds warnings of its own; earlier, those would be
  // missed.
  for (const auto& w : cfb.Warnings()) item.Warnings.push_back(w);
  return true;
}

}  // namespace korvel::outlook
