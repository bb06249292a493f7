#include "runner.h"

#include <condition_variable>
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
  unsigned reader = 0;
  bool ok = true;
  bool ready = false;
};

}  // namespace

// Each record is made whole by the thread that read the message; whichever thread finds
// the next record in input order ready writes it, and those after it that are ready, so
// no thread waits for another to write. At most a few records wait for their turn, so
// memory stays bounded.
struct Runner::Shared {
  unsigned jobs = 1;
  std::size_t records = 0;         // added so far: the next record's place
  std::unique_ptr<Dumper> last;    // one at a time: the message read last
  bool ok = true;

  std::mutex lock;
  std::condition_variable roomMade, workCame;
  std::deque<WorkItem> pending;
  std::deque<Slot> slots;          // from the next record to write on
  std::size_t taken = 0, nextToWrite = 0;
  bool closed = false, writing = false;
  // Waking a thread costs more than reading a small message: the reader of the inputs
  // sleeps until half the records in hand are written, and is woken only then; a worker
  // is woken only when one is idle.
  std::size_t most = 0, refill = 0;
  bool adderWaits = false;
  unsigned idle = 0;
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
  shared_->most = std::size_t{16} * jobs;
  shared_->refill = std::size_t{8} * jobs;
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
  std::unique_lock<std::mutex> hold(s.lock);
  if (s.slots.size() >= s.most) {
    s.adderWaits = true;
    s.roomMade.wait(hold, [&] { return s.slots.size() <= s.refill; });
    s.adderWaits = false;
  }
  s.pending.push_back(std::move(item));
  s.slots.emplace_back();
  ++s.records;
  if (s.idle) s.workCame.notify_one();
}

bool Runner::Finish() {
  Shared& s = *shared_;
  if (s.jobs <= 1) {
    // The process ends next, and the kernel takes back the last message's memory at once.
    if (s.last) s.last->LeaveMessage();
    return s.ok;
  }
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
  for (;;) {
    WorkItem item;
    std::size_t index;
    {
      std::unique_lock<std::mutex> hold(s.lock);
      done.swap(s.written[me]);
      if (!done.empty()) {
        hold.unlock();
        done.clear();
        hold.lock();
      }
      ++s.idle;
      s.workCame.wait(hold, [&] { return !s.pending.empty() || s.closed; });
      --s.idle;
      if (s.pending.empty()) return;
      item = std::move(s.pending.front());
      s.pending.pop_front();
      index = s.taken++;
    }
    Record record{std::make_unique<Output>(true), nullptr};
    record.dumper = std::make_unique<Dumper>(opt_, *record.output, saver_, saver_ != nullptr, index);
    const bool dumped = record.dumper->Dump(item);
    item = WorkItem{};

    std::unique_lock<std::mutex> hold(s.lock);
    s.slots[index - s.nextToWrite] = Slot{std::move(record), me, dumped, true};
    if (s.writing) continue;  // the thread writing now comes to this record too
    s.writing = true;
    const std::size_t before = s.nextToWrite;
    while (!s.slots.empty() && s.slots.front().ready) {
      Slot slot = std::move(s.slots.front());
      s.slots.pop_front();
      ++s.nextToWrite;
      Record next = std::move(slot.record);
      hold.unlock();
      // The saves are made here, by the one thread writing: in input order.
      const bool recordOk = next.dumper->Finish(s.list) && slot.ok;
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
      if (slot.reader == me) {
        next = Record{};
        hold.lock();
      } else {
        hold.lock();
        s.written[slot.reader].push_back(std::move(next));
      }
      s.ok = s.ok && recordOk;
    }
    s.writing = false;
    if (s.nextToWrite != before && s.adderWaits && s.slots.size() <= s.refill)
      s.roomMade.notify_all();
  }
}

}  // namespace maildump
