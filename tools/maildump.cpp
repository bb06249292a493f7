// maildump: what the MIME library reads from stored messages, for people or as JSON lines,
// with the attachments saved the way the viewer saves them.
//
// options.cpp reads the command line, inputs.cpp turns it into messages, runner.cpp
// reads them one by one or several at once, dumper.cpp walks one message, record*.cpp
// write its record (text or JSON; record.h says how to add a section) and saving.cpp
// saves its parts.
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "inputs.h"
#include "mime/savefile.h"
#include "options.h"
#include "output.h"
#include "runner.h"
#include "search.h"
#include "util/korvelutil.h"

using namespace korvel;
using namespace maildump;

int main(int argc, char** argv) {
  // The user's charset and month names are all that maildump takes from the locale;
  // numbers stay in the C form whatever the user's language.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_TIME, "");
  InitMonthNames();

  Options opt;
  if (const int rc = ParseOptions(argc, argv, opt); rc >= 0) return rc == 0 ? kExitOk : kExitUsage;
  if (!opt.search.empty()) return RunSearch(opt);

  if (!opt.saveDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(opt.saveDir, ec);
    if (ec) {
      std::fprintf(stderr, "maildump: %s: %s\n", opt.saveDir.c_str(), ec.message().c_str());
      return kExitUnreadable;
    }
  }

  Output out;
  std::unique_ptr<TAttachmentSaver> saver;
  if (!opt.saveDir.empty()) saver = std::make_unique<TAttachmentSaver>(opt.saveDir);
  int status = kExitOk;
  bool inputsOk = true;
  const std::vector<std::string> files = ExpandInputs(opt.files, out, inputsOk);
  if (!inputsOk) status = kExitUnreadable;
  // Counting the processors costs a file read: only when there is more than one message.
  unsigned jobs = 1;
  if (files.size() >= 2)
    jobs = opt.jobs ? opt.jobs : std::max(1u, std::thread::hardware_concurrency());
  bool ok;
  if (jobs > 1) {
    const auto workers = static_cast<unsigned>(std::min<std::size_t>(jobs, files.size()));
    ok = DumpInParallel(opt, files, workers, saver.get(), out);
  } else {
    ok = DumpInOrder(opt, files, saver.get(), out);
  }
  if (!ok) status = kExitUnreadable;
  out.Flush();
  if (std::fflush(stdout) != 0 || out.failed) {
    std::fprintf(stderr, "maildump: cannot write the output: %s\n", std::strerror(errno));
    status = kExitUnreadable;
  }
  return status;
}
