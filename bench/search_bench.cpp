// search_bench STORE [CACHE]: how the mailbox list and search fare on a store (an mbox,
// a Maildir or a folder), for the table beside notmuch, mu and mairix (bench/search.sh).
// Builds the index from nothing into CACHE (default: a temporary folder), then times
// reopening, the queries the peers are timed on, conversations and the list's filter at
// 100,000 messages.
// search_bench --window STORE CACHE: the viewer's list pane, offscreen, opens the store
// (building its index when CACHE has none, reading it otherwise) and then searches a
// common word; reports the first row, the longest gap between event-loop turns, and the
// memory with the list open. Run it once on an empty CACHE and once more on the same one.
// Not a test: run it by hand, a few times, on an otherwise idle machine.
#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mailboxmodel.h"
#include "mailboxpane.h"
#include "search/searchindex.h"
#include "util/korvelutil.h"

using namespace korvel;

namespace {

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The word with the fewest hits above 15,000 at 50,000 messages of the cycled corpus
// (16,436): the complete date-sorted list the window ends up with.
constexpr const char* kListWord = "test";

// Processor time of the whole process, every thread: on a shared machine the figure that
// moves least with what else runs.
double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct TTiming {
  double Wall = 0;  // ms
  double Cpu = 0;   // ms
};

// The run of median wall time out of several.
template <class F>
TTiming Median(F f, int runs = 5) {
  std::vector<TTiming> t;
  for (int i = 0; i < runs; ++i) {
    const double cpu = CpuMs();
    const auto start = std::chrono::steady_clock::now();
    f();
    t.push_back({Ms(std::chrono::steady_clock::now() - start), CpuMs() - cpu});
  }
  std::sort(t.begin(), t.end(), [](const TTiming& a, const TTiming& b) { return a.Wall < b.Wall; });
  return t[t.size() / 2];
}

long PeakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

long RssNowMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  return -1;
}

// Times each event the window's thread handles, outermost only: the longest one is what
// our code blocked the loop for, whatever else the machine was doing.
class TTimedApp : public QApplication {
 public:
  using QApplication::QApplication;
  qint64 LongestEvent = 0;
  std::string LongestWhat;  // its type and receiver
  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_ > 0) return QApplication::notify(receiver, event);
    ++depth_;
    QElapsedTimer t;
    t.start();
    const int type = event->type();  // the event may be gone after it is handled
    const char* to = receiver->metaObject()->className();
    const bool result = QApplication::notify(receiver, event);
    if (t.nsecsElapsed() > LongestEvent) {
      LongestEvent = t.nsecsElapsed();
      LongestWhat = std::string("event ") + std::to_string(type) + " to " + to;
    }
    --depth_;
    return result;
  }

 private:
  int depth_ = 0;
};

