// Conversations: messages linked by Message-ID, References and In-Reply-To, then roots
// with the same subject grouped, as the classic threading algorithm does.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "search/mailtext.h"

namespace korvel {

constexpr std::uint32_t kNoMessage = std::numeric_limits<std::uint32_t>::max();

struct TThreadLinks {
  // Per message: the nearest earlier message of its conversation it answers, or
  // kNoMessage for a conversation's top messages (a conversation whose first message is
  // missing has several).
  std::vector<std::uint32_t> Parent;
  // Per message: the conversation's id, the lowest index of its messages.
  std::vector<std::uint32_t> Thread;
};

TThreadLinks ThreadMessages(const std::vector<TMessageSummary>& messages);

// The same, worked out as the messages come: their Message-IDs and references need not
// be kept with them until the end.
class TThreadBuilder {
 public:
  TThreadBuilder();
  ~TThreadBuilder();
  TThreadBuilder(const TThreadBuilder&) = delete;
  TThreadBuilder& operator=(const TThreadBuilder&) = delete;
  // The next message (numbered from 0 in the order added): its id, without the angle
  // brackets, and its references, oldest first.
  void Add(std::string_view messageId, const std::vector<std::string>& references);
  // Once every message was added: messages (the same, in the same order) give their
  // subjects and count. Empty links when the count differs.
  TThreadLinks Finish(const std::vector<TMessageSummary>& messages);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

// A subject without its reply and forward prefixes ("Re:", "Fwd:", "AW:", "[list]", ...);
// reply tells whether any was there.
std::string_view BaseSubject(std::string_view subject, bool* reply = nullptr);

}  // namespace korvel
