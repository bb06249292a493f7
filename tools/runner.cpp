#include "runner.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dumper.h"

using namespace korvel;

namespace maildump {
namespace {

struct Record {
  std::unique_ptr<Output> output;
  std::unique_ptr<Dumper> dumper;  // its saves still to make, in input order
};

struct Slot {
  Record record;
  std::uint64_t bytes = 0;  // of its message, as far as known before reading it
  unsigned reader = 0;
  bool ok = true;
  bool ready = false;
};

// Waking a thread costs more than reading a small message, and so does a lock two
// threads want at once: a worker takes messages in batches of up to this many bytes or
// messages, and hands their records over together.
constexpr std::uint64_t kBatchBytes = 1 << 20;
constexpr std::size_t kBatchMessages = 16;
// Records in hand (being read, or waiting for their turn to be written) are bounded by
// number and by their messages' bytes: a record may still hold attachments to save.
constexpr std::uint64_t kMostBytes = 64 << 20;

std::uint64_t BytesOf(const WorkItem& item) {
  if (item.bytes) return item.bytes->size();
  return std::max<std::uint64_t>(item.entry.Length, 4096);
}

}  // namespace

// Each record is made whole by the thread that read the message; whichever thread finds
// the next record in input order ready writes it, and those after it that are ready, so
// no thread waits for another to write. The records in hand are bounded in number and
// in their messages' bytes, so memory stays bounded.
struct Runner::Shared {
  unsigned jobs = 1;
  std::size_t records = 0;         // added so far: the next record's place
  std::unique_ptr<Dumper> last;    // one at a time: the message read last
  bool ok = true;

  std::mutex lock;
  std::condition_variable roomMade, workCame;
  std::vector<WorkItem> staged;    // added, not yet handed over (the adding thread's own)
  std::uint64_t stagedBytes = 0;
  std::deque<WorkItem> pending;
  std::uint64_t pendingBytes = 0;
  std::deque<Slot> slots;          // from the next record to write on
  std::uint64_t bytesInHand = 0;   // of the slots' messages
  std::size_t taken = 0, nextToWrite = 0;
  bool closed = false, writing = false;
  // The reader of the inputs sleeps when the records in hand reach the most, until half
  // of them are written; a worker sleeps until a batch is there, or the reader sleeps.
  std::size_t most = 0, refill = 0;
  bool adderWaits = false;
  unsigned idle = 0;
  bool Full() const { return slots.size() >= most || (bytesInHand >= kMostBytes && slots.size() >= jobs); }
  bool Refilled() const { return slots.size() <= refill && bytesInHand <= kMostBytes / 2; }
  bool BatchThere() const {
    return pending.size() >= kBatchMessages || pendingBytes >= kBatchBytes ||
           ((adderWaits || closed) && !pending.empty());
  }
  // Written records go back to the thread that read them to be freed: memory freed by
  // another thread takes the lock of the allocator that gave it, against that thread.
  std::vector<std::vector<Record>> written;
  std::string list;  // the saved files of the record being written
  std::vector<std::thread> workers;
};

Runner::Runner(const Options& opt, unsigned jobs, TAttachmentSaver* saver, Output& out)
    : opt_(opt), saver_(saver), out_(out), shared_(std::make_unique<Shared>()) {
  shared_->jobs = jobs;
  if (jobs <= 1) return;
  shared_->most = 8 * kBatchMessages * jobs;
  shared_->refill = 4 * kBatchMessages * jobs;
  shared_->written.resize(jobs);
  for (unsigned i = 0; i < jobs; ++i) shared_->workers.emplace_back([this, i] { Work(i); });
}

Runner::~Runner() {
  if (!shared_->workers.empty()) Finish();
}

void Runner::Add(WorkItem& item) {
  Shared& s = *shared_;
  if (s.jobs <= 1) {
    s.last.reset();  // the message before goes before this one is read
    s.last = std::make_unique<Dumper>(opt_, out_, saver_, false, s.records++);
    if (!s.last->Dump(item)) s.ok = false;
    return;
  }
  // Handed over a batch at a time: the lock is taken once a batch.
  const std::uint64_t bytes = BytesOf(item);
  s.staged.push_back(std::move(item));
  s.stagedBytes += bytes;
  if (s.staged.size() >= kBatchMessages || s.stagedBytes >= kBatchBytes) HandOver();
}

void Runner::HandOver() {
  Shared& s = *shared_;
  if (s.staged.empty()) return;
  std::unique_lock<std::mutex> hold(s.lock);
  if (s.Full()) {
    s.adderWaits = true;
    if (s.idle && !s.pending.empty()) s.workCame.notify_all();  // what is there is a batch now
    s.roomMade.wait(hold, [&] { return s.Refilled(); });
    s.adderWaits = false;
  }
  for (WorkItem& item : s.staged) {
    const std::uint64_t bytes = BytesOf(item);
    s.pending.push_back(std::move(item));
    s.pendingBytes += bytes;
    s.slots.emplace_back().bytes = bytes;
    s.bytesInHand += bytes;
    ++s.records;
  }
  s.staged.clear();
  s.stagedBytes = 0;
  if (s.idle && s.BatchThere()) s.workCame.notify_one();
}

bool Runner::Finish() {
  Shared& s = *shared_;
  if (s.jobs <= 1) {
    // The process ends next, and the kernel takes back the last message's memory at once.
    if (s.last) s.last->LeaveMessage();
    return s.ok;
  }
  HandOver();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.closed = true;
  }
  s.workCame.notify_all();
  for (auto& w : s.workers) w.join();
  s.workers.clear();
  return s.ok;
}

