// Mailboxes: an mbox file, a Maildir, or a folder of them, read as a list of messages.
//
// How to use it:
//
//   korvel::TMailbox box("Takeout/All mail.mbox");        // detected by content
//   box.Scan([&](const korvel::TMessageEntry& e) {          // one pass, bounded memory
//     std::cout << e.Offset << '\t' << e.Subject << '\n';  // the fields a list shows
//     return true;                                         // false stops the scan
//   });
//   for (const auto& w : box.Warnings()) ...                // junk, bad Content-Length...
//
//   korvel::TMailIndex index = korvel::TMailIndex::Build(box);     // every entry kept
//   index.Save("cache/all-mail.idx");                               // for the next start
//   korvel::TMailIndex again;
//   if (!korvel::TMailIndex::Load("cache/all-mail.idx", box.Path(), again)) ... rebuild
//
//   std::string bytes = korvel::MessageBytes(index.Message(7));  // the message alone
//   auto mess = korvel::ParseEntry(index.Message(7), options);   // parsed (TParserOptions)
//
// An mbox is any file whose first line (after a byte-order mark or junk) is a From_
// line; its messages are found by these rules, each tested in tests/test_mailbox.cpp:
//  - a message starts at a line beginning "From " at the start of the file or after an
//    empty line; the From_ line needs no date (Google Takeout writes none);
//  - after the first message, such a line splits only when the line after it looks
//    like a header field ("Name: value"), so "From Russia with love" in a body stays;
//  - a Content-Length header is followed only when it lands exactly on the next From_
//    line (or its separating empty line) or on the end of the file;
//  - ">From ", ">>From "... lose one ">" when a message's bytes are asked for (mboxrd);
//  - lines may end in LF, CR LF or CR alone; offsets are 64-bit; a line longer than the
//    read window is passed over without being held;
//  - bytes before the first From_ line, a From_ line with no date, a Content-Length that
//    does not land, a message cut short by the end of the file, are reported in
//    Warnings() with their byte offset, never dropped silently.
// A Maildir is a folder with cur/ and new/; a folder gives the .eml files, mbox files and
// Maildirs inside it, all levels down, in name order.
//
// Threads: a TMailbox is used by one thread at a time; MessageBytes and LoadMessage may
// run on any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

class TMimeMess;
struct TParserOptions;

enum class TMailboxFormat : std::uint8_t {
  Message,  // a file holding one message
  Mbox,
  Maildir,
  Folder,
};

// One message of a mailbox: where its bytes are, and what a message list shows.
struct TMessageEntry {
  std::string File;         // the file that holds it: the mbox, or the message's own file
  std::uint64_t Offset = 0; // of its From_ line in File; 0 when the file is the message
  std::uint64_t Length = 0; // bytes from Offset up to the next message or the end
  std::uint64_t Size = 0;   // of the message: without its From_ line and the empty
                            // line that separates it from the next
  std::uint32_t Index = 0;  // its place in File, from 0
  bool HasAttachments = false;  // a part is marked attachment or carries a file name
  bool Truncated = false;   // the file ended inside it (a Content-Length not reached,
                            // or a From_ line followed by nothing)
  std::string FromLine;     // the mbox From_ line without its line break
  std::string Flags;        // Maildir flags, from the ":2," suffix of the file name
  // Header values as they stand, unfolded, encoded words not decoded.
  std::string Date, From, To, Subject, MessageId, InReplyTo, References;
};

struct TMailboxWarning {
  std::string File;
  std::uint64_t Offset = 0;  // byte offset in File
  std::string Text;
  bool Unreadable = false;   // File, or a folder, could not be read: nothing of it is read
};

