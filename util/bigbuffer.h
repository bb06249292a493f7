// Large output buffers. Filling fresh memory costs a page fault per 4 KiB page, which
// dominates decoding big attachments; large buffers ask for huge pages instead.
#pragma once

#include <cstddef>
#include <string>

namespace korvel {

// Hints that [p, p + bytes) will be filled soon and may use huge pages; no effect on
// small ranges or where the system has no such pages.
void AdviseHugePages(void* p, std::size_t bytes);

// s.resize(n) for an output about to be written in full; s's old content is dropped.
void ResizeForOutput(std::string& s, std::size_t n);

}  // namespace korvel
