// Times the index of an mbox: built in one pass and saved, then loaded again and checked
// against the file, as a viewer does at its next start.
//   mbox_index MBOX INDEX_FILE
#include <chrono>
#include <cstdio>

#include "mailbox/mailbox.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mbox_index MBOX INDEX_FILE\n");
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
  };
  const auto t0 = Clock::now();
  korvel::TMailbox box(argv[1]);
  const korvel::TMailIndex built = korvel::TMailIndex::Build(box);
  const auto t1 = Clock::now();
  built.Save(argv[2]);
  const auto t2 = Clock::now();
  korvel::TMailIndex loaded;
  if (!korvel::TMailIndex::Load(argv[2], argv[1], loaded)) {
    std::fprintf(stderr, "mbox_index: the saved index did not load\n");
    return 1;
  }
  const auto t3 = Clock::now();
  std::printf("messages %zu build %.3f save %.3f reopen %.3f\n", loaded.Count(),
              seconds(t0, t1), seconds(t1, t2), seconds(t2, t3));
  return loaded.Count() == built.Count() ? 0 : 1;
}
