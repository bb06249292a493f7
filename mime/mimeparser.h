// The parser: turns a byte range into a message (header record and part tree) under a set
// of options. The range may be a whole file, a mapped view, or a slice of a larger file
// (one message of a mailbox, a decrypted body); the parser never opens a file itself,
// except through the ParseMessageFile convenience.
//
//   TParserOptions options;
//   options.OutputCharset = csUtf8;  // text and names in UTF-8, whatever the locale
//   options.NestingLimit = 100;
//   std::unique_ptr<TMimeMess> mess = ParseMessageBytes(bytes, options);
//   for (TPartWalk walk(mess->RootPart.get()); walk.Next();) { ... }
//
// The policy lives here; the parts keep the data. TMimeMess::ParseMessage and
// TMimePart::SplitIntoParts are this parser with default options.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "charset/korvelchar.h"
#include "mime/mimemess.h"
#include "mime/mimepart.h"

namespace korvel {

enum class THtmlPreparation : std::uint8_t {
  // HTML parts decode as text parts do; a document that names its own charset keeps it.
  AsSent,
  // For a pane that reads whatever charset it is told (PrepareForHtmlPane): the charset
  // of the Content-Type field outranks the document's own.
  ForPane,
};

// An unset option leaves what the message's root part already holds (the user's charset
// for both charsets, no nesting limit, unless a caller set them on the part).
struct TParserOptions {
  // Charset of text that names none (AssumedCharset of every part).
  std::optional<std::string> AssumedCharset;
  // Charset that decoded text and file names are converted to (OutputCharset of every
  // part, from its split on).
  std::optional<TCharsetCode> OutputCharset;
  // Levels below the root that are split into parts; -1 for no limit (NestingLimit).
  std::optional<std::int32_t> NestingLimit;
  THtmlPreparation Html = THtmlPreparation::AsSent;
  // Makes the header record; TMessHeader when empty.
  HeaderFactory Header;
};

class TMimeParser {
 public:
  TMimeParser();
  explicit TMimeParser(TParserOptions options);

  const TParserOptions& Options() const { return *options_; }

  // Parses what mess.SourceLines holds: the header record, then the part tree, with the
  // warnings in mess.Diagnostics. TMimeMess::ParseMessage.
  void Parse(TMimeMess& mess) const;
  // Splits part and its whole subtree from its PartLines. TMimePart::SplitIntoParts.
  void SplitPart(TMimePart& part) const;

  // A new message from bytes, copied once.
  std::unique_ptr<TMimeMess> ParseBytes(std::string_view bytes) const;
  // A new message from bytes that stay where they are: lines point into them, and owner
  // (may be null when the caller keeps the bytes alive longer than the message and every
  // list taken from it) is held for as long as any line does. For a mapped file or a
  // slice of one.
  std::unique_ptr<TMimeMess> ParseView(std::string_view bytes,
                                       std::shared_ptr<const void> owner) const;
  // A new message from a file, read (or, when big, mapped) whole; throws
  // std::system_error naming the file when it cannot be read.
  std::unique_ptr<TMimeMess> ParseFile(const std::string& path) const;

 private:
  std::unique_ptr<TMimeMess> NewMessage() const;
  std::shared_ptr<const TParserOptions> options_;
};

// The road for other readers (mailboxes, unwrapped bodies, Outlook files): parse this byte
// range with these options.
std::unique_ptr<TMimeMess> ParseMessageBytes(std::string_view bytes,
                                             const TParserOptions& options = {});
std::unique_ptr<TMimeMess> ParseMessageFile(const std::string& path,
                                            const TParserOptions& options = {});

}  // namespace korvel
