// The MAPI property decoding of .msg files on arbitrary property data: the input is
// split into a property stream and the values it names, built into a small .msg, and
// read, mapped and composed. No fault, no hang, and the composed message parses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "mime/mimemess.h"
#include "outlook/msgfile.h"
#include "outlook/outlookmail.h"

using namespace korvel;

namespace {

void Le(std::string& s, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// One-sector-per-stream compound file: a root with the streams given, each in the mini
// stream (all are under 4096 bytes), entries chained through their right links.
std::string Cfb(const std::vector<std::pair<std::string, std::string>>& streams) {
  std::string mini;
  std::vector<std::uint32_t> miniFat;
  std::vector<std::pair<std::uint32_t, std::size_t>> where;
  for (const auto& [name, data] : streams) {
    std::uint32_t first = static_cast<std::uint32_t>(mini.size() / 64);
    std::size_t n = (data.size() + 63) / 64;
    for (std::size_t k = 0; k < n; ++k) miniFat.push_back(k + 1 < n ? first + k + 1 : 0xFFFFFFFE);
    where.emplace_back(data.empty() ? 0xFFFFFFFE : first, data.size());
    mini += data;
    mini.resize((mini.size() + 63) / 64 * 64, '\0');
  }
  std::string dir;
  auto entry = [&](const std::string& name, int kind, std::uint32_t right, std::uint32_t child,
                   std::uint32_t start, std::size_t size) {
    std::string e(128, '\0');
    for (std::size_t i = 0; i < name.size() && i < 31; ++i) e[2 * i] = name[i];
    e[64] = static_cast<char>(2 * std::min<std::size_t>(name.size(), 31) + 2);
    e[66] = static_cast<char>(kind);
    std::string tail;
    Le(tail, 0xFFFFFFFF, 4);
    Le(tail, right, 4);
    Le(tail, child, 4);
    e.replace(68, 12, tail);
    std::string pos;
    Le(pos, start, 4);
    Le(pos, size, 4);
    e.replace(116, 8, pos);
    dir += e;
  };
  // Sectors: 0 directory (as many as needed), then the mini FAT, then the mini stream.
  const std::size_t dirSectors = ((streams.size() + 1) * 128 + 511) / 512;
  const std::size_t miniFatSectors = (miniFat.size() * 4 + 511) / 512;
  const std::size_t miniSectors = (mini.size() + 511) / 512;
  const std::uint32_t miniFatStart = static_cast<std::uint32_t>(dirSectors);
  const std::uint32_t miniStart = static_cast<std::uint32_t>(dirSectors + miniFatSectors);
  entry("Root Entry", 5, 0xFFFFFFFF, streams.empty() ? 0xFFFFFFFF : 1, mini.empty() ? 0xFFFFFFFE : miniStart,
        mini.size());
  for (std::size_t i = 0; i < streams.size(); ++i)
    entry(streams[i].first, 2, i + 1 < streams.size() ? static_cast<std::uint32_t>(i + 2) : 0xFFFFFFFF,
          0xFFFFFFFF, where[i].first, where[i].second);
  dir.resize(dirSectors * 512, '\0');
  std::vector<std::uint32_t> fat;
  auto chain = [&](std::size_t first, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) fat.push_back(k + 1 < n ? static_cast<std::uint32_t>(first + k + 1) : 0xFFFFFFFE);
  };
  chain(0, dirSectors);
  chain(miniFatStart, miniFatSectors);
  chain(miniStart, miniSectors);
  const std::uint32_t fatSector = static_cast<std::uint32_t>(fat.size());
  fat.push_back(0xFFFFFFFD);
  fat.resize(128, 0xFFFFFFFF);
  std::string header("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  header.resize(512, '\0');
  auto set = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  set(0x18, 0x0003003E);
  set(0x1C, 0x0009FFFE);
  set(0x20, 6);
  set(0x2C, 1);
  set(0x30, 0);
  set(0x38, 4096);
  set(0x3C, miniFat.empty() ? 0xFFFFFFFE : miniFatStart);
  set(0x40, static_cast<std::uint32_t>(miniFatSectors));
  set(0x44, 0xFFFFFFFE);
  for (int k = 0; k < 109; ++k) set(0x4C + 4 * k, k == 0 ? fatSector : 0xFFFFFFFF);
  std::string out = header + dir;
  std::string mf;
  for (auto v : miniFat) Le(mf, v, 4);
  mf.resize(miniFatSectors * 512, '\0');
  out += mf;
  mini.resize(miniSectors * 512, '\0');
  out += mini;
  std::string f;
  for (auto v : fat) Le(f, v, 4);
  return out + f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 3500 * 4) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Pieces separated by "|||": the property stream (after a 32-byte header), then values
  // named __substg1.0_ with the tags of the well-known string, binary and RTF properties.
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (pieces.size() < 8) {
    std::size_t end = input.find("|||", start);
    pieces.emplace_back(input.substr(start, std::min(end, input.size()) - start).substr(0, 3500));
    if (end == std::string_view::npos) break;
    start = end + 3;
  }
  static const char* kTags[] = {"0037001F", "0C1A001E", "10090102", "10130102",
                                "1000001F", "007D001F", "5D01001F"};
  std::vector<std::pair<std::string, std::string>> streams;
  streams.emplace_back("__properties_version1.0", std::string(32, '\0') + pieces[0]);
  for (std::size_t i = 1; i < pieces.size(); ++i)
    streams.emplace_back(std::string("__substg1.0_") + kTags[i - 1], pieces[i]);
  const std::string file = Cfb(streams);
  outlook::TMapiObject item;
  FUZZ_CHECK(outlook::ReadMsgFile(file, item));
  const std::string mime = outlook::ComposeMime(outlook::MapItem(item));
  TMimeMess mess;
  mess.SourceLines.LoadFromText(mime);
  mess.ParseMessage();
  return 0;
}
