/*
 * Writes pending error lines to standard error, then buffered text to standard output, noting a
 * short write in failed instead of stopping.
 */
#include "output.h"

#include <cstdio>

namespace maildump {

void Output::Flush() {
  if (!err.empty()) {
    std::fputs(err.c_str(), stderr);
    err.clear();
  }
  if (buf.empty()) return;
  if (std::fwrite(buf.data(), 1, buf.size(), stdout) != buf.size()) failed = true;
  buf.clear();
  ++flushes;
}

void Output::Error(const std::string& line) {
  err += line;
  // When collecting, the line waits in err.
  if (!collect_) {
    std::fputs(err.c_str(), stderr);
    err.clear();
  }
}

std::string ErrorLine(const std::string& file, const std::string& text) {
  return "maildump: " + file + ": " + text + "\n";
}

}  // namespace maildump
