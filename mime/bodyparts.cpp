/*
 * Walks a message tree through a stack of container frames and collects the text for two panes.
 * Enter pushes a frame for a container and works out a part's role from the frame on top; Take
 * then files the decoded body under that role, after the blocks of forwarded messages still open
 * above it. PlainText and HtmlText join the collected items at the end. Parts must arrive depth
 * first with their true levels, since Pop uses the level alone to tell which containers have
 * ended. Items and frames keep pointers to the parts, so the tree must outlive them.
 */
#include "mime/bodyparts.h"

#include <algorithm>
#include <string_view>

#include "mime/htmlcharset.h"
#include "mime/mimeinln.h"
#include "util/korvelutil.h"

namespace korvel {

namespace {

// A part a reader saves rather than shows.
bool Saved(const TMimePart& part) {
  return !part.PartFileName.empty() || part.FileNameGiven ||
         EqualsNoCase(part.DispositionType, "attachment");
}

bool IsPlain(const TMimePart& part) { return EqualsNoCase(part.MediaSubtype, "plain"); }

bool Subtype(const TMimePart& part, std::string_view subtype) {
  return part.PrimaryKind == pkMultipart && EqualsNoCase(part.MediaSubtype, subtype);
}

// Brackets and blanks go from both ends, so " <a@b> " and "a@b" compare equal as ids.
std::string_view WithoutBrackets(std::string_view id) {
  id = TrimView(id);
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  return TrimView(id);
}

// The root of a multipart/related: the part its start parameter names, else the first.
const TMimePart* RelatedRoot(const TMimePart& related) {
  std::string start;
  for (const std::string_view line : related.HeaderLines.Lines())
    if (StartsWithNoCase(line, "CONTENT-TYPE:")) start = ExtractParamValue(line, "start").Value;
  // An empty start, or one that matches no direct sub-part, falls through to the first sub-part.
  if (!WithoutBrackets(start).empty())
    for (int i = 0; i < related.SubPartCount(); ++i)
      if (WithoutBrackets(related.SubPart(i)->PartId) == WithoutBrackets(start))
        return related.SubPart(i);
  return related.SubPart(0);
}

// Which panes a subtree could fill, judged from its parts' headers. Looks at a bounded
// number of parts: alternatives nested without end must not cost the square of the tree.
TBodyRole CanShow(const TMimePart& top) {
  TBodyRole can;
  std::vector<const TMimePart*> todo{&top};
  for (int budget = 1024; !todo.empty() && budget > 0 && !(can.Plain && can.Html); --budget) {
    const TMimePart* part = todo.back();
    todo.pop_back();
    if (part->PrimaryKind == pkText && part->SubPartCount() == 0) {
      // Any text subtype other than plain counts for the HTML pane, as it does in Take.
      if (!Saved(*part)) (IsPlain(*part) ? can.Plain : can.Html) = true;
      continue;
    }
    if (part->PrimaryKind == pkMessage && EqualsNoCase(part->DispositionType, "attachment"))
      continue;
    if (Subtype(*part, "related")) {
      if (const TMimePart* root = RelatedRoot(*part)) todo.push_back(root);
      continue;
    }
    // Pushed in reverse so that the first sub-part is popped first and the budget is spent in
    // document order.
    for (int i = part->SubPartCount() - 1; i >= 0; --i) todo.push_back(part->SubPart(i));
  }
  return can;
}

void AppendEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

constexpr std::string_view kPlainRule = "----------------------------------------";
constexpr std::string_view kHtmlRule = "<hr style=\"border:0;border-top:1px solid #ccc\">";

}  // namespace

// The first non-empty value of a field wins. From and Subject have their encoded words decoded;
// Date is copied as it stands. The lines come out in the fixed order From, Date, Subject, whatever
// their order in the header.
std::string ForwardedBlock(const TMimePart& message, TCharsetCode target) {
  const TMimePart* inner = message.SubPart(0);
  if (!inner) return {};
  std::string from, date, subject;
  for (const std::string_view line : inner->HeaderLines.Lines()) {
    const std::string_view value = TrimView(SplitAfterView(line, ":"));
    if (from.empty() && StartsWithNoCase(line, "FROM:"))
      from = DecodeHeaderWords(value, target);
    else if (date.empty() && StartsWithNoCase(line, "DATE:"))
      date = std::string(value);
    else if (subject.empty() && StartsWithNoCase(line, "SUBJECT:"))
      subject = DecodeHeaderWords(value, target);
  }
  std::string block;
  for (const auto& [label, value] : {std::pair<std::string_view, const std::string&>{"From: ", from},
                                     {"Date: ", date},
                                     {"Subject: ", subject}}) {
    if (value.empty()) continue;
    block += label;
    block += value;
    block += "\r\n";
  }
  return block;
}

// Drops the containers that ended before a part at this level: with frames at levels 0, 1 and 2,
// Pop(1) leaves level 0. The placed counts are cut to the new depth, or a later frame at a reused
// index would pass for one whose block was already placed.
void TBodyAssembler::Pop(int level) {
  while (!frames_.empty() && frames_.back().Level >= level) frames_.pop_back();
  plainPlaced_ = std::min(plainPlaced_, frames_.size());
  htmlPlaced_ = std::min(htmlPlaced_, frames_.size());
}

TBodyRole TBodyAssembler::Enter(const TMimePart& part, int level) {
  Pop(level);
  TBodyRole role{true, true};
  if (!frames_.empty()) {
    const TFrame& parent = frames_.back();
    role = parent.Role;
    if (parent.Chooses) {
      // A choice narrows the inherited role and never widens it, so a pane refused higher up stays
      // refused below. A null choice matches no child.
      role.Plain = role.Plain && &part == parent.PlainChoice;
      role.Html = role.Html && &part == parent.HtmlChoice;
    }
  }
  const bool container = part.SubPartCount() > 0 || part.PrimaryKind == pkMultipart ||
                         part.PrimaryKind == pkMessage;
  if (container) {
    TFrame frame{level, &part, role};
    if (Subtype(part, "alternative")) {
      // The last alternative each pane can show; a plain one shows in the HTML pane
      // when no alternative has HTML.
      frame.Chooses = true;
      // Later matches overwrite earlier ones. For plain then HTML, PlainChoice is the first and
      // HtmlChoice the second; for two plain parts both end on the second.
      for (int i = 0; i < part.SubPartCount(); ++i) {
        const TBodyRole can = CanShow(*part.SubPart(i));
        if (can.Plain) frame.PlainChoice = part.SubPart(i);
        if (can.Html) frame.HtmlChoice = part.SubPart(i);
      }
      if (!frame.HtmlChoice) frame.HtmlChoice = frame.PlainChoice;
    } else if (Subtype(part, "related")) {
      frame.Chooses = true;
      frame.PlainChoice = frame.HtmlChoice = RelatedRoot(part);
    }
    // A message at level 0 is the one being read, so it gets no block of its own.
    frame.Forward = part.PrimaryKind == pkMessage && level > 0;
    frames_.push_back(frame);
  }
  return role;
}

void TBodyAssembler::PlaceBlocks(bool plain, bool html, TCharsetCode target) {
  // Frames below the counts were placed already: each frame is looked at once per pane,
  // however deep the tree.
  auto place = [&](std::vector<TItem>& items, std::size_t& placed) {
    // The count moves past frames that are no forward or gave an empty block too. A second text
    // inside the same forwarded message therefore gets no second block.
    for (; placed < frames_.size(); ++placed) {
      if (!frames_[placed].Forward) continue;
      std::string block = ForwardedBlock(*frames_[placed].Part, target);
      if (!block.empty()) items.push_back({nullptr, std::move(block), false, true, target});
    }
  };
  if (plain) place(plain_, plainPlaced_);
  if (html) place(html_, htmlPlaced_);
}

void TBodyAssembler::Take(const TMimePart& part, TBodyRole role, int level) {
  // Ends containers deeper than this part but keeps a frame at its own level, which Enter may just
  // have pushed for it.
  Pop(level + 1);
  const std::string& body = part.DecodedBody.Data();
  const bool plain = IsPlain(part);
  // Set before the blank test, so a part of only blank lines still marks its pane as present
  // though it adds no item.
  if (plain && role.Plain) hasPlain_ = true;
  if (!plain && role.Html) hasHtml_ = true;
  // A part of only blank lines would give a separator around nothing.
  if (TrimView(body).empty()) return;
  const bool toPlain = plain && role.Plain;
  const bool toHtml = role.Html;
  PlaceBlocks(toPlain, toHtml, part.OutputCharset);
  if (toPlain) plain_.push_back({&part, body, false, true, part.OutputCharset});
  if (toHtml) {
    TItem item{&part, body, plain, true, part.OutputCharset};
    // An HTML text that names its charset is left in it, unless told otherwise.
    if (!plain && part.TranscodeText && !part.TranscodeHtmlAlways) {
      if (const std::string declared = HtmlDeclaredCharset(body); !declared.empty()) {
        item.Converted = false;
        item.Charset = DecodingCharset(declared, body);
      }
    } else if (!part.TranscodeText) {
      // The bytes were left unconverted, so their own charset is noted for HtmlText to convert
      // from when it joins several items.
      item.Converted = false;
      item.Charset = DecodingCharset(part.DeclaredCharset);
    }
    html_.push_back(std::move(item));
  }
}

// A rule separates two texts, but none follows a block, which belongs to the text after it. Texts
// "a" and "b" give "a", a line break, the rule, a line break and "b".
std::string TBodyAssembler::PlainText() const {
  if (plain_.size() == 1) return plain_.front().Text;
  std::string out;
  bool afterBlock = false;
  for (std::size_t i = 0; i < plain_.size(); ++i) {
    const TItem& item = plain_[i];
    if (i > 0 && !afterBlock) {
      if (!out.empty() && out.back() != '\n') out += "\r\n";
      out += kPlainRule;
      out += "\r\n";
    }
    out += item.Text;
    if (!item.Part) out += "\r\n";  // a blank line between the block and its text
    afterBlock = !item.Part;
  }
  return out;
}

// Clears the items but not hasPlain_, so HasPlain still answers true afterwards.
std::string TBodyAssembler::TakePlainText() {
  std::string text = plain_.size() == 1 ? std::move(plain_.front().Text) : PlainText();
  plain_.clear();
  return text;
}

std::string TBodyAssembler::HtmlText() const {
  // Plain parts alone may have filled html_; without an HTML part they make no document.
  if (!hasHtml_) return {};
  // HtmlCharset repeats this test. The two must stay alike, or the charset named would not be that
  // of the bytes returned here.
  if (html_.size() == 1 && html_.front().Part && !html_.front().PlainText)
    return html_.front().Text;
  std::string out;
  bool afterBlock = false;
  for (std::size_t i = 0; i < html_.size(); ++i) {
    const TItem& item = html_[i];
    if (i > 0 && !afterBlock) out += kHtmlRule;
    const std::string utf8 =
        item.Charset == csUtf8 ? item.Text : ConvertCharset(item.Text, item.Charset, csUtf8);
    if (!item.Part) {
      out += "<div style=\"color:#555;margin:0.5em 0\">";
      // Block lines end in CRLF, so "From: x\r\n" becomes "From: x<br>" and the loop stops with no
      // empty line after it.
      for (std::string_view rest = utf8; !rest.empty();) {
        const std::size_t end = rest.find("\r\n");
        AppendEscaped(out, rest.substr(0, end));
        out += "<br>";
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
      }
      out += "</div>";
    } else if (item.PlainText) {
      out += "<pre style=\"white-space:pre-wrap\">";
      AppendEscaped(out, utf8);
      out += "</pre>";
    } else {
      out += utf8;
    }
    afterBlock = !item.Part;
  }
  return out;
}

std::string TBodyAssembler::HtmlCharset() const {
  if (html_.size() == 1 && html_.front().Part && !html_.front().PlainText) {
    const TItem& item = html_.front();
    return item.Converted ? CharsetToName(item.Part->OutputCharset) : std::string();
  }
  return CharsetToName(csUtf8);
}

}  // namespace korvel
