// A store: what the user opened (an mbox, a Maildir, a folder, one message), its files
// and where each message lies in them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvel {

struct TStoreFile {
  std::string Path;
  std::uint64_t Size = 0;
  std::int64_t ModifiedNs = 0;  // modification time, nanoseconds since 1970
  bool operator==(const TStoreFile&) const = default;
};

struct TMessagePlace {
  std::uint32_t File = 0;
  std::uint64_t Offset = 0;  // first byte after the From_ line, if any
  std::uint64_t Length = 0;
};

// The files of a store in name order: the path itself when it is a file; otherwise the
// message and mbox files found below it, all levels down (a Maildir's tmp/ left out).
// Throws std::system_error when the path cannot be read.
std::vector<TStoreFile> StoreFiles(const std::string& path);

// A file or folder as it stands now. Throws std::system_error when it cannot be looked at.
TStoreFile StatStoreFile(const std::string& path);

// A store's files (as StoreFiles gives them) and its folders (none for a file), in one
// walk. Each folder has its modification time, taken before its entries were read:
// adding, removing or renaming a file changes its folder's time. A folder changed in the
// last two seconds gets ModifiedNs -1: on a file system with a coarse clock a change
// within the same tick would not show.
struct TStoreListing {
  std::vector<TStoreFile> Folders;
  std::vector<TStoreFile> Files;
};
TStoreListing ListStore(const std::string& path);

// Whether a listed file is a Maildir message, which mail programs never change in place:
// a new flag renames it.
bool IsMaildirMessage(const std::string& path);

// Whether the path is a folder, or a file that starts as an mbox does and holds more than
// one message (or is too big to tell at a glance): a single message saved with a From_
// line still opens as one message.
bool IsMailbox(const std::string& path);

// The messages of one file: an mbox split at its From_ lines, anything else one message.
// Reads a block at a time; a file shorter than its listing (changed meanwhile) gives what
// was there. Throws std::system_error when the file cannot be read.
std::vector<TMessagePlace> ListMessages(const TStoreFile& file, std::uint32_t index);

// A message's bytes as they stand in the file (for an mbox, ">From " quoting still on).
// A shorter read, when the file shrank, gives what was there.
std::string ReadMessageBytes(const std::string& path, const TMessagePlace& place);

// Undoes mbox ">From " quoting: a line of one or more '>' then "From " loses one '>'.
std::string UnquoteFrom(std::string bytes);

}  // namespace korvel
