// The mbox scanner behind TMailbox: finds the messages of an mbox held in memory (a
// mapped file) and the header fields a list shows, in one pass.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "mailbox.h"

namespace korvel::mbox {

// Whether line (without its break) is a header field: a name of printable characters
// other than ':' and space, then ':'.
bool LooksLikeHeaderField(std::string_view line);

// Where the first From_ line of bytes is, when bytes are an mbox (after junk, perhaps);
// npos when they are not.
std::size_t FirstFromLine(std::string_view bytes);

struct TScanJob {
  std::string_view Bytes;       // the whole file
  const std::string* File;      // its name, for entries and warnings
  std::uint64_t From = 0;       // messages whose From_ line starts in [From, To)
  std::uint64_t To = UINT64_MAX;
  std::function<bool(const TMessageEntry&)> Each;
  std::vector<TMailboxWarning>* Warnings;
  // Called now and then with the offset below which the bytes are not needed again.
  std::function<void(std::uint64_t)> Done;
};

// Reads the header fields a list shows from the start of message into entry.
void ReadHeader(std::string_view message, TMessageEntry& entry);

// False when Each stopped the scan.
bool ScanMbox(const TScanJob& job);

// The size of a message of length bytes starting with its From_ line: without that line
// and without the line break of the empty line that separates it from the next.
std::uint64_t MessageStart(std::string_view message);
std::uint64_t MessageEnd(std::string_view message);

}  // namespace korvel::mbox
