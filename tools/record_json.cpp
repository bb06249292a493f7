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
  void Head(const RecordSource& source, const TMessHeader& h, std::string& o) override {
    o += "{\"file\":";
    Text(o, source.file);
    o += ",\"source\":{\"file\":";
    Text(o, source.file);
    if (source.inArchive) {
      o += ",\"folder\":";
      Text(o, source.folder);
      o += ",\"index\":";
      o += std::to_string(source.index);
    } else {
      o += ",\"index\":";
      o += std::to_string(source.index);
      o += ",\"offset\":";
      o += std::to_string(source.offset);
    }
    o += "},\"from\":";
    Text(o, h.FromText);
    o += ",\"to\":";
    List(o, h.Recipients);
    o += ",\"cc\":";
    List(o, h.CopyRecipients);
    o += ",\"subject\":";
    Text(o, h.SubjectText);
    o += ",\"organization\":";
    Text(o, h.OrganizationText);
    o += ",\"reply_to\":";
    Text(o, h.ReplyAddress);
    o += ",\"message_id\":";
    Text(o, h.MessageIdent);
    o += ",\"mailer\":";
    Text(o, h.MailerName);
    o += ",\"date\":";
    if (h.MessageDate == 0)
      o += "null";
    else
      AppendJsonString(o, IsoDate(h.MessageDate));
    o += ",\"priority\":";
    AppendJsonString(o, PriorityName(h.PriorityLevel));
    o += ",\"other_headers\":";
    List(o, h.OtherHeaders);
    o += ",\"parts\":[";
  }

  void Part(const RecordPart& p, std::string& o) override {
    const TMimePart& part = *p.routed.Part;
    if (!p.routed.Path.empty()) o += ',';
    o += "{\"path\":";
    AppendJsonString(o, p.routed.Path);
    o += ",\"level\":";
    o += std::to_string(p.routed.Level);
    o += ",\"type\":";
    Text(o, LowerAscii(part.MediaType));
    o += ",\"subtype\":";
    Text(o, LowerAscii(part.MediaSubtype));
    o += ",\"encoding\":";
    Text(o, LowerAscii(part.TransferEncoding));
    o += ",\"charset\":";
    Text(o, part.DeclaredCharsetName);
    o += ",\"filename\":";
    Text(o, part.PartFileName);
    o += ",\"disposition\":";
    Text(o, LowerAscii(part.DispositionType));
    o += ",\"content_id\":";
    Text(o, part.PartId);
    o += ",\"description\":";
    Text(o, part.PartDescription);
    o += ",\"route\":";
    AppendJsonString(o, RouteName(p.routed.Route));
    if (p.leaf) {
      o += ",\"size\":";
      o += std::to_string(p.size);
      o += ",\"sha256\":";
      AppendJsonString(o, p.sha);
    }
    o += '}';
  }

  void BeforeSaved(const RecordBody& body, std::string& o) override {
    o += "],\"security\":[";
    if (body.security) {
      bool first = true;
      for (const SecurityEntry& e : *body.security) {
        o += first ? "{\"path\":" : ",{\"path\":";
        first = false;
        AppendJsonString(o, e.path);
        o += ",\"kind\":";
        AppendJsonString(o, e.status.Kind);
        o += ",\"protocol\":";
        AppendJsonString(o, e.status.Protocol);
        o += ",\"status\":";
        AppendJsonString(o, e.status.Status);
        o += ",\"signer\":";
        Text(o, e.status.Signer);
        o += ",\"detail\":";
        Text(o, e.status.Detail);
        o += '}';
      }
    }
    o += ']';
    if (body.summaries) Summaries(*body.summaries, o);
    o += ",\"saved\":";
  }

  void Saved(const std::vector<TSavedFile>& saved, std::string& o) override {
    o += '[';
    bool first = true;
    for (const auto& s : saved) {
      o += first ? "{\"name\":" : ",{\"name\":";
      first = false;
      Text(o, s.Name);
      o += ",\"path\":";
      Text(o, s.Path);
      o += s.Reused ? ",\"reused\":true}" : ",\"reused\":false}";
    }
    o += ']';
  }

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
      o += ",\"line\":";
      o += std::to_string(w.Line);
      o += ",\"path\":";
      AppendJsonString(o, w.Path);
      o += ",\"text\":";
      Text(o, w.Text);
      o += '}';
    }
    o += ']';
  }

  // Invitations and contacts; their text is UTF-8 already.
  static void Summaries(const calendar::TPartSummaries& s, std::string& o) {
    auto text = [](const std::string& t) { return ValidUtf8(t); };
    auto list = [&](const std::vector<std::string>& v) {
      nlohmann::ordered_json a = nlohmann::ordered_json::array();
      for (const std::string& t : v) a.push_back(text(t));
      return a;
    };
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
    o += ",\"calendar\":" + events.dump() + ",\"contacts\":" + contacts.dump();
  }

  // Text in the system charset.
  void Text(std::string& o, std::string_view s) const {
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

  SystemText sys_;
};

}  // namespace

std::unique_ptr<RecordWriter> MakeJsonRecord() { return std::make_unique<JsonRecord>(); }

}  // namespace maildump
