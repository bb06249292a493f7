// The record maildump writes for one message, as text for people or as one JSON line.
//
// A record is a run of sections. Each format writes them in its own order:
//   text: header fields, "Parts:", "Security:", "Calendar:", "Contacts:", "Warnings:",
//         "Saved:", "Plain text:"
//   JSON: header fields, "parts", "security", "calendar", "contacts", "saved", "warnings"
// The files saved are known only once the saves are made, which with several messages
// at once happens later, in input order; so a record is written in three pieces around
// its list of saved files: BeforeSaved, Saved, AfterSaved.
//
// To add a section (say "Security:" in text, "security" in JSON):
//  1. give RecordBody what the section is made from (filled in by Dumper::EndOfRecord);
//  2. write the section in TextRecord (record_text.cpp) and JsonRecord (record_json.cpp),
//     each called from BeforeSaved or AfterSaved where it stands in that format;
//  3. add it to the test of the record's keys and to a golden record in
//     tests/maildump/test_maildump.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar.h"
#include "charset/korvelchar.h"
#include "mime/mimemess.h"
#include "mime/partwalk.h"
#include "mime/savefile.h"
#include "textout.h"

namespace maildump {

// Beyond this depth part lines stop moving right and carry their level instead, so a
// pathologically deep tree does not print gigabytes of spaces.
constexpr int kMaxIndentLevel = 16;

// Where the record's message came from.
struct RecordSource {
  std::string file;
  std::uint64_t index = 0;   // its place in its mailbox, from 0
  std::uint64_t offset = 0;  // of its From_ line in an mbox; 0 otherwise
  bool inMbox = false;       // a message of an mbox: text records name index and offset
  bool inArchive = false;    // a message of an Outlook archive: records name its folder
  std::string folder{};      // its folder's path in the archive
};

// One part as the walk met it.
struct RecordPart {
  const korvel::TRoutedPart& routed;
  bool leaf;
  std::size_t size;        // decoded bytes, for a leaf
  const std::string& sha;  // of the decoded bytes, for a leaf in JSON
};

// A status that unwrapping found, with the path of the part whose subtree it covers.
struct SecurityEntry {
  std::string path;
  korvel::TPartStatus status;
};

// What the sections after the part list are made from.
struct RecordBody {
  const korvel::TMimeMess* mess = nullptr;
  const std::string* plain = nullptr;  // the plain-text pane's text; null when none
  // Signatures and encryption met, in walk order; the parts shown in a pane outside all
  // of them; and the innermost status over the plain text (null when outside).
  const std::vector<SecurityEntry>* security = nullptr;
  const std::vector<std::string>* outside = nullptr;
  const korvel::TPartStatus* plainCovering = nullptr;
  // What the message's invitations and contacts say (UTF-8).
  const korvel::calendar::TPartSummaries* summaries = nullptr;
  // Runs after each piece of a big body, to write out what is ready.
  std::function<void()> pieceDone;
};

class RecordWriter {
 public:
  virtual ~RecordWriter() = default;
  // Header fields, and the opening of the part list.
  virtual void Head(const RecordSource& source, const korvel::TMessHeader& h,
                    std::string& o) = 0;
  // Called for each part in walk order, the root first.
  virtual void Part(const RecordPart& part, std::string& o) = 0;
  virtual void BeforeSaved(const RecordBody& body, std::string& o) = 0;
  virtual void Saved(const std::vector<korvel::TSavedFile>& saved, std::string& o) = 0;
  virtual void AfterSaved(const RecordBody& body, std::string& o) = 0;
};

// first: the record opens the output (text records are set apart by a blank line).
std::unique_ptr<RecordWriter> MakeRecordWriter(bool json, bool first);

// Shared by both formats.
struct SystemText {
  SystemText();
  korvel::TCharsetCode charset;  // what names and fields are in, as the library gives them
  TerminalText term;
  // Valid UTF-8 of text in the system charset.
  std::string Utf8(std::string_view s) const;
};
// ISO 8601 local time with the zone offset the library converted it with.
std::string IsoDate(korvel::TDateTime value);
const char* PriorityName(korvel::TMessagePriority p);

}  // namespace maildump
