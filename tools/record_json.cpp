// The record as one JSON object on one line (JSON Lines), all strings valid UTF-8.
#include <nlohmann/json.hpp>

#include "record.h"
#include "util/korvelutil.h"

using namespace korvel;

namespace maildump {
namespace {

// Records are written straight into the output: most of a record is short strings, and
// a document tree per record cost a fifth of the time of reading a mailbox. The rare
// nested sections (invitations, contacts) are built with nlohmann::json.
class JsonRecord final : public RecordWriter {
 public:
  // Leaves both the object and its "parts" array open: Part adds the elements and BeforeSaved
  // closes the array, so the output is valid JSON only when the pieces come in the order Head,
  // Part, BeforeSaved, Saved, AfterSaved.
  void Head(const RecordSource& source, const TMessHeader& h, std::string& o) override {
    Text(o, "{\"file\":", source.file);
    Text(o, ",\"source\":{\"file\":", source.file);
    // An archive message is located by folder and index and has no "offset" key; other inputs get
    // index and offset, even when these are 0.
    if (source.inArchive) {
      Text(o, ",\"folder\":", source.folder);
      Number(o, ",\"index\":", source.index);
    } else {
      Number(o, ",\"index\":", source.index);
      Number(o, ",\"offset\":", source.offset);
    }
    Text(o, "},\"from\":", h.FromText);
    List(o, ",\"to\":", h.Recipients);
    List(o, ",\"cc\":", h.CopyRecipients);
    Text(o, ",\"subject\":", h.SubjectText);
    Text(o, ",\"organization\":", h.OrganizationText);
    Text(o, ",\"reply_to\":", h.ReplyAddress);
    Text(o, ",\"message_id\":", h.MessageIdent);
    Text(o, ",\"mailer\":", h.MailerName);
    o += ",\"date\":";
    // A date of 0 counts as no date and becomes a bare null, so the key is present in either case.
    if (h.MessageDate == 0)
      o += "null";
    else
      AppendJsonString(o, IsoDate(h.MessageDate));
    Ascii(o, ",\"priority\":", PriorityName(h.PriorityLevel));
    List(o, ",\"other_headers\":", h.OtherHeaders);
    o += ",\"parts\":[";
  }

  void Part(const RecordPart& p, std::string& o) override {
    const TMimePart& part = *p.routed.Part;
    // The root has an empty path and comes first, so a non-empty path means that an element
    // already stands before this one and needs a comma.
    if (!p.routed.Path.empty()) o += ',';
    Ascii(o, "{\"path\":", p.routed.Path);
    Number(o, ",\"level\":", p.routed.Level);
    Text(o, ",\"type\":", LowerAscii(part.MediaType));
    Text(o, ",\"subtype\":", LowerAscii(part.MediaSubtype));
    Text(o, ",\"encoding\":", LowerAscii(part.TransferEncoding));
    Text(o, ",\"charset\":", part.DeclaredCharsetName);
    Text(o, ",\"filename\":", part.PartFileName);
    Text(o, ",\"disposition\":", LowerAscii(part.DispositionType));
    Text(o, ",\"content_id\":", part.PartId);
    Text(o, ",\"description\":", part.PartDescription);
    Ascii(o, ",\"route\":", RouteName(p.routed.Route));
    // Parts that are not leaves have neither key, so a reader can tell them from a leaf of size 0.
    if (p.leaf) {
      Number(o, ",\"size\":", p.size);
      Ascii(o, ",\"sha256\":", p.sha);
    }
    o += '}';
  }

  void BeforeSaved(const RecordBody& body, std::string& o) override {
    // Closes the array that Head opened. "security" is written even when there is no list, as an
    // empty array.
    o += "],\"security\":[";
    if (body.security) {
      bool first = true;
      for (const SecurityEntry& e : *body.security) {
        o += first ? "{\"path\":" : ",{\"path\":";
        first = false;
        AppendJsonString(o, e.path);
        Ascii(o, ",\"kind\":", e.status.Kind);
        Ascii(o, ",\"protocol\":", e.status.Protocol);
        Ascii(o, ",\"status\":", e.status.Status);
        Text(o, ",\"signer\":", e.status.Signer);
        Text(o, ",\"detail\":", e.status.Detail);
        o += '}';
      }
    }
    o += ']';
    // Without summaries the "calendar" and "contacts" keys are left out altogether, unlike
    // "security"; with them, both appear even if empty.
    if (body.summaries) Summaries(*body.summaries, o);
    // The key ends this piece without its value, which Saved must supply next, even for a message
    // with no saved files.
    o += ",\"saved\":";
  }

