#include "search/threads.h"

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

class TThreader {
 public:
  int Lookup(std::string_view id) {
    auto [it, added] = ids_.try_emplace(id, static_cast<int>(c_.size()));
    if (added) c_.emplace_back();
    return it->second;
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

 private:
  std::unordered_map<std::string_view, int> ids_;
};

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

TThreadLinks ThreadMessages(const std::vector<TMessageSummary>& messages) {
  const int count = static_cast<int>(messages.size());
  TThreader t;
  t.c_.reserve(messages.size() * 2);
  std::vector<int> own(messages.size());
  // Containers from ids and references.
  for (int i = 0; i < count; ++i) {
    const TMessageSummary& m = messages[i];
    int c = m.MessageId.empty() ? t.Anonymous() : t.Lookup(m.MessageId);
    if (t.c_[c].Message != kNone) c = t.Anonymous();  // a repeated Message-ID
    t.c_[c].Message = i;
    own[i] = c;
    int previous = kNone;
    for (const std::string& ref : m.References) {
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
