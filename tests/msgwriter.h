// Writes small compound files and .msg files at test time, so that tests can build the
// exact structure (and the exact fault) they are about.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvel::testing {

// Appends the low n bytes of v, lowest first, and drops the higher ones: 0x1234 with n = 2 gives
// 34 12. n must not exceed 8, since the shift has to stay below 64.
inline void PutLe(std::string& s, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Overwrites in place and does not grow the string, so s must already hold at + n bytes.
inline void SetLe(std::string& s, std::size_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Widens by adding a zero byte after each character, which is right for ASCII only. No terminator
// is added; callers that need one account for it themselves.
inline std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// A storage tree: a node is a storage when it has children or is marked so.
struct TCfbNode {
  std::string Name;  // ASCII, or \x01-prefixed names as the format has them
  // Needed for a storage without children, which would otherwise be written as an empty stream.
  bool Storage = false;
  std::string Data;
  std::vector<TCfbNode> Children;

  // The returned reference points into Children, so adding another sibling may invalidate it.
  TCfbNode& Stream(std::string name, std::string data) {
    Children.push_back({std::move(name), false, std::move(data), {}});
    return Children.back();
  }
  TCfbNode& Sub(std::string name) {
    Children.push_back({std::move(name), true, {}, {}});
    return Children.back();
  }
};

// Version 3 (512-byte sectors), streams under 4096 bytes in the mini stream, every
// storage's children chained through their right links. Sector layout: directory, mini
// allocation table, mini stream, big streams, then the allocation table itself.
inline std::string WriteCfb(const TCfbNode& root) {
  // One directory entry in the making. 0xFFFFFFFF means no link, 0xFFFFFFFE means no sector chain.
  // Node borrows from the caller's tree.
  struct TFlat {
    const TCfbNode* Node;
    std::uint32_t Child = 0xFFFFFFFF, Right = 0xFFFFFFFF;
    std::uint32_t Start = 0xFFFFFFFE;
    std::uint64_t Size = 0;
  };
  std::vector<TFlat> flat{{&root}};
  // Breadth-first numbering, children of one storage linked as a chain.
  for (std::size_t i = 0; i < flat.size(); ++i) {
    // Points into the tree, not into flat, so it survives the push_back below. With children A and
    // B under the root and C under A, the numbers are A = 1, B = 2, C = 3; the root's Child is 1,
    // A's Right is 2 and A's Child is 3.
    const TCfbNode* n = flat[i].Node;
    std::uint32_t prev = 0xFFFFFFFF;
    for (const auto& c : n->Children) {
      std::uint32_t idx = static_cast<std::uint32_t>(flat.size());
      flat.push_back({&c});
      if (prev == 0xFFFFFFFF) flat[i].Child = idx;
      else flat[prev].Right = idx;
      prev = idx;
    }
  }
  std::string mini;
  std::vector<std::uint32_t> miniFat;
  std::vector<std::pair<std::size_t, std::string>> big;  // flat index, data
  // Starts at 1 because the root's Start and Size describe the mini stream and are set once that
  // is placed.
  for (std::size_t i = 1; i < flat.size(); ++i) {
    const TCfbNode* n = flat[i].Node;
    if (n->Storage || !n->Children.empty()) continue;
    flat[i].Size = n->Data.size();
    if (n->Data.empty()) continue;
    if (n->Data.size() < 4096) {
      // mini is kept padded to 64 bytes, so this is also the next index in miniFat. A 100-byte
      // stream takes two entries: one pointing to the next, one ending the chain.
      std::uint32_t first = static_cast<std::uint32_t>(mini.size() / 64);
      std::size_t count = (n->Data.size() + 63) / 64;
      for (std::size_t k = 0; k < count; ++k)
        miniFat.push_back(k + 1 < count ? first + static_cast<std::uint32_t>(k) + 1 : 0xFFFFFFFE);
      flat[i].Start = first;
      mini += n->Data;
      mini.resize(mini.size() + (64 - mini.size() % 64) % 64, '\0');
    } else {
      big.emplace_back(i, n->Data);
    }
  }
  std::vector<std::uint32_t> fat;
  std::string body;
  // Appends data to body and its chain to fat. Both grow by whole sectors, so fat.size() is the
  // number of the next sector in body. Empty data takes no sector.
  auto place = [&](const std::string& data) -> std::uint32_t {
    if (data.empty()) return 0xFFFFFFFE;
    std::uint32_t first = static_cast<std::uint32_t>(fat.size());
    std::size_t count = (data.size() + 511) / 512;
    for (std::size_t k = 0; k < count; ++k)
      fat.push_back(k + 1 < count ? first + static_cast<std::uint32_t>(k) + 1 : 0xFFFFFFFE);
    body += data;
    body.resize(body.size() + (512 - body.size() % 512) % 512, '\0');
    return first;
  };
  // The directory is written last into its place, so reserve it first.
  const std::size_t dirSectors = (flat.size() * 128 + 511) / 512;
  // Being the first call, this yields sector 0, which the later replace at offset 0 of body relies
  // on.
  std::uint32_t dirStart = place(std::string(dirSectors * 512, '\0'));
  std::string miniFatBytes;
  for (auto v : miniFat) PutLe(miniFatBytes, v, 4);
  std::uint32_t miniFatStart = place(miniFatBytes);
  std::uint32_t miniStart = place(mini);
  flat[0].Start = mini.empty() ? 0xFFFFFFFE : miniStart;
  flat[0].Size = mini.size();
  for (auto& [i, data] : big) flat[i].Start = place(data);
  // The allocation table's own sectors, at the end.
  std::size_t n = fat.size(), fatSectors = 1;
  while ((n + fatSectors) > fatSectors * 128) ++fatSectors;
  // The table must also cover its own sectors, at 128 entries each. With n = 127 one is enough;
  // with n = 128 one would need 129 entries, so the loop goes to two.
  std::uint32_t fatStart = static_cast<std::uint32_t>(n);
  for (std::size_t k = 0; k < fatSectors; ++k) fat.push_back(0xFFFFFFFD);
  fat.resize(fatSectors * 128, 0xFFFFFFFF);
  std::string dir;
  for (const auto& f : flat) {
    std::string e(128, '\0');
    std::string name = f.Node == &root ? Utf16("Root Entry") : Utf16(f.Node->Name);
    // 31 characters plus the two-byte terminator fill the 64-byte name field. The length stored
    // next counts the terminator: "abc" gives 8.
    if (name.size() > 62) name.resize(62);
    e.replace(0, name.size(), name);
    SetLe(e, 64, name.size() + 2, 2);
    e[66] = static_cast<char>(f.Node == &root ? 5 : (f.Node->Storage || !f.Node->Children.empty()) ? 1 : 2);
    e[67] = 1;  // black
    SetLe(e, 68, 0xFFFFFFFF, 4);
    SetLe(e, 72, f.Right, 4);
    SetLe(e, 76, f.Child, 4);
    SetLe(e, 116, f.Start, 4);
    SetLe(e, 120, f.Size, 4);
    dir += e;
  }
  // Five entries make 640 bytes in a reserved 1024; the rest stays zero.
  body.replace(0, dir.size(), dir);
  std::string header(512, '\0');
  header.replace(0, 8, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
  SetLe(header, 0x18, 0x3E, 2);
  SetLe(header, 0x1A, 3, 2);
  SetLe(header, 0x1C, 0xFFFE, 2);
  // Sector sizes are stored as powers of two: 9 for 512 bytes, and 6 below for the 64 of a mini
  // sector.
  SetLe(header, 0x1E, 9, 2);
  SetLe(header, 0x20, 6, 2);
  SetLe(header, 0x2C, fatSectors, 4);
  SetLe(header, 0x30, dirStart, 4);
  // Must agree with the size test that sends streams to mini or big.
  SetLe(header, 0x38, 4096, 4);
  SetLe(header, 0x3C, miniFat.empty() ? 0xFFFFFFFE : miniFatStart, 4);
  SetLe(header, 0x40, (miniFatBytes.size() + 511) / 512, 4);
  // No further table sector list is written, so the 109 header slots below are the limit for
  // fatSectors.
  SetLe(header, 0x44, 0xFFFFFFFE, 4);
  for (std::size_t k = 0; k < 109; ++k)
    SetLe(header, 0x4C + 4 * k, k < fatSectors ? fatStart + k : 0xFFFFFFFF, 4);
  std::string fatBytes;
  for (auto v : fat) PutLe(fatBytes, v, 4);
  return header + body + fatBytes;
}

// The properties of one .msg object, written as the format stores them.
struct TMsgProps {
  struct TProp {
    std::uint16_t Id, Type;
    // For other types, the full content of the value's own stream.
    std::string Data;  // fixed-size values: their little-endian bytes
  };
  std::vector<TProp> Props;

  TMsgProps& Unicode(std::uint16_t id, const std::string& ascii) {
    Props.push_back({id, 0x001F, Utf16(ascii) + std::string(2, '\0')});
    return *this;
  }
  TMsgProps& Raw(std::uint16_t id, std::uint16_t type, std::string data) {
    Props.push_back({id, type, std::move(data)});
    return *this;
  }
  TMsgProps& Int(std::uint16_t id, std::uint32_t v) {
    std::string d;
    PutLe(d, v, 4);
    Props.push_back({id, 0x0003, d});
    return *this;
  }
  // Turns seconds since 1970 into 100-nanosecond ticks since 1601, so 0 becomes
  // 116444736000000000. Times before 1601 would wrap.
  TMsgProps& Time(std::uint16_t id, std::int64_t unix) {
    std::string d;
    PutLe(d, static_cast<std::uint64_t>(unix + 11644473600LL) * 10000000ULL, 8);
    Props.push_back({id, 0x0040, d});
    return *this;
  }

  // Fills a storage: the property stream (with a header of headerSize bytes) and one
  // stream per variable-size value.
  void WriteTo(TCfbNode& storage, std::size_t headerSize) const {
    std::string ps(headerSize, '\0');
    static const char* hex = "0123456789ABCDEF";
    for (const auto& p : Props) {
      // Id 0x0037 with type 0x001F gives 0x0037001F, and so the stream name __substg1.0_0037001F.
      std::uint32_t tag = (static_cast<std::uint32_t>(p.Id) << 16) | p.Type;
      PutLe(ps, tag, 4);
      PutLe(ps, 6, 4);
      bool fixed = p.Type == 0x0002 || p.Type == 0x0003 || p.Type == 0x000B || p.Type == 0x0040 ||
                   p.Type == 0x0014 || p.Type == 0x0005;
      if (fixed) {
        std::string v = p.Data;
        // Keeps each entry at 16 bytes: shorter values are padded, longer ones cut.
        v.resize(8, '\0');
        ps += v;
      } else {
        PutLe(ps, p.Data.size(), 4);
        PutLe(ps, 0, 4);
        // An object value gets an entry but no stream; TMsgSpec::WriteTo adds a storage under such
        // a name for an embedded message.
        if (p.Type == 0x000D) continue;
        std::string name = "__substg1.0_";
        for (int k = 7; k >= 0; --k) name += hex[(tag >> (4 * k)) & 0xF];
        storage.Stream(name, p.Data);
      }
    }
    storage.Stream("__properties_version1.0", ps);
  }
};

struct TMsgSpec {
  TMsgProps Props;
  std::vector<TMsgProps> Recipients;
  struct TAttach {
    TMsgProps Props;
    std::shared_ptr<TMsgSpec> Embedded;
  };
  std::vector<TAttach> Attachments;

  void WriteTo(TCfbNode& storage, std::size_t headerSize) const {
    Props.WriteTo(storage, headerSize);
    char name[64];
    for (std::size_t i = 0; i < Recipients.size(); ++i) {
      std::snprintf(name, sizeof name, "__recip_version1.0_#%08zX", i);
      Recipients[i].WriteTo(storage.Sub(name), 8);
    }
    for (std::size_t i = 0; i < Attachments.size(); ++i) {
      std::snprintf(name, sizeof name, "__attach_version1.0_#%08zX", i);
      TCfbNode& a = storage.Sub(name);
      Attachments[i].Props.WriteTo(a, 8);
      // The name carries tag 0x3701000D. The matching property entry is not added here, so it has
      // to be in the attachment's Props.
      if (Attachments[i].Embedded) Attachments[i].Embedded->WriteTo(a.Sub("__substg1.0_3701000D"), 24);
    }
  }
};

inline std::string WriteMsg(const TMsgSpec& spec) {
  // WriteCfb recognises the root by address and writes its name itself, so the one given here has
  // no effect.
  TCfbNode root{"Root Entry", true, {}, {}};
  spec.WriteTo(root, 32);
  return WriteCfb(root);
}

}  // namespace korvel::testing