  void Saved(const std::vector<TSavedFile>& saved, std::string& o) override {
    o += '[';
    bool first = true;
    for (const auto& s : saved) {
      o += first ? "{\"name\":" : ",{\"name\":";
      first = false;
      // The key went out with the opening brace above, so this is the overload that takes a value
      // alone.
      Text(o, s.Name);
      Text(o, ",\"path\":", s.Path);
      o += s.Reused ? ",\"reused\":true}" : ",\"reused\":false}";
    }
    o += ']';
  }

  // Expects body.mess to be set, as it is dereferenced untested. The newline after the closing
  // brace ends the JSON Lines record, so nothing may be added to it afterwards.
  void AfterSaved(const RecordBody& body, std::string& o) override {
    Warnings(*body.mess, o);
    o += "}\n";
  }

 private:
  void Warnings(const TMimeMess& mess, std::string& o) const {
    o += ",\"warnings\":[";
    bool first = true;
    for (const auto& w : mess.Warnings()) {
      o += first ? "{\"code\":" : ",{\"code\":";
      first = false;
      AppendJsonString(o, WarningCodeName(w.Code));
      // The line is written as the library counts it; the text record prints the same number plus
      // one.
      Number(o, ",\"line\":", w.Line);
      Ascii(o, ",\"path\":", w.Path);
      Text(o, ",\"text\":", w.Text);
      o += '}';
    }
    o += ']';
  }

  // Invitations and contacts; their text is UTF-8 already.
  static void Summaries(const calendar::TPartSummaries& s, std::string& o) {
    // dump() throws on a string that is not valid UTF-8, so each string passes through here before
    // it enters the tree.
    auto text = [](const std::string& t) { return ValidUtf8(t); };
    auto list = [&](const std::vector<std::string>& v) {
      nlohmann::ordered_json a = nlohmann::ordered_json::array();
      for (const std::string& t : v) a.push_back(text(t));
      return a;
    };
    // The ordered variant keeps keys in the order they are assigned below; plain nlohmann::json
    // would sort them by name.
    nlohmann::ordered_json events = nlohmann::ordered_json::array();
    for (const calendar::TCalendarEvent& e : s.Events) {
      nlohmann::ordered_json j;
      j["method"] = text(e.Method);
      j["summary"] = text(e.Summary);
      j["start"] = text(e.Start);
      j["end"] = text(e.End);
      j["all_day"] = e.AllDay;
      j["location"] = text(e.Location);
      j["organizer"] = text(e.Organizer);
      j["attendees"] = list(e.Attendees);
      j["recurrence"] = text(e.Recurrence);
      j["exceptions"] = list(e.Exceptions);
      j["status"] = text(e.Status);
      events.push_back(std::move(j));
    }
    nlohmann::ordered_json contacts = nlohmann::ordered_json::array();
    for (const calendar::TContact& c : s.Contacts) {
      nlohmann::ordered_json j;
      j["name"] = text(c.Name);
      j["organization"] = text(c.Organization);
      j["title"] = text(c.Title);
      j["emails"] = list(c.Emails);
      j["phones"] = list(c.Phones);
      j["addresses"] = list(c.Addresses);
      contacts.push_back(std::move(j));
    }
    // Called without an indent, dump() puts no line breaks between elements and escapes those
    // inside strings, which keeps the record on one line.
    o += ",\"calendar\":" + events.dump() + ",\"contacts\":" + contacts.dump();
  }

  // A key (with the punctuation before it) and its value.
  void Text(std::string& o, std::string_view key, std::string_view s) const {
    o += key;
    Text(o, s);
  }
  void List(std::string& o, std::string_view key, const TLineList& list) const {
    o += key;
    List(o, list);
  }
  // A value the program made itself, not in the system charset.
  static void Ascii(std::string& o, std::string_view key, std::string_view s) {
    o += key;
    AppendJsonString(o, s);
  }
  // A template because the callers pass integers of several types, from a part's level to 64-bit
  // offsets; the digits go out unquoted.
  template <class TInt>
  static void Number(std::string& o, std::string_view key, TInt n) {
    o += key;
    o += std::to_string(n);
  }

  // Text in the system charset.
  void Text(std::string& o, std::string_view s) const {
    // Conversion is skipped where it would change nothing, which spares a temporary string for
    // each such field.
    if (sys_.charset == csUtf8 || s.empty())
      AppendJsonString(o, s);
    else
      AppendJsonString(o, ConvertCharset(s, sys_.charset, csUtf8));
  }
  void List(std::string& o, const TLineList& list) const {
    o += '[';
    for (std::size_t i = 0; i < list.Count(); ++i) {
      if (i) o += ',';
      Text(o, list[i]);
    }
    o += ']';
  }

  // Set up once per record, so the system charset is not looked up again for each field.
  SystemText sys_;
};

}  // namespace

std::unique_ptr<RecordWriter> MakeJsonRecord() { return std::make_unique<JsonRecord>(); }

}  // namespace maildump