// What part of a mailbox a scan reads.
//
// Shard Shard of Shards: the messages whose start lies in that one of Shards equal byte
// ranges of all the mailboxes scanned with this range, laid end to end in scan order (a
// message of an mbox starts at its From_ line, a single-message file at its first byte).
// For one mbox these are the equal byte ranges of the file. Every shard from 0 to
// Shards - 1, one after another, give every message once, in the order of one scan.
struct TScanRange {
  std::uint32_t Shard = 0;
  std::uint32_t Shards = 1;
  // Bytes of all the mailboxes scanned with this range (TMailbox::Bytes); 0: those of
  // the one mailbox scanned.
  std::uint64_t Total = 0;
  // Bytes of the mailboxes and files already passed: pass the same range to the scans
  // of several mailboxes.
  std::uint64_t Done = 0;
  // Whether the header fields of single-message files are read (those of mbox messages
  // come with the scan); false when only where the messages are matters.
  bool LoneFields = true;

  // For a file of size bytes that is one message: whether it is in this shard. Counts
  // it as passed.
  bool TakeFile(std::uint64_t size);
  // This shard's bytes among Total: [first, last).
  std::uint64_t First() const;
  std::uint64_t Last() const;
};

class TMailbox {
 public:
  // path: a file, a Maildir or a folder. Nothing is read until a scan, but the path
  // must exist: throws std::system_error otherwise.
  explicit TMailbox(std::string path);

  const std::string& Path() const { return path_; }
  TMailboxFormat Format() const { return format_; }

  // Calls each for every message in order; false from each stops the scan. Returns
  // false when a file could not be read (also reported in Warnings()), true otherwise.
  // The files are read a window at a time: memory does not grow with their size.
  bool Scan(const std::function<bool(const TMessageEntry&)>& each);
  bool Scan(const std::function<bool(const TMessageEntry&)>& each, TScanRange& range);

  // The bytes of its files (a folder is walked for them), for TScanRange::Total.
  std::uint64_t Bytes();

  // What the scans tolerated or could not read, in the order met.
  const std::vector<TMailboxWarning>& Warnings() const { return warnings_; }

  // Mbox detection by content: whether bytes (the start of a file) are an mbox.
  static bool LooksLikeMbox(std::string_view start);

 private:
  std::string path_;
  TMailboxFormat format_;
  std::vector<TMailboxWarning> warnings_;
};

// The message of entry, read from its file: without the From_ line and the separating
// empty line, with ">From " quoting undone. Throws std::system_error when the file cannot
// be read.
std::string MessageBytes(const TMessageEntry& entry);
// The same, read through fd, a descriptor open on entry.File: the messages of one mbox
// read one after another need not open it each time.
std::string MessageBytes(const TMessageEntry& entry, int fd);
// Loads and parses the message of entry into mess, with the default options.
void LoadMessage(const TMessageEntry& entry, TMimeMess& mess);
// The message of entry, parsed from its bytes with options.
std::unique_ptr<TMimeMess> ParseEntry(const TMessageEntry& entry, const TParserOptions& options);
// Undoes mboxrd quoting in place: a line of ">From ", ">>From "... loses one '>'.
void UnquoteFromLines(std::string& bytes);

// Every entry of a mailbox, kept to be shown as a list and saved for the next start.
// The index holds offsets into the user's files, never copies of messages. Entries are
// kept compact (fixed records and one block of their texts) and made whole when asked
// for; a saved index is mapped, not read, so reopening costs little more than checking it.
struct TMailIndex {
  std::string Path;
  // The mailbox as it was when the index was built: a saved index is used only while
  // these still hold (for a folder, the stamps of the folders walked).
  struct TStamp {
    std::string Path;
    std::uint64_t Size = 0;
    std::int64_t ModifiedNs = 0;
    bool operator==(const TStamp&) const = default;
  };
  std::vector<TStamp> Stamps;
  std::vector<TMailboxWarning> Warnings;

  std::size_t Count() const;
  // Entry i (from 0, in scan order).
  TMessageEntry Message(std::size_t i) const;

  static TMailIndex Build(TMailbox& box);
  // Throws std::system_error when file cannot be written.
  void Save(const std::string& file) const;
  // False when file is missing or damaged, or was made for another mailbox, or the
  // mailbox changed since (size or modification time): then build it again.
  static bool Load(const std::string& file, const std::string& mailboxPath, TMailIndex& out);

  struct TStore;

 private:
  std::shared_ptr<const TStore> store_;
};

}  // namespace korvel
