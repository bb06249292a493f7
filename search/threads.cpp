#include "search/threads.h"

#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>

#include "util/ascii.h"

namespace korvel {

namespace {

constexpr int kNone = -1;
// A chain this long is hostile input, not a conversation: links that would need a
// longer walk to prove they close no loop are refused.
constexpr int kMaxWalk = 4096;

struct TContainer {
  int Message = kNone;
  int Parent = kNone;
};

// Message-IDs are kept once each, in blocks, for as long as the threading runs.
class TIdArena {
 public:
  std::string_view Keep(std::string_view id) {
    if (id.size() > kBlock / 4) {
      big_.emplace_back(id);
      return big_.back();
    }
    if (blocks_.empty() || used_ + id.size() > kBlock) {
      blocks_.push_back(std::make_unique<char[]>(kBlock));
      used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::memcpy(at, id.data(), id.size());
    used_ += id.size();
    return {at, id.size()};
  }

 private:
  static constexpr std::size_t kBlock = 1 << 16;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = 0;
  std::deque<std::string> big_;  // deque: its strings never move
};

}  // namespace

struct TThreadBuilder::TImpl {
  int Lookup(std::string_view id) {
    if (const auto found = ids_.find(id); found != ids_.end()) return found->second;
    ids_.emplace(text_.Keep(id), static_cast<int>(c_.size()));
    c_.emplace_back();
    return static_cast<int>(c_.size()) - 1;
  }
  int Anonymous() {
    c_.emplace_back();
    return static_cast<int>(c_.size()) - 1;
  }
  // Whether a is b or one of b's ancestors (or the walk was too long to tell).
  bool AncestorOrSelf(int a, int b) const {
    for (int steps = 0; b != kNone; ++steps) {
      if (b == a || steps > kMaxWalk) return true;
      b = c_[b].Parent;
    }
    return false;
  }
  std::vector<TContainer> c_;
  std::vector<int> own_;  // per message, its container

