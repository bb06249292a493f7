/*
 * Turns raw message lines into a decoded header record and a part tree under one immutable, shared
 * option set. The entry points that take bytes, a view or a path create a message, fill its
 * SourceLines and pass it to Parse. Parse decodes the header first, then hands the root part to
 * SplitPart, which builds the tree and can prepare its HTML parts for a pane.
 */
#include "mime/mimeparser.h"

#include <utility>

#include "mime/displaycharset.h"
#include "mime/partwalk.h"

namespace korvel {

TMimeParser::TMimeParser() {
  // Most messages are parsed with the defaults: one set serves them all.
  static const auto kDefaults = std::make_shared<const TParserOptions>();
  options_ = kDefaults;
}

TMimeParser::TMimeParser(TParserOptions options)
    : options_(std::make_shared<const TParserOptions>(std::move(options))) {}

void TMimeParser::SplitPart(TMimePart& part) const {
  const TParserOptions& o = *options_;
  if (o.AssumedCharset) part.AssumedCharset = *o.AssumedCharset;
  // Unset and -1 differ: with a limit of 100 already on the part, unset keeps 100, while -1
  // replaces it with no limit.
  if (o.NestingLimit) part.NestingLimit = *o.NestingLimit;
  // Every part takes the options over from its parent; its split reads them.
  part.ParsedWith = options_;
  part.SplitIntoParts();
  // Has to follow the split, since the walk visits the subtree that the split builds.
  if (o.Html == THtmlPreparation::ForPane) {
    for (TPartWalk walk(&part); walk.Next();)
      if (RoutePart(*walk.Part()) == TPartRoute::HtmlPane) PrepareForHtmlPane(*walk.Part());
  }
}

void TMimeParser::Parse(TMimeMess& mess) const {
  TMessHeader& header = *mess.HeaderInfo;
  header.Reset();
  // Must precede DecodeHeaderLines, which converts each field to HeaderCharset as it reads it.
  if (options_->OutputCharset) header.HeaderCharset = *options_->OutputCharset;
  header.DecodeHeaderLines(mess.SourceLines);
  mess.RootPart->PartLines = mess.SourceLines;  // shares the bytes, copies nothing
  // Cleared before the split, so parsing the same message again does not keep warnings about its
  // former parts.
  mess.Diagnostics.Clear();
  mess.RootPart->Diagnostics = &mess.Diagnostics;
  SplitPart(*mess.RootPart);
}

// The header factory takes effect only here; Parse uses whatever HeaderInfo the message already
// has.
std::unique_ptr<TMimeMess> TMimeParser::NewMessage() const {
  return options_->Header ? std::make_unique<TMimeMess>(options_->Header)
                          : std::make_unique<TMimeMess>();
}

std::unique_ptr<TMimeMess> TMimeParser::ParseBytes(std::string_view bytes) const {
  std::unique_ptr<TMimeMess> mess = NewMessage();
  mess->SourceLines.LoadFromText(std::string(bytes));
  Parse(*mess);
  return mess;
}

std::unique_ptr<TMimeMess> TMimeParser::ParseView(std::string_view bytes,
                                                  std::shared_ptr<const void> owner) const {
  std::unique_ptr<TMimeMess> mess = NewMessage();
  mess->SourceLines.LoadFromView(bytes, std::move(owner));
  Parse(*mess);
  return mess;
}

std::unique_ptr<TMimeMess> TMimeParser::ParseFile(const std::string& path) const {
  std::unique_ptr<TMimeMess> mess = NewMessage();
  mess->SourceLines.LoadFromFile(path);
  Parse(*mess);
  return mess;
}

std::unique_ptr<TMimeMess> ParseMessageBytes(std::string_view bytes,
                                             const TParserOptions& options) {
  return TMimeParser(options).ParseBytes(bytes);
}

std::unique_ptr<TMimeMess> ParseMessageFile(const std::string& path,
                                            const TParserOptions& options) {
  return TMimeParser(options).ParseFile(path);
}

}  // namespace korvel
