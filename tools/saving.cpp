/*
 * Saves one message's parts through the shared saver and turns an exception from a save into an
 * error line on out, so the dump goes on. Both ways of saving run inside Saving: a whole body, or
 * pieces counted and hashed as they pass. StartMessage must come first, because the error line
 * reads *file_.
 */
#include "saving.h"

#include <exception>
#include <optional>

#include "mime/partwalk.h"
#include "sha256.h"

using namespace korvel;

namespace maildump {

template <class F>
void MessageSaves::Saving(const std::string& name, F&& save) {
  try {
    // What the saver knew of names holds for one message; the folder stays open.
    if (!started_) saver_->StartOver();
    // Set only after StartOver has returned, so a throw there leaves it to be tried again.
    started_ = true;
    save();
  } catch (const std::exception& e) {
    std::string shown;
    AppendField(shown, name, term_);
    out_.Error(ErrorLine(*file_, "cannot save \"" + shown + "\": " + e.what()));
    ok_ = false;
  }
}

void MessageSaves::Save(const std::string& name, std::string_view body) {
  Saving(name, [&] { saved_.push_back(saver_->Save(name, body)); });
}

bool MessageSaves::SaveInPieces(const std::string& name, TMimePart& part, bool hashed,
                                std::size_t& size, std::string& sha) {
  size = 0;
  std::optional<Sha256> hash;
  if (hashed) hash.emplace();
  bool taken = true;
  Saving(name, [&] {
    TSavedFile saved;
    taken = SaveBodyInPieces(part, name, *saver_, saved, [&](std::string_view piece) {
      size += piece.size();
      if (hash) hash->Add(piece);
    });
    if (taken) saved_.push_back(std::move(saved));
  });
  if (!taken) return false;
  if (hash) sha = hash->Hex();
  return true;
}

void MessageSaves::Done() {
  // Freed here, by the thread that allocated them.
  saved_ = {};
  kept_ = {};
  if (saver_) saver_->StartOver();
}

}  // namespace maildump