// The list pane as the viewer has it: open, then a search, each timed from the user's side.
int RunWindow(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TTimedApp app(argc, argv);
  const QString store = QString::fromLocal8Bit(argv[2]);
  const QString cache = QString::fromLocal8Bit(argv[3]);
  const bool cached =
      std::filesystem::exists(IndexFileFor(argv[3], std::filesystem::weakly_canonical(argv[2])));
  TMailboxPane pane(nullptr);
  pane.resize(1200, 800);
  pane.show();

  // A turn of the loop every few milliseconds when it is free to turn; the longest wait
  // between two is what the user feels as a freeze.
  QElapsedTimer clock;
  qint64 last = 0, longest = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(5);
  const auto turn = [&] {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
  };
  QObject::connect(&tick, &QTimer::timeout, turn);
  const auto restart = [&] {
    clock.start();
    last = 0;
    longest = 0;
    app.LongestEvent = 0;
  };

  double firstRow = -1, firstHit = -1;
  bool searching = false;
  const auto rows = [&] {
    const double now = clock.nsecsElapsed() / 1e6;
    if (!searching && firstRow < 0 && pane.Model->MessageCount() > 0) firstRow = now;
    if (searching && firstHit < 0 && pane.Model->ShownCount() > 0) firstHit = now;
  };
  QObject::connect(pane.Model, &QAbstractItemModel::rowsInserted, rows);
  QObject::connect(pane.Model, &QAbstractItemModel::layoutChanged, rows);
  QObject::connect(pane.Model, &QAbstractItemModel::modelReset, rows);

  std::string openWhat, searchWhat;
  double ready = 0, openGap = 0, openEvent = 0, done = 0, searchGap = 0, searchEvent = 0;
  long listRss = 0;
  const char* word = "message";
  QObject::connect(&pane, &TMailboxPane::IndexReady, [&] {
    ready = clock.nsecsElapsed() / 1e6;
    listRss = RssNowMb();
    // The search starts on the next turn, as after a keystroke. The event that said the
    // index is ready has ended by then, and counts among the opening's.
    QTimer::singleShot(0, [&] {
      turn();
      openGap = longest / 1e6;
      openEvent = app.LongestEvent / 1e6;
      openWhat = app.LongestWhat;
      restart();
      searching = true;
      pane.Search->setText(QString::fromLatin1(word));
      pane.StartSearch(pane.Search->text());
    });
  });
  QObject::connect(&pane, &TMailboxPane::SearchDone, [&] {
    if (!searching) return;
    turn();
    done = clock.nsecsElapsed() / 1e6;
    searchGap = longest / 1e6;
    searchEvent = app.LongestEvent / 1e6;
    searchWhat = app.LongestWhat;
    app.quit();
  });
  QTimer::singleShot(200, [&] {
    tick.start();
    restart();
    pane.Open(store, cache);
  });
  app.exec();
  std::printf("window, %s   %zu messages\n", cached ? "reopened" : "built   ",
              pane.Model->MessageCount());
  std::printf("  first row %.0f ms, list and search ready %.0f ms, memory with the list open "
              "%ld MB\n", firstRow, ready, listRss);
  std::printf("  longest gap between event-loop turns while opening %.1f ms (longest event "
              "%.1f ms, %s)\n", openGap, openEvent, openWhat.c_str());
  std::printf("  search \"%s\": first hits %.0f ms, all %zu hits %.0f ms, longest gap %.1f ms "
              "(longest event %.1f ms, %s)\n", word, firstHit, pane.Model->ShownCount(), done,
              searchGap, searchEvent, searchWhat.c_str());
  std::printf("  peak RSS %ld MB\n", PeakRssMb());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  InitMonthNames();
  if (argc == 4 && std::string(argv[1]) == "--window") return RunWindow(argc, argv);
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: search_bench STORE [CACHE]\n"
                         "       search_bench --window STORE CACHE\n");
    return 2;
  }
  const std::string store = argv[1];
  QTemporaryDir temp;
  const std::string cache = argc > 2 ? argv[2] : temp.path().toStdString();
  std::filesystem::remove_all(cache + "/search");

  // Build from nothing; the first row is what the list shows first.
  TSearchIndex index;
  double firstRow = -1;
  const double startCpu = CpuMs();
  const auto start = std::chrono::steady_clock::now();
  TBuildHooks hooks;
  hooks.Message = [&](std::uint32_t, const TMessageSummary&) {
    if (firstRow < 0) firstRow = Ms(std::chrono::steady_clock::now() - start);
  };
  if (!index.Build(store, cache, hooks)) return 1;
  const double build = Ms(std::chrono::steady_clock::now() - start);
  const double buildCpu = CpuMs() - startCpu;
  std::uint64_t mailBytes = 0;
  for (const TStoreFile& f : index.Files()) mailBytes += f.Size;
  const auto indexBytes = std::filesystem::file_size(index.IndexFile());
  std::printf("store            %s: %zu messages, %.1f MB in %zu files\n", store.c_str(),
              index.Messages().size(), mailBytes / 1e6, index.Files().size());
  std::printf("index build      %.2f s, cpu %.2f s (first row after %.0f ms), peak RSS %ld MB\n",
              build / 1000, buildCpu / 1000, firstRow, PeakRssMb());
  std::printf("index size       %.1f MB (%.2f x the mail)\n", indexBytes / 1e6,
              double(indexBytes) / double(mailBytes));

  const TTiming reopen = Median([&] {
    TSearchIndex again;
    if (!again.OpenCached(store, cache)) std::abort();
  });
  std::printf("reopen           %.0f ms, cpu %.0f ms (list and search ready)\n", reopen.Wall,
              reopen.Cpu);
  // The check a reopen makes before it reads anything of the index.
  TSearchIndex opened;
  if (!opened.OpenCached(store, cache)) std::abort();
  const TTiming unchanged = Median([&] {
    if (!opened.StoreUnchanged()) std::abort();
  });
  std::printf("unchanged        %.1f ms, cpu %.1f ms (nothing changed, noticed)\n",
              unchanged.Wall, unchanged.Cpu);

  const auto query = [&](const std::string& text, const std::string& label) {
    std::string error;
    std::size_t hits = 0;
    const TTiming t = Median([&] { hits = index.Search(ParseSearchQuery(text), error).size(); });
    std::printf("%-16s %.1f ms, cpu %.1f ms, %zu hits, date-sorted%s\n", label.c_str(), t.Wall,
                t.Cpu, hits, error.empty() ? "" : (" ERROR " + error).c_str());
  };
  for (const char* text : {"pentagon", "message", "from:barry", "subject:\"test message\"",
                           "to:example"})
    query(text, text);
  query(kListWord, std::string("list ") + kListWord);
  {
    std::string error;
    const TTiming t = Median([&] {
      index.SearchInChunks(ParseSearchQuery("message"),
                           [](std::span<const std::uint32_t>) { return false; }, error);
    });
    std::printf("first screen     %.1f ms, cpu %.1f ms (first 64 hits of \"message\")\n", t.Wall,
                t.Cpu);
  }

  // Conversations: the tree the window shows, from links worked out while indexing.
  {
    TMailboxModel model;
    model.Reset({});
    model.Append(index.Messages());
    model.SetThreads(index.Threads());
    const TTiming t = Median([&] {
      model.SetConversations(true);
      model.SetConversations(false);
    });
    std::printf("conversations    %.1f ms, cpu %.1f ms for %zu messages (tree and back)\n",
                t.Wall, t.Cpu, index.Messages().size());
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
  std::printf("peak RSS         %ld MB (whole run)\n", PeakRssMb());
  return 0;
}
