// The record as text for a terminal: one field a line, nothing that can steer it.
#include <algorithm>

#include "record.h"
#include "util/korvelutil.h"

using namespace korvel;

namespace maildump {
namespace {

// Unlike the JSON record, which keeps most keys even when empty, this one leaves out fields and
// sections that have nothing to say. Header fields and names taken from the message go through
// AppendField with the terminal settings in sys_.
class TextRecord final : public RecordWriter {
 public:
  explicit TextRecord(bool first) : first_(first) {}

  void Head(const RecordSource& source, const TMessHeader& h, std::string& o) override {
    // The blank line goes before a record and not after it, so the output neither starts nor ends
    // with a separator.
    if (!first_) o += '\n';
    // With file "a.pst", folder "Inbox" and index 3 this gives "a.pst / Inbox #3"; a message of an
    // mbox shows its offset instead of a folder.
    if (source.inArchive)
      Field(o, "File", source.file + " / " + source.folder + " #" + std::to_string(source.index));
    else if (source.inMbox)
      Field(o, "File", source.file + " #" + std::to_string(source.index) + " (offset " +
                           std::to_string(source.offset) + ")");
    else
      Field(o, "File", source.file);
    Field(o, "From", h.FromText);
    // One "To" line for each recipient, so a long list is not run together.
    for (std::size_t i = 0; i < h.Recipients.Count(); ++i) Field(o, "To", h.Recipients[i]);
    for (std::size_t i = 0; i < h.CopyRecipients.Count(); ++i)
      Field(o, "Cc", h.CopyRecipients[i]);
    Field(o, "Subject", h.SubjectText);
    if (h.MessageDate != 0) Field(o, "Date", IsoDate(h.MessageDate));
    Field(o, "Organization", h.OrganizationText);
    Field(o, "Reply-To", h.ReplyAddress);
    Field(o, "Message-ID", h.MessageIdent);
    Field(o, "X-Mailer", h.MailerName);
    if (h.PriorityLevel != PriorityUnknown) Field(o, "Priority", PriorityName(h.PriorityLevel));
    if (h.OtherHeaders.Count() > 0) {
      o += "Other headers:\n";
      for (std::size_t i = 0; i < h.OtherHeaders.Count(); ++i) {
        o += "  ";
        AppendField(o, h.OtherHeaders[i], sys_.term);
        o += '\n';
      }
    }
    o += "Parts:\n";
  }

  void Part(const RecordPart& p, std::string& o) override {
    const TMimePart& part = *p.routed.Part;
    const int level = p.routed.Level;
    // Level 0 is indented by 2 spaces, level 3 by 8 and level 16 by 34. Level 20 also gets 34,
    // followed by "[20] " to show the real depth.
    o.append(2 + 2 * static_cast<std::size_t>(std::min(level, kMaxIndentLevel)), ' ');
    if (level > kMaxIndentLevel) o += "[" + std::to_string(level) + "] ";
    Lower(o, part.MediaType);
    o += '/';
    Lower(o, part.MediaSubtype);
    o += ", ";
    Lower(o, part.TransferEncoding);
    // The charset is shown for text parts alone, though the JSON record gives the declared name
    // for every part.
    if (part.PrimaryKind == pkText && !part.DeclaredCharsetName.empty()) {
      o += ", charset ";
      AppendField(o, part.DeclaredCharsetName, sys_.term);
    }
    if (!part.PartFileName.empty()) {
      o += ", file \"";
      AppendField(o, part.PartFileName, sys_.term);
      o += '"';
    }
    if (!part.DispositionType.empty()) {
      o += ", ";
      Lower(o, part.DispositionType);
    }
    if (p.leaf) o += ", " + std::to_string(p.size) + (p.size == 1 ? " byte" : " bytes");
    o += '\n';
  }

  // Warnings come before the list of saved files here, while the JSON record writes them after it.
  void BeforeSaved(const RecordBody& body, std::string& o) override {
    Security(body, o);
    if (body.summaries) Summaries(*body.summaries, o);
    Warnings(*body.mess, o);
  }

  void Saved(const std::vector<TSavedFile>& saved, std::string& o) override {
    // The heading depends on there being files, so an empty list leaves no trace in the record.
    if (saved.empty()) return;
    o += "Saved:\n";
    for (const auto& s : saved) {
      o += "  ";
      AppendField(o, s.Path, sys_.term);
      if (s.Reused) o += " (identical file already there)";
      o += '\n';
    }
  }

  void AfterSaved(const RecordBody& body, std::string& o) override {
    // A null pointer means there is no plain text and drops the section; an empty string still
    // gets its heading.
    if (!body.plain) return;
    // With signed or encrypted parts in the message, the heading must say which of them covers the
    // text; a null plainCovering means that none does. Without such parts the plain heading is
    // enough.
    if (body.security && !body.security->empty()) {
      // Whether the text shown is the signed or decrypted one, or text beside it.
      if (body.plainCovering)
        o += "Plain text (" + body.plainCovering->Kind + ", " + body.plainCovering->Status +
             "):\n";
      else
        o += "Plain text (outside the signed and encrypted parts):\n";
    } else {
      o += "Plain text:\n";
    }
    // pieceDone is handed on so that a big body can be written out while it is still being
    // formatted.
    AppendBody(o, *body.plain, sys_.term, body.pieceDone);
  }

