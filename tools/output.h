// Where maildump's records and error lines go: standard output in large blocks, or a
// record kept whole until its turn comes.
#pragma once

#include <cstddef>
#include <string>

namespace maildump {

constexpr int kExitOk = 0;
constexpr int kExitUnreadable = 1;
constexpr int kExitUsage = 2;

// Buffered standard output; part trees can be long, so text goes out in large blocks. A
// message read on a worker thread collects its whole record (and its error lines) instead,
// to be written in input order.
class Output {
 public:
  // What FlushIfLarge lets the text grow to.
  static constexpr std::size_t kFlushFrom = std::size_t{1} << 20;
  explicit Output(bool collect = false) : collect_(collect) {}
  std::string buf;
  std::string err;
  void FlushIfLarge() {
    if (!collect_ && buf.size() >= kFlushFrom) Flush();
  }
  void Flush();
  // An error line goes out at once when streaming; with a collected record it keeps its
  // place beside that record.
  void Error(const std::string& line);
  bool failed = false;
  unsigned long flushes = 0;

 private:
  bool collect_;
};

// "maildump: FILE: TEXT\n".
std::string ErrorLine(const std::string& file, const std::string& text);

}  // namespace maildump
