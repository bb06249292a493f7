// One message read, walked and written as a record, its parts saved when asked.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "mime/mimemess.h"
#include "inputs.h"
#include "options.h"
#include "output.h"
#include "record.h"
#include "saving.h"

namespace maildump {

class Dumper {
 public:
  // saver, shared by the whole run, is used only while this message saves. With
  // deferSaves the walk only keeps what is to be saved, and Finish saves it and writes
  // the list of saved files: messages read at once save in input order, so that the
  // names chosen for clashing files are the same however many run at once. All else of
  // the record is made by the thread that read the message, and what Finish allocates it
  // frees, so threads seldom free each other's memory (which takes the other's malloc
  // lock). index is the record's place in the output.
  Dumper(const Options& opt, Output& out, korvel::TAttachmentSaver* saver,
         bool deferSaves = false, std::size_t index = 0);

  // False when the message could not be read or an attachment could not be written.
  // With deferred saves the record is out.buf, then what Finish writes, then Tail().
  bool Dump(const WorkItem& item);

  // Saves what the walk kept back and appends the list of saved files to list; false
  // when anything failed.
  bool Finish(std::string& list);
  // The end of a deferred record, after the list of saved files.
  const std::string& Tail() const { return tail_; }

  // For the last message of the run: the process ends next, and the kernel takes back
  // its memory at once, where freeing a big part tree piece by piece costs a tenth of
  // the run. Sanitizer builds free it, so that their leak check stays meaningful.
  void LeaveMessage();

 private:
  bool Fail(const std::string& line);
  template <typename F>
  bool Guarded(F&& work);
  void Begin(const RecordSource& source, korvel::TMimeMess& mess);
  void Walk(korvel::TMimePart& root);
  void Visit(const korvel::TRoutedPart& routed);
  RecordBody EndOfRecord();

  const Options& opt_;
  Output& out_;
  std::unique_ptr<RecordWriter> writer_;
  SystemText sys_;
  MessageSaves saves_;
  bool deferSaves_;
  std::unique_ptr<korvel::TMimeMess> mess_;
  std::string file_;
  std::string plain_;  // the plain pane's text, kept for the record's end
  bool hasPlain_ = false;
  const korvel::TPartStatus* plainCovering_ = nullptr;
  std::vector<SecurityEntry> security_;
  std::vector<std::string> outside_;
  korvel::calendar::TPartSummaries summaries_;
  std::size_t start_ = 0;
  unsigned long flushes_ = 0;
  bool done_ = false;
  bool ok_ = true;
  std::string tail_;
};

}  // namespace maildump