 private:
  TIdArena text_;
  std::unordered_map<std::string_view, int> ids_;
};

namespace {
}  // namespace

std::string_view BaseSubject(std::string_view s, bool* reply) {
  bool stripped = false;
  for (;;) {
    s = TrimView(s);
    if (!s.empty() && s.front() == '[') {
      const std::size_t end = s.find(']');
      if (end != std::string_view::npos && end + 1 < s.size()) {
        s.remove_prefix(end + 1);
        continue;
      }
    }
    std::size_t n = 0;
    while (n < s.size() && n < 4 && ((s[n] | 0x20) >= 'a' && (s[n] | 0x20) <= 'z')) ++n;
    const std::string_view word = s.substr(0, n);
    if (n >= 2 && (EqualsNoCase(word, "re") || EqualsNoCase(word, "fw") ||
                   EqualsNoCase(word, "fwd") || EqualsNoCase(word, "aw") ||
                   EqualsNoCase(word, "wg") || EqualsNoCase(word, "sv") ||
                   EqualsNoCase(word, "vs") || EqualsNoCase(word, "tr"))) {
      std::size_t at = n;
      if (at < s.size() && s[at] == '[') {  // "Re[2]:"
        while (at < s.size() && s[at] != ']') ++at;
        if (at < s.size()) ++at;
      }
      while (at < s.size() && s[at] == ' ') ++at;
      if (at < s.size() && s[at] == ':') {
        s.remove_prefix(at + 1);
        stripped = true;
        continue;
      }
    }
    break;
  }
  if (s.size() >= 5 && EqualsNoCase(s.substr(s.size() - 5), "(fwd)")) {
    s = TrimView(s.substr(0, s.size() - 5));
    stripped = true;
  }
  if (reply) *reply = stripped;
  return s;
}

TThreadBuilder::TThreadBuilder() : impl_(std::make_unique<TImpl>()) {}
TThreadBuilder::~TThreadBuilder() = default;

void TThreadBuilder::Add(std::string_view messageId, const std::vector<std::string>& references) {
  TImpl& t = *impl_;
  const int i = static_cast<int>(t.own_.size());
  // Containers from ids and references.
  int c = messageId.empty() ? t.Anonymous() : t.Lookup(messageId);
  if (t.c_[c].Message != kNone) c = t.Anonymous();  // a repeated Message-ID
  t.c_[c].Message = i;
  t.own_.push_back(c);
  int previous = kNone;
  for (const std::string& ref : references) {
    const int r = t.Lookup(ref);
    if (previous != kNone && t.c_[r].Parent == kNone && !t.AncestorOrSelf(r, previous))
      t.c_[r].Parent = previous;
    previous = r;
  }
  // The message's own references win over what others said of it.
  if (previous != kNone && !t.AncestorOrSelf(c, previous))
    t.c_[c].Parent = previous;
  else if (previous == kNone)
    t.c_[c].Parent = kNone;
}

TThreadLinks ThreadMessages(const std::vector<TMessageSummary>& messages) {
  TThreadBuilder builder;
  for (const TMessageSummary& m : messages) builder.Add(m.MessageId, m.References);
  return builder.Finish(messages);
}

TThreadLinks TThreadBuilder::Finish(const std::vector<TMessageSummary>& messages) {
  TImpl& t = *impl_;
  if (t.own_.size() != messages.size()) return {};
  const int count = static_cast<int>(messages.size());
  const std::vector<int>& own = t.own_;
  auto& c = t.c_;
  const int containers = static_cast<int>(c.size());
  // Each container's top, found once per container (memoised walk).
  std::vector<int> top(containers, kNone);
  std::vector<int> path;
  for (int i = 0; i < containers; ++i) {
    int at = i;
    path.clear();
    while (top[at] == kNone && c[at].Parent != kNone) {
      path.push_back(at);
      at = c[at].Parent;
    }
    const int root = top[at] == kNone ? at : top[at];
    top[at] = root;
    for (int p : path) top[p] = root;
  }
  // An empty top with one message under it stands for that message; one with several
  // holds them together. Its subject is that of its earliest message.
  std::vector<int> firstUnder(containers, kNone);
  std::vector<int> messagesUnder(containers, 0);
  for (int i = 0; i < count; ++i) {
    const int r = top[own[i]];
    if (firstUnder[r] == kNone) firstUnder[r] = i;
    ++messagesUnder[r];
  }
  // Subject grouping: each top joins the first top seen with its base subject, preferring
  // as the group's head a top that is not a reply.
  std::vector<int> group(containers, kNone);
  std::unordered_map<std::string_view, int> bySubject;
  std::vector<bool> topIsReply(containers, false);
  for (int r = 0; r < containers; ++r) {
    if (top[r] != r || messagesUnder[r] == 0) continue;
    bool reply = false;
    const std::string_view base = BaseSubject(messages[firstUnder[r]].Subject, &reply);
    topIsReply[r] = reply;
    group[r] = r;
    if (base.empty()) continue;
    auto [it, added] = bySubject.try_emplace(base, r);
    if (!added && topIsReply[it->second] && !reply) it->second = r;
  }
  for (int r = 0; r < containers; ++r) {
    if (group[r] == kNone) continue;
    const std::string_view base = BaseSubject(messages[firstUnder[r]].Subject);
    if (base.empty()) continue;
    group[r] = bySubject[base];
  }
  TThreadLinks links;
  links.Parent.assign(messages.size(), kNoMessage);
  links.Thread.assign(messages.size(), kNoMessage);
  for (int i = 0; i < count; ++i) {
    int p = c[own[i]].Parent;
    while (p != kNone && c[p].Message == kNone) p = c[p].Parent;
    if (p != kNone) links.Parent[i] = static_cast<std::uint32_t>(c[p].Message);
    const int r = top[own[i]];
    const int head = group[r];
    // A reply whose top joined a head that is a message of its own hangs below it.
    if (p == kNone && head != r && c[own[i]].Message == i && r == own[i] && topIsReply[r] &&
        c[head].Message != kNone && !topIsReply[head])
      links.Parent[i] = static_cast<std::uint32_t>(c[head].Message);
    const std::uint32_t id = static_cast<std::uint32_t>(firstUnder[head]);
    links.Thread[i] = id;
  }
  // The id is the lowest index among the messages of every top that joined the group.
  std::vector<std::uint32_t> lowest(messages.size(), kNoMessage);
  for (int i = 0; i < count; ++i) {
    std::uint32_t& l = lowest[links.Thread[i]];
    if (static_cast<std::uint32_t>(i) < l) l = static_cast<std::uint32_t>(i);
  }
  for (int i = 0; i < count; ++i) links.Thread[i] = lowest[links.Thread[i]];
  return links;
}

}  // namespace korvel
