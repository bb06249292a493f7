// What maildump's arguments stand for: the messages to read, in output order. A file is
// one message or, when its content says so, an mbox; a folder gives its messages and
// mailboxes; "-", a pipe or a FIFO is read as a stream and may be either.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mailbox/mailbox.h"
#include "options.h"
#include "output.h"

namespace maildump {

struct WorkItem {
  std::string name;             // the file as the record names it
  korvel::TMessageEntry entry;  // where the message is
  // A message of an Outlook archive: its folder, and the message itself, composed from
  // the archive's properties (entry.Index is its place in the archive).
  std::string folder{};
  std::shared_ptr<const std::string> bytes{};
  bool InArchive() const { return bytes != nullptr; }
  // A message of an mbox: the record names its index and offset too.
  bool InMbox() const { return !entry.FromLine.empty(); }
};

class Inputs {
 public:
  // fields: the header fields of every message are wanted (--list).
  Inputs(const Options& opt, bool fields);
  ~Inputs();
  Inputs(const Inputs&) = delete;
  Inputs& operator=(const Inputs&) = delete;

  // Calls each for every message the options pick, in input order. Errors and warnings
  // go to standard error as they are met. False when an input could not be read.
  bool ForEach(const std::function<void(WorkItem&)>& each);

  // The one input, when it is a single file holding one message: the common case of
  // opening one message, which is prepared for differently.
  std::string SingleMessageFile() const;

 private:
  std::string Spool(const std::string& input);
  // The messages of an Outlook archive; false when it cannot be read.
  bool ForEachInArchive(const std::string& input, const std::string& path,
                        const std::function<void(WorkItem&)>& each);
  void Report(const korvel::TMailbox& box, std::size_t from, const std::string& input);

  const Options& opt_;
  bool fields_;
  std::vector<int> spooled_;  // open, unlinked copies of streams
};

}  // namespace maildump
