// What the search index and the message list know of one message, read from its bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// The list's row of a message, and what threading needs. Text is UTF-8.
struct TMessageSummary {
  std::uint32_t File = 0;    // index into the store's file list
  std::uint64_t Offset = 0;  // of the message's bytes (after a From_ line) in that file
  std::uint64_t Length = 0;
  std::int64_t Date = 0;     // seconds since 1970 UTC; 0 when the message has none
  std::string From;
  std::string To;
  std::string Subject;
  std::string MessageId;     // without the angle brackets
  std::vector<std::string> References;  // References, then In-Reply-To, oldest first
  bool HasAttachments = false;
};

// The words a message is found by, beyond its summary. UTF-8.
struct TMessageText {
  std::string Body;         // every text part shown, HTML reduced to its text
  std::string Attachments;  // file names, one per line
};

// Parses one message (its bytes, without a From_ line) into both. Never throws on bad
// input: what cannot be read is left out.
void ReadMessageText(std::string bytes, TMessageSummary& summary, TMessageText* text);

// The text a reader sees of an HTML document: tags and scripts gone, entities decoded.
std::string HtmlToText(std::string_view html);

// The ids inside angle brackets of a Message-ID, References or In-Reply-To value.
std::vector<std::string> MessageIds(std::string_view value);

// Mail date (local time days, as the library decodes it) to seconds since 1970 UTC.
std::int64_t UnixTime(double localDays);

}  // namespace korvel
