// The record as one JSON object on one line (JSON Lines), all strings valid UTF-8.
#include <nlohmann/json.hpp>

#include "record.h"
#include "util/korvelutil.h"

using namespace korvel;

namespace maildump {
namespace {

class JsonRecord final : public RecordWriter {
 public:
  void Head(const RecordSource& source, const TMessHeader& h, std::string& o) override {
    o += "{\"file\":" + String(source.file);
    if (source.inArchive)
      o += ",\"source\":{\"file\":" + String(source.file) + ",\"folder\":" +
           String(source.folder) + ",\"index\":" + std::to_string(source.index) + '}';
    else
      o += ",\"source\":{\"file\":" + String(source.file) +
           ",\"index\":" + std::to_string(source.index) +
           ",\"offset\":" + std::to_string(source.offset) + '}';
    o += ",\"from\":" + String(h.FromText);
    o += ",\"to\":" + List(h.Recipients).dump();
    o += ",\"cc\":" + List(h.CopyRecipients).dump();
    o += ",\"subject\":" + String(h.SubjectText);
    o += ",\"organization\":" + String(h.OrganizationText);
    o += ",\"reply_to\":" + String(h.ReplyAddress);
    o += ",\"message_id\":" + String(h.MessageIdent);
    o += ",\"mailer\":" + String(h.MailerName);
    o += ",\"date\":";
    o += h.MessageDate == 0 ? std::string("null") : nlohmann::json(IsoDate(h.MessageDate)).dump();
    o += ",\"priority\":" + nlohmann::json(PriorityName(h.PriorityLevel)).dump();
    o += ",\"other_headers\":" + List(h.OtherHeaders).dump();
    o += ",\"parts\":[";
  }

  void Part(const RecordPart& p, std::string& o) override {
    const TMimePart& part = *p.routed.Part;
    nlohmann::ordered_json j;
    j["path"] = p.routed.Path;
    j["level"] = p.routed.Level;
    j["type"] = sys_.Utf8(LowerAscii(part.MediaType));
    j["subtype"] = sys_.Utf8(LowerAscii(part.MediaSubtype));
    j["encoding"] = sys_.Utf8(LowerAscii(part.TransferEncoding));
    j["charset"] = sys_.Utf8(part.DeclaredCharsetName);
    j["filename"] = sys_.Utf8(part.PartFileName);
    j["disposition"] = sys_.Utf8(LowerAscii(part.DispositionType));
    j["content_id"] = sys_.Utf8(part.PartId);
    j["description"] = sys_.Utf8(part.PartDescription);
    j["route"] = RouteName(p.routed.Route);
    if (p.leaf) {
      j["size"] = p.size;
      j["sha256"] = p.sha;
    }
    if (!p.routed.Path.empty()) o += ',';
    o += j.dump();
  }

  void BeforeSaved(const RecordBody& body, std::string& o) override {
    o += "],\"security\":";
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    if (body.security)
      for (const SecurityEntry& e : *body.security)
        list.push_back(nlohmann::ordered_json{{"path", e.path},
                                              {"kind", e.status.Kind},
                                              {"protocol", e.status.Protocol},
                                              {"status", e.status.Status},
                                              {"signer", sys_.Utf8(e.status.Signer)},
                                              {"detail", sys_.Utf8(e.status.Detail)}});
    o += list.dump();
    if (body.summaries) Summaries(*body.summaries, o);
    o += ",\"saved\":";
  }

  void Saved(const std::vector<TSavedFile>& saved, std::string& o) override {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& s : saved)
      list.push_back(
          {{"name", sys_.Utf8(s.Name)}, {"path", sys_.Utf8(s.Path)}, {"reused", s.Reused}});
    o += list.dump();
  }

  void AfterSaved(const RecordBody& body, std::string& o) override {
    Warnings(*body.mess, o);
    o += "}\n";
  }

 private:
  void Warnings(const TMimeMess& mess, std::string& o) const {
    o += ",\"warnings\":";
    nlohmann::json warnings = nlohmann::json::array();
    for (const auto& w : mess.Warnings())
      warnings.push_back({{"code", WarningCodeName(w.Code)},
                          {"path", w.Path},
                          {"line", w.Line},
                          {"text", sys_.Utf8(w.Text)}});
    o += warnings.dump();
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

  std::string String(std::string_view s) const { return nlohmann::json(sys_.Utf8(s)).dump(); }
  nlohmann::json List(const TLineList& list) const {
    nlohmann::json a = nlohmann::json::array();
    for (std::size_t i = 0; i < list.Count(); ++i) a.push_back(sys_.Utf8(list[i]));
    return a;
  }

  SystemText sys_;
};

}  // namespace

std::unique_ptr<RecordWriter> MakeJsonRecord() { return std::make_unique<JsonRecord>(); }

}  // namespace maildump