void Runner::Work(unsigned me) {
  Shared& s = *shared_;
  std::vector<Record> done;
  std::vector<WorkItem> batch;
  std::vector<Slot> made;
  for (;;) {
    std::size_t first;
    {
      std::unique_lock<std::mutex> hold(s.lock);
      done.swap(s.written[me]);
      if (!done.empty()) {
        hold.unlock();
        done.clear();
        hold.lock();
      }
      ++s.idle;
      s.workCame.wait(hold, [&] { return s.BatchThere() || (s.closed && s.pending.empty()); });
      --s.idle;
      if (s.pending.empty()) return;
      std::uint64_t bytes = 0;
      while (!s.pending.empty() && batch.size() < kBatchMessages && (batch.empty() || bytes < kBatchBytes)) {
        const std::uint64_t b = BytesOf(s.pending.front());
        bytes += b;
        s.pendingBytes -= b;
        batch.push_back(std::move(s.pending.front()));
        s.pending.pop_front();
      }
      first = s.taken;
      s.taken += batch.size();
      // Another batch may be there already, for a worker that sleeps.
      if (s.idle && s.BatchThere()) s.workCame.notify_one();
    }
    for (WorkItem& item : batch) {
      Record record{std::make_unique<Output>(true), nullptr};
      record.dumper = std::make_unique<Dumper>(opt_, *record.output, saver_, saver_ != nullptr,
                                               first + made.size());
      const bool dumped = record.dumper->Dump(item);
      item = WorkItem{};
      made.push_back(Slot{std::move(record), 0, me, dumped, true});
    }
    batch.clear();

    std::unique_lock<std::mutex> hold(s.lock);
    for (std::size_t i = 0; i < made.size(); ++i) {
      Slot& slot = s.slots[first + i - s.nextToWrite];
      made[i].bytes = slot.bytes;
      slot = std::move(made[i]);
    }
    made.clear();
    if (s.writing) continue;  // the thread writing now comes to these records too
    s.writing = true;
    while (!s.slots.empty() && s.slots.front().ready) {
      // Every record ready now is taken at once, and written without the lock.
      std::vector<Slot> ready;
      while (!s.slots.empty() && s.slots.front().ready) {
        s.bytesInHand -= s.slots.front().bytes;
        ready.push_back(std::move(s.slots.front()));
        s.slots.pop_front();
      }
      s.nextToWrite += ready.size();
      hold.unlock();
      bool allOk = true;
      for (Slot& slot : ready) {
        Record& next = slot.record;
        // The saves are made here, by the one thread writing: in input order.
        allOk = next.dumper->Finish(s.list) && slot.ok && allOk;
        // Error lines keep their place: what came before them goes out first.
        if (!next.output->err.empty()) out_.Flush();
        out_.buf += next.output->buf;
        out_.buf += s.list;
        out_.buf += next.dumper->Tail();
        s.list.clear();
        out_.err += next.output->err;
        if (out_.err.empty())
          out_.FlushIfLarge();
        else
          out_.Flush();
        if (slot.reader == me) next = Record{};
      }
      hold.lock();
      for (Slot& slot : ready)
        if (slot.reader != me) s.written[slot.reader].push_back(std::move(slot.record));
      s.ok = s.ok && allOk;
      if (s.adderWaits && s.Refilled()) s.roomMade.notify_all();
    }
    s.writing = false;
  }
}

}  // namespace maildump
