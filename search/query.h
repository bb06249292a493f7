// The search language: words (all must match), "a phrase", from:, to:, subject:,
// attachment: (a file name), before:/after: dates (YYYY, YYYY-MM or YYYY-MM-DD, local
// time; after: takes the day named, before: stops short of it). A field takes a word or a
// quoted phrase; a word ending in * matches words that start with it. Matching ignores
// case and accents.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace korvel {

struct TSearchQuery {
  std::string Match;  // the full-text expression; empty when only dates were given
  std::int64_t After = std::numeric_limits<std::int64_t>::min();   // date >= After
  std::int64_t Before = std::numeric_limits<std::int64_t>::max();  // date < Before
  std::string Error;  // why the query means nothing; empty when it is usable
  bool Empty() const { return Match.empty() && !HasDates(); }
  bool HasDates() const {
    return After != std::numeric_limits<std::int64_t>::min() ||
           Before != std::numeric_limits<std::int64_t>::max();
  }
};

TSearchQuery ParseSearchQuery(std::string_view text);

}  // namespace korvel
