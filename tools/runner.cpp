#include "runner.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "dumper.h"
#include "util/bigbuffer.h"

using namespace korvel;

namespace maildump {

bool DumpInOrder(const Options& opt, const std::vector<std::string>& files,
                 TAttachmentSaver* saver, Output& out) {
  // One message: its many small allocations go to huge pages, unless it is small.
  if (files.size() == 1) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(files[0], ec);
    if (!ec) {
      PrepareHeapFor(static_cast<std::size_t>(size));
      // The listing seldom outgrows its message, nor the size it is written out at:
      // room for it at once spares copying it at every doubling.
      out.buf.reserve(
          static_cast<std::size_t>(std::min<std::uintmax_t>(size, Output::kFlushFrom)) + 4096);
    }
  }
  bool ok = true;
  for (std::size_t i = 0; i < files.size(); ++i) {
    Dumper one(opt, out, saver, false, i);
    if (!one.DumpFile(files[i])) ok = false;
    if (i + 1 == files.size()) one.LeaveMessage();
  }
  return ok;
}

// Each record is made whole by the thread that read the message; whichever thread finds the
// next record in input order ready writes it, and those after it that are ready, so no
// thread waits for another to write. At most a few records wait for their turn, so memory
// stays bounded.
bool DumpInParallel(const Options& opt, const std::vector<std::string>& files, unsigned jobs,
                    TAttachmentSaver* saver, Output& out) {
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
  std::vector<Slot> slots(files.size());
  // Written records go back to the thread that read them to be freed: memory freed by
  // another thread takes the lock of the allocator that gave it, against that thread.
  std::vector<std::vector<Record>> written(jobs);
  std::mutex lock;
  std::condition_variable roomMade;
  std::size_t nextToTake = 0, nextToWrite = 0;
  bool writing = false, ok = true;
  std::string list;  // the saved files of the record being written
  const std::size_t window = std::size_t{4} * jobs;

  auto work = [&](unsigned me) {
    std::vector<Record> done;
    for (;;) {
      std::size_t index;
      {
        std::unique_lock<std::mutex> hold(lock);
        done.swap(written[me]);
        if (!done.empty()) {
          hold.unlock();
          done.clear();
          hold.lock();
        }
        roomMade.wait(hold, [&] {
          return nextToTake >= files.size() || nextToTake < nextToWrite + window;
        });
        if (nextToTake >= files.size()) return;
        index = nextToTake++;
      }
      Record record{std::make_unique<Output>(true), nullptr};
      record.dumper = std::make_unique<Dumper>(opt, *record.output, saver, saver != nullptr, index);
      const bool dumped = record.dumper->DumpFile(files[index]);

      std::unique_lock<std::mutex> hold(lock);
      slots[index] = Slot{std::move(record), me, dumped, true};
      if (writing) continue;  // the thread writing now comes to this record too
      writing = true;
      const std::size_t before = nextToWrite;
      while (nextToWrite < files.size() && slots[nextToWrite].ready) {
        Slot& slot = slots[nextToWrite++];
        Record next = std::move(slot.record);
        bool recordOk = slot.ok;
        const unsigned reader = slot.reader;
        hold.unlock();
        // The saves are made here, by the one thread writing: in input order.
        recordOk = next.dumper->Finish(list) && recordOk;
        // Error lines keep their place: what came before them goes out first.
        if (!next.output->err.empty()) out.Flush();
        out.buf += next.output->buf;
        out.buf += list;
        out.buf += next.dumper->Tail();
        list.clear();
        out.err += next.output->err;
        if (out.err.empty())
          out.FlushIfLarge();
        else
          out.Flush();
        if (reader == me) {
          next = Record{};
          hold.lock();
        } else {
          hold.lock();
          written[reader].push_back(std::move(next));
        }
        ok = ok && recordOk;
      }
      writing = false;
      if (nextToWrite != before) roomMade.notify_all();
    }
  };
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < jobs; ++i) workers.emplace_back(work, i);
  work(0);
  for (auto& w : workers) w.join();
  return ok;
}

}  // namespace maildump
