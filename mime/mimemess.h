// A whole message: its lines, its decoded header record and its part tree.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "charset/korvelchar.h"
#include "mime/mimepart.h"
#include "util/korvelutil.h"
#include "util/linelist.h"

namespace korvel {

struct TMessageWarning {
  TWarningCode Code;
  std::string Path;
  std::size_t Line;
  std::string Text;
};

enum TMessagePriority : std::uint8_t {
  PriorityUnknown, PriorityLow, PriorityNormal, PriorityHigh
};

class TMessHeader {
 public:
  TMessHeader();
  virtual ~TMessHeader();

  std::string FromText;
  TLineList Recipients;
  TLineList CopyRecipients;
  std::string SubjectText;
  std::string OrganizationText;
  TLineList OtherHeaders;
  TDateTime MessageDate = 0;
  std::string MailerName;
  TCharsetCode HeaderCharset;
  std::string ReplyAddress;
  std::string MessageIdent;
  TMessagePriority PriorityLevel = PriorityUnknown;
  TMessagePriority SeenPriority = PriorityUnknown;
  TMessagePriority SeenXPriority = PriorityUnknown;
  TMessagePriority SeenMsMailPriority = PriorityUnknown;

  // True when the unfolded header line was recognised (whether or not a value was stored).
  virtual bool ApplyHeaderLine(const std::string& line);
  virtual void Reset();
  void DecodeHeaderLines(const TLineList& lines);
  static TMessagePriority PriorityFromLine(std::string_view line);
};

// Makes the header record of a container: a TMessHeader or a class derived from it.
using HeaderFactory = std::function<std::unique_ptr<TMessHeader>()>;

template <class THeader>
HeaderFactory MakeHeaderFactory() {
  return [] { return std::unique_ptr<TMessHeader>(new THeader()); };
}

class TMimeMess {
 public:
  TMimeMess();
  explicit TMimeMess(const HeaderFactory& factory);
  virtual ~TMimeMess();
  TMimeMess(const TMimeMess&) = delete;
  TMimeMess& operator=(const TMimeMess&) = delete;

  std::unique_ptr<TMimePart> RootPart;
  TLineList SourceLines;
  std::unique_ptr<TMessHeader> HeaderInfo;
  // What parsing and decoding this message tolerated; decoding parts later may add to it.
  TDiagnostics Diagnostics;

  virtual void Reset();
  void ParseMessage();
  // The diagnostics with the path of each part ("" for the root, "1.2", ...), in the
  // order they were met.
  std::vector<TMessageWarning> Warnings() const;
};

}  // namespace korvel
