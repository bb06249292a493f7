// Saving one message's parts the way the viewer saves them, now or later in input order.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mime/mimepart.h"
#include "mime/savefile.h"
#include "output.h"
#include "textout.h"

namespace maildump {

class MessageSaves {
 public:
  // saver, shared by the whole run, is used only while this message saves (null: nothing
  // is saved). Failures are reported on out, naming file.
  MessageSaves(korvel::TAttachmentSaver* saver, Output& out, const TerminalText& term)
      : saver_(saver), out_(out), term_(term) {}

  void StartMessage(const std::string& file) {
    file_ = &file;
    saved_.clear();
  }
  // Saves the whole body now.
  void Save(const std::string& name, std::string_view body);
  // Keeps the body to be saved by SaveKept.
  void Keep(const std::string& name, std::string&& body) {
    kept_.emplace_back(name, std::move(body));
  }
  // Saves a big body decoded a piece at a time into its file, with the size and the hash
  // (when asked) that the whole body would give. False, with nothing done, when the body
  // is to be decoded whole.
  bool SaveInPieces(const std::string& name, korvel::TMimePart& part, bool hashed,
                    std::size_t& size, std::string& sha);
  void SaveKept() {
    for (const auto& [name, bytes] : kept_) Save(name, bytes);
  }
  // Lets go of what this message saved, and of the saver's memory of its names.
  void Done();

  const std::vector<korvel::TSavedFile>& Saved() const { return saved_; }
  // False when a save failed.
  bool Ok() const { return ok_; }

 private:
  // Runs a save of the part named name; a failure is reported and the dump goes on.
  template <class F>
  void Saving(const std::string& name, F&& save);

  korvel::TAttachmentSaver* saver_;
  Output& out_;
  const TerminalText& term_;
  const std::string* file_ = nullptr;
  std::vector<korvel::TSavedFile> saved_;
  std::vector<std::pair<std::string, std::string>> kept_;  // name, bytes
  bool started_ = false;
  bool ok_ = true;
};

}  // namespace maildump
