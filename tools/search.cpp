/*
 * Runs one query over each store given in the options and prints a tab-separated line per hit,
 * newest first. Each store gets its own TSearchIndex, opened from the cache or built on the spot.
 * Hits from all of them gather in one vector, since the order runs across stores and nothing can
 * be printed before the last is searched. A store that fails sets the status to 1 and the rest go
 * on, while a query error ends the run with 2.
 */
#include "search.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "search/searchindex.h"
#include "textout.h"

using namespace korvel;

namespace {

// Local time with its offset, as --list prints dates.
std::string IsoDate(std::int64_t unixTime) {
  if (unixTime == 0) return "";
  const std::time_t t = static_cast<std::time_t>(unixTime);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return "";
  char text[96];
  // Minutes east of UTC, with the sign split off so that it prints once: -12600 seconds give off =
  // -210, a = 210 and "-03:30".
  const long off = tm.tm_gmtoff / 60;
  const long a = off < 0 ? -off : off;
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                off < 0 ? '-' : '+', a / 60, a % 60);
  return text;
}

// The index of a store, from the cache or built now with a progress line on a terminal.
bool OpenIndex(const std::string& path, TSearchIndex& index) {
  const std::string cache = DefaultCacheFolder();
  if (index.OpenCached(path, cache)) return true;
  const bool tty = ::isatty(STDERR_FILENO) == 1;
  TBuildHooks hooks;
  std::uint32_t count = 0;
  std::time_t last = 0;
  hooks.Message = [&](std::uint32_t, const TMessageSummary&) { ++count; };
  if (tty)
    hooks.Progress = [&](std::uint64_t done, std::uint64_t total) {
      const std::time_t now = std::time(nullptr);
      // At most one update a second, except at the end, which is shown whatever the time.
      if (now == last && done < total) return;
      last = now;
      std::fprintf(stderr, "\rmaildump: indexing %s: %u messages, %d%%", path.c_str(), count,
                   total ? static_cast<int>(done * 100 / total) : 100);
      std::fflush(stderr);
    };
  hooks.Warning = [&](const std::string& w) {
    std::fprintf(stderr, "%smaildump: %s\n", tty ? "\r\033[K" : "", w.c_str());
  };
  const bool built = index.Build(path, cache, hooks);
  if (tty) std::fprintf(stderr, "\r\033[K");
  return built;
}

}  // namespace

int RunSearch(const Options& opt) {
  const TSearchQuery query = ParseSearchQuery(opt.search);
  if (!query.Error.empty()) {
    std::fprintf(stderr, "maildump: --search: %s\n", query.Error.c_str());
    return 2;
  }
  maildump::TerminalText how;
  int status = 0;
  struct THit {
    std::int64_t Date;
    std::string Line;
  };
  std::vector<THit> hits;
  for (const std::string& path : opt.files) {
    TSearchIndex index;
    std::string error;
    try {
      if (!OpenIndex(path, index)) {
        status = 1;
        continue;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "maildump: %s: %s\n", path.c_str(), e.what());
      status = 1;
      continue;
    }
    const std::vector<std::uint32_t> found = index.Search(query, error);
    if (!error.empty()) {
      std::fprintf(stderr, "maildump: --search: %s\n", error.c_str());
      return 2;
    }
    // A message's number counts within its own file, as --list counts.
    const auto& messages = index.Messages();
    std::vector<std::uint32_t> firstOfFile(index.Files().size(), 0);
    // Walking down from the last message leaves each file's lowest index in place. With messages
    // in files 0, 0, 1 the result is {0, 2}, so message 2 prints as number 0 of its file.
    for (std::uint32_t i = messages.size(); i-- > 0;) firstOfFile[messages[i].File] = i;
    for (std::uint32_t i : found) {
      const TMessageSummary& m = messages[i];
      std::string line;
      maildump::AppendField(line, index.Files()[m.File].Path, how);
      line += '\t';
      line += std::to_string(i - firstOfFile[m.File]);
      line += '\t';
      line += std::to_string(m.Offset);
      line += '\t';
      line += IsoDate(m.Date);
      line += '\t';
      maildump::AppendField(line, m.From, how);
      line += '\t';
      maildump::AppendField(line, m.Subject, how);
      if (opt.threads) {
        line += '\t';
        line += std::to_string(index.Threads().Thread[i]);
      }
      line += '\n';
      hits.push_back({m.Date, std::move(line)});
    }
  }
  // Newest first across every store given; undated messages last.
  std::stable_sort(hits.begin(), hits.end(), [](const THit& a, const THit& b) {
    // When just one of the two is undated, the dated one comes first. Without this, dates before
    // 1970, which are negative, would sort after the undated 0.
    if ((a.Date == 0) != (b.Date == 0)) return b.Date == 0;
    return a.Date > b.Date;
  });
  for (const THit& h : hits) std::fputs(h.Line.c_str(), stdout);
  // Output is buffered, so a write error such as a full disk may show only here.
  if (std::fflush(stdout) != 0) status = 1;
  return status;
}
