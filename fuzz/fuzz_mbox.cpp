// The mbox scanner on arbitrary bytes: no fault, and the messages it finds lie in order
// inside the text, each From_ line where it says, tiling the text from the first on; a
// shard of the text finds exactly the messages of the whole that start in it.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "mailbox/mboxscan.h"

using namespace korvel;

namespace {

std::vector<TMessageEntry> Scan(std::string_view text, std::uint64_t from, std::uint64_t to) {
  static const std::string kName = "fuzz";
  std::vector<TMessageEntry> found;
  std::vector<TMailboxWarning> warnings;
  mbox::TScanJob job;
  job.Bytes = text;
  job.File = &kName;
  job.From = from;
  job.To = to;
  job.Warnings = &warnings;
  job.Each = [&](const TMessageEntry& e) {
    found.push_back(e);
    return true;
  };
  mbox::ScanMbox(job);
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<TMessageEntry> all = Scan(text, 0, UINT64_MAX);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const TMessageEntry& e = all[i];
    FUZZ_CHECK(e.Index == i);
    FUZZ_CHECK(e.Offset + e.Length <= size);
    FUZZ_CHECK(text.substr(e.Offset, 5) == "From ");
    FUZZ_CHECK(e.Size <= e.Length);
    if (i + 1 < all.size()) FUZZ_CHECK(e.Offset + e.Length == all[i + 1].Offset);
    else FUZZ_CHECK(e.Offset + e.Length == size);
  }
  const std::uint64_t cut = size / 2;
  std::vector<TMessageEntry> halves = Scan(text, 0, cut);
  for (const auto& e : Scan(text, cut, UINT64_MAX)) halves.push_back(e);
  FUZZ_CHECK(halves.size() == all.size());
  for (std::size_t i = 0; i < all.size(); ++i) FUZZ_CHECK(halves[i].Offset == all[i].Offset);
  return 0;
}
