// maildump: what the MIME library reads from stored messages, for people or as JSON lines,
// with the attachments saved the way the viewer saves them.
//
// options.cpp reads the command line, inputs.cpp turns it into messages (files,
// mailboxes, streams), runner.cpp reads them one by one or several at once, dumper.cpp
// walks one message, record*.cpp write its record (text or JSON; record.h says how to add
// a section) and saving.cpp saves its parts; listing.cpp lists and exports mailboxes.
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "inputs.h"
#include "listing.h"
#include "mime/savefile.h"
#include "options.h"
#include "output.h"
#include "runner.h"
#include "search.h"
#include "util/bigbuffer.h"
#include "util/korvelutil.h"

using namespace korvel;
using namespace maildump;

namespace {

// One message: its many small allocations go to huge pages, unless it is small.
void PrepareFor(const std::string& file, Output& out) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return;
  PrepareHeapFor(static_cast<std::size_t>(size));
  // The listing seldom outgrows its message, nor the size it is written out at: room for
  // it at once spares copying it at every doubling.
  out.buf.reserve(
      static_cast<std::size_t>(std::min<std::uintmax_t>(size, Output::kFlushFrom)) + 4096);
}

}  // namespace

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
  int status = kExitOk;
  if (opt.list) {
    status = ListMessages(opt, out);
  } else if (!opt.exportDir.empty()) {
    status = ExportMessages(opt, out);
  } else if (!opt.exportMboxDir.empty()) {
    status = ExportMailboxes(opt, out);
  } else {
    std::unique_ptr<TAttachmentSaver> saver;
    if (!opt.saveDir.empty()) saver = std::make_unique<TAttachmentSaver>(opt.saveDir);
    Inputs inputs(opt, false);
    const std::string single = inputs.SingleMessageFile();
    // Counting the processors costs a file read: only when there is more than one message.
    unsigned jobs = 1;
    if (single.empty()) jobs = opt.jobs ? opt.jobs : std::max(1u, std::thread::hardware_concurrency());
    if (!single.empty()) PrepareFor(single, out);
    Runner runner(opt, jobs, saver.get(), out);
    if (!inputs.ForEach([&](WorkItem& item) { runner.Add(item); })) status = kExitUnreadable;
    if (!runner.Finish()) status = kExitUnreadable;
  }
  out.Flush();
  if (std::fflush(stdout) != 0 || out.failed) {
    std::fprintf(stderr, "maildump: cannot write the output: %s\n", std::strerror(errno));
    status = kExitUnreadable;
  }
  return status;
}
