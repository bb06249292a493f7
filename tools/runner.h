// Running the messages: one after another, or several at once with the records still
// written in input order. Messages are added as the inputs are scanned, so a mailbox of
// any size is read with a bounded number of messages in hand.
#pragma once

#include <memory>

#include "inputs.h"
#include "mime/savefile.h"
#include "options.h"
#include "output.h"

namespace maildump {

class Runner {
 public:
  // jobs: how many messages are read at once; 1 reads them on the calling thread.
  Runner(const Options& opt, unsigned jobs, korvel::TAttachmentSaver* saver, Output& out);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Reads item (taken from the caller) now, or hands it to a reading thread; waits
  // while too many records wait for their turn.
  void Add(WorkItem& item);
  // Waits for every message added; false when any of them failed.
  bool Finish();

 private:
  struct Shared;
  void HandOver();
  void Work(unsigned me);

  const Options& opt_;
  korvel::TAttachmentSaver* saver_;
  Output& out_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace maildump
