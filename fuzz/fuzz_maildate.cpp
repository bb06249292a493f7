// Date header values: never a fault or an exception, and the result is either "no date"
// or a date-time within the years 1 to 9999, give or take the zone shift.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "util/korvelutil.h"

using namespace korvel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Zone offsets reach a few days at most, each "DST" token adding an hour more.
  const double margin = 10 + double(size) / 96;
  static const double first = EncodeDate(1, 1, 1);
  static const double last = EncodeDate(9999, 12, 31) + 1;

  const TDateTime date = DecodeMailDate(text);
  FUZZ_CHECK(std::isfinite(date));
  FUZZ_CHECK(date == 0 || (date >= first - margin && date <= last + margin));

  int offset = 0;
  if (ParseZoneToken(text, offset)) FUZZ_CHECK(std::abs(offset) <= 100 * 60 + 99);
  const int month = MonthFromName(text);
  FUZZ_CHECK(month >= 0 && month <= 12);
  const double time = ParseTimeToken(text);
  FUZZ_CHECK(time == -1 || (time >= 0 && time < 1));
  return 0;
}