 private:
  void Field(std::string& o, std::string_view label, std::string_view value) const {
    if (value.empty()) return;
    o += label;
    o += ": ";
    AppendField(o, value, sys_.term);
    o += '\n';
  }

  // A header value in lower case, as a field of the listing.
  void Lower(std::string& o, std::string_view value) const {
    // Values of up to 64 bytes are lowered on the stack, which avoids a string per call. The
    // buffer has no terminating zero, so the view built from it must carry the length.
    char small[64];
    if (value.size() > sizeof small) {
      AppendField(o, LowerAscii(value), sys_.term);
      return;
    }
    for (std::size_t i = 0; i < value.size(); ++i) small[i] = ToLowerAscii(value[i]);
    AppendField(o, std::string_view(small, value.size()), sys_.term);
  }

  void Security(const RecordBody& body, std::string& o) const {
    if (!body.security || body.security->empty()) return;
    o += "Security:\n";
    for (const SecurityEntry& e : *body.security) {
      o += e.path.empty() ? std::string("  part root: ") : "  part " + e.path + ": ";
      // Joined first and passed on as one field, so kind, protocol and status all get the same
      // terminal treatment.
      AppendField(o, e.status.Kind + " (" + e.status.Protocol + "), " + e.status.Status, sys_.term);
      if (!e.status.Signer.empty()) {
        o += ", by ";
        AppendField(o, e.status.Signer, sys_.term);
      }
      o += '\n';
      std::string_view detail = e.status.Detail;
      // Splits the detail so that each line gets its own indent: "a\nb" gives two lines, and a
      // final newline adds no empty one. The test for npos is what ends the loop, since npos + 1
      // wraps to 0 and would start the text over.
      while (!detail.empty()) {
        const std::size_t end = detail.find('\n');
        o += "    ";
        AppendField(o, detail.substr(0, end), sys_.term);
        o += '\n';
        detail = end == std::string_view::npos ? std::string_view() : detail.substr(end + 1);
      }
    }
    // Reached only when the list above was not empty, so "them" refers to the entries just
    // printed.
    if (body.outside && !body.outside->empty()) {
      o += "  outside them, not covered:";
      for (const std::string& path : *body.outside) o += path.empty() ? " root" : " " + path;
      o += '\n';
    }
  }

  // Invitations and contacts, one indented block each; their text is UTF-8.
  void Summaries(const calendar::TPartSummaries& s, std::string& o) const {
    // The first line of a block is indented by 2 spaces and the following ones by 4, which sets
    // entries apart without blank lines. The text is UTF-8, but sys_.term is set up for the system
    // charset, so each line is converted before AppendField sees it.
    auto block = [&](const std::string& lines) {
      std::size_t start = 0;
      while (start < lines.size()) {
        std::size_t end = lines.find('\n', start);
        if (end == std::string::npos) end = lines.size();
        o += start == 0 ? "  " : "    ";
        AppendField(o, ConvertCharset(std::string_view(lines).substr(start, end - start), csUtf8, sys_.charset),
                    sys_.term);
        o += '\n';
        start = end + 1;
      }
    };
    if (!s.Events.empty()) {
      o += "Calendar:\n";
      // The event's title heads its block, with the calendar's method beside it.
      for (const calendar::TCalendarEvent& e : s.Events) {
        std::string text = calendar::EventText(e);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test; "What: Lunch" becomes "Lunch".
        if (text.rfind("What: ", 0) == 0) text.erase(0, 6);
        if (!e.Method.empty()) text.insert(text.find('\n'), " (" + e.Method + ")");
        block(text);
      }
    }
    if (!s.Contacts.empty()) {
      o += "Contacts:\n";
      for (const calendar::TContact& c : s.Contacts) block(calendar::ContactText(c));
    }
  }

  void Warnings(const TMimeMess& mess, std::string& o) const {
    const std::vector<TMessageWarning> warnings = mess.Warnings();
    if (warnings.empty()) return;
    o += "Warnings:\n";
    for (const auto& w : warnings) {
      o += "  ";
      o += WarningCodeName(w.Code);
      // Paths of deep parts grow with the square of the depth; the level says enough.
      const std::size_t level = static_cast<std::size_t>(
          w.Path.empty() ? 0 : std::count(w.Path.begin(), w.Path.end(), '.') + 1);
      // The level is the number of dots plus one: "1.2.3" is level 3 and printed as a path, while
      // a path with 16 dots is level 17 and printed as "level 17".
      if (w.Path.empty())
        o += " (part root";
      else if (level > kMaxIndentLevel)
        o += " (part at level " + std::to_string(level);
      else
        o += " (part " + w.Path;
      o += ", line " + std::to_string(w.Line + 1) + "): ";
      AppendField(o, w.Text, sys_.term);
      o += '\n';
    }
  }

  SystemText sys_;
  bool first_;
};

}  // namespace

// The signature must match the declaration in record.cpp, through which MakeRecordWriter reaches
// this class.
std::unique_ptr<RecordWriter> MakeTextRecord(bool first) {
  return std::make_unique<TextRecord>(first);
}

}  // namespace maildump
