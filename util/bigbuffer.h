// Large output buffers. Filling fresh memory costs a page fault per 4 KiB page, which
// dominates decoding big attachments; large buffers ask for huge pages instead.
#pragma once

#include <cstddef>
#include <string>

namespace korvel {

// Hints that [p, p + bytes) will be filled soon and may use huge pages; no effect on
// small ranges or where the system has no such pages.
void AdviseHugePages(void* p, std::size_t bytes);

// s.resize(n), leaving the bytes added unset (zeros where the library cannot do
// otherwise): for space about to be written over anyway.
void ResizeUnfilled(std::string& s, std::size_t n);

// s.resize(n) for an output about to be written in full; s's old content is dropped.
void ResizeForOutput(std::string& s, std::size_t n);

// Gives a big buffer that is no longer needed to the next ResizeForOutput on this thread:
// memory already touched costs no page faults, which dominate decoding big attachments.
void RecycleForOutput(std::string&& s);

// Readies the heap of the calling thread's process for reading a message of `bytes`: grows
// it at once and asks for huge pages there, starting the blocks given next on the first
// of them, so the many small allocations of a message fault once per 2 MiB instead of
// once per 4 KiB. Does nothing for messages under 128 KiB, whose few pages cost less than
// zeroing one huge page, and after its first effect. Call it before other threads allocate.
void PrepareHeapFor(std::size_t bytes);

}  // namespace korvel
