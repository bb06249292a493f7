// search_bench STORE [CACHE]: how the mailbox list and search fare on a store (an mbox,
// a Maildir or a folder), for the table beside notmuch, mu and mairix
// (../shared/tools/search_peers makes the store and times those). Builds the index from
// nothing into CACHE (default: a temporary folder), then times reopening, the queries
// the peers are timed on, conversations and the list's filter at 100,000 messages.
// Not a test: run it by hand, a few times, on an otherwise idle machine.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mailboxmodel.h"
#include "search/searchindex.h"
#include "util/korvelutil.h"

using namespace korvel;

namespace {

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

template <class F>
double MedianMs(F f, int runs = 5) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    t.push_back(Ms(std::chrono::steady_clock::now() - start));
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

long PeakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  InitMonthNames();
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: search_bench STORE [CACHE]\n");
    return 2;
  }
  const std::string store = argv[1];
  QTemporaryDir temp;
  const std::string cache = argc > 2 ? argv[2] : temp.path().toStdString();
  std::filesystem::remove_all(cache + "/search");

  // Build from nothing; the first row is what the list shows first.
  TSearchIndex index;
  double firstRow = -1;
  const auto start = std::chrono::steady_clock::now();
  TBuildHooks hooks;
  hooks.Message = [&](std::uint32_t, const TMessageSummary&) {
    if (firstRow < 0) firstRow = Ms(std::chrono::steady_clock::now() - start);
  };
  if (!index.Build(store, cache, hooks)) return 1;
  const double build = Ms(std::chrono::steady_clock::now() - start);
  std::uint64_t mailBytes = 0;
  for (const TStoreFile& f : index.Files()) mailBytes += f.Size;
  const auto indexBytes = std::filesystem::file_size(index.IndexFile());
  std::printf("store            %s: %zu messages, %.1f MB in %zu files\n", store.c_str(),
              index.Messages().size(), mailBytes / 1e6, index.Files().size());
  std::printf("index build      %.2f s (first row after %.0f ms), peak RSS %ld MB\n", build / 1000,
              firstRow, PeakRssMb());
  std::printf("index size       %.1f MB (%.2f x the mail)\n", indexBytes / 1e6,
              double(indexBytes) / double(mailBytes));

  double reopen = MedianMs([&] {
    TSearchIndex again;
    if (!again.OpenCached(store, cache)) std::abort();
  });
  std::printf("reopen           %.0f ms (list and search ready)\n", reopen);

  const auto query = [&](const char* text) {
    std::string error;
    std::size_t hits = 0;
    const double ms = MedianMs([&] { hits = index.Search(ParseSearchQuery(text), error).size(); });
    std::printf("%-16s %.1f ms, %zu hits, date-sorted%s\n", text, ms, hits,
                error.empty() ? "" : (" ERROR " + error).c_str());
  };
  query("pentagon");
  query("message");
  query("from:barry");
  query("subject:\"test message\"");
  query("to:example");
  {
    std::string error;
    const double ms = MedianMs([&] {
      index.SearchInChunks(ParseSearchQuery("message"),
                           [](std::span<const std::uint32_t>) { return false; }, error);
    });
    std::printf("first screen     %.1f ms (first 64 hits of \"message\")\n", ms);
  }

  // Conversations: the tree the window shows, from links worked out while indexing.
  {
    TMailboxModel model;
    model.Reset({});
    model.Append(index.Messages());
    model.SetThreads(index.Threads());
    const double ms = MedianMs([&] {
      model.SetConversations(true);
      model.SetConversations(false);
    });
    std::printf("conversations    %.1f ms for %zu messages (tree and back)\n", ms,
                index.Messages().size());
  }

  // The filter at 100,000 messages or more, one keystroke at a time.
  {
    TMailboxModel model;
    model.Reset({});
    std::size_t count = 0;
    while (count < 100000) {
      model.Append(index.Messages());
      count += index.Messages().size();
    }
    model.sort(TMailboxModel::ColDate, Qt::DescendingOrder);
    double worst = 0;
    const char* typed[] = {"b", "ba", "bar", "barr", "barry", "barr", "bar", "ba", "b", ""};
    for (int round = 0; round < 3; ++round)
      for (const char* t : typed) {
        const auto s = std::chrono::steady_clock::now();
        model.SetFilter(QString::fromUtf8(t));
        worst = std::max(worst, Ms(std::chrono::steady_clock::now() - s));
      }
    std::printf("filter           %.1f ms worst keystroke at %zu messages (date-sorted)\n", worst,
                model.MessageCount());
  }
  return 0;
}
