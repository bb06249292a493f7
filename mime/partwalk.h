// The one walk over a part tree, and the one rule for where each part goes: the plain
// pane, the HTML pane, a saved file, or nowhere. The viewer and maildump both use it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mime/bodyparts.h"
#include "mime/mimepart.h"
#include "mime/savefile.h"
#include "mime/unwrapping.h"

namespace korvel {

// Depth first, each part before its sub-parts, sub-parts in order. Iterative: trees nest
// as deep as the input is long.
class TPartWalk {
 public:
  explicit TPartWalk(TMimePart* root);
  // The first call yields the root; false when every part was visited.
  bool Next();
  TMimePart* Part() const { return current_; }
  int Level() const { return static_cast<int>(stack_.size()) - 1; }
  // "" for the root, then "1", "1.2", ... (1-based, dotted).
  const std::string& Path() const { return path_; }
  // The current part's sub-parts are not visited.
  void SkipSubParts() { skip_ = true; }

 private:
  struct Frame {
    TMimePart* part;
    int next;
    std::size_t pathLength;
  };
  TMimePart* root_;
  TMimePart* current_ = nullptr;
  std::vector<Frame> stack_;
  std::string path_;
  bool started_ = false;
  bool skip_ = false;
};

enum class TPartRoute : std::uint8_t {
  Container,  // walked into: a multipart, or a message shown inline
  PlainPane,  // its converted text goes to the plain-text pane
  HtmlPane,   // its converted text goes to the HTML pane
  Save,       // saved as a file: the transfer-decoded bytes, never charset-converted
  Inline,     // no name, but a Content-ID the HTML may refer to
  Skip,       // nothing to show or save
};

const char* RouteName(TPartRoute route);

// Invitations (text/calendar) and contacts (text/vcard and its older names): saved
// always, and summarised by the sinks (calendar/).
bool IsCalendarPart(const TMimePart& part);
bool IsContactPart(const TMimePart& part);

// Where one part goes, judged from its header alone.
TPartRoute RoutePart(const TMimePart& part);

struct TRoutedPart {
  TMimePart* Part = nullptr;
  int Level = 0;
  // Valid until the next call of Next: a copy per part would cost the square of the depth.
  std::string_view Path;
  TPartRoute Route = TPartRoute::Skip;
  std::string SaveName;  // for Save: the bare name as sent, or a made-up one
  bool Decoded = false;  // DecodedBody holds this part's body
  bool Enclosed = false;  // inside a message that is saved whole: shown and saved nowhere
  // The innermost status of unwrapping whose subtree holds this part (its own included);
  // null outside every signed or encrypted part. Valid while the tree lives.
  const TPartStatus* Covering = nullptr;
};

// Walks a tree and routes every part, containers included. Pane and saved parts come back
// with DecodedBody filled; the caller may release it once used. Text parts go to a pane
// only where a reader shows them (mime/bodyparts.h); an empty one is not routed to a pane
// that an earlier part gave a body. The parts of an
// attached message that is saved whole still come, as Skip, so a listing stays complete.
class TPartRouter {
 public:
  explicit TPartRouter(TMimePart* root) : walk_(root) {}
  bool Next(TRoutedPart& out);

  // When false, parts to be saved come back undecoded (Decoded false), made ready for the
  // caller to decode, whole or a piece at a time (DecodeBodyInPieces).
  bool DecodeSaved = true;
  // When set, each carrier part is unwrapped as it is met and the walk goes on into what
  // it carries (mime/unwrapping.h); when null, carriers are routed as ordinary parts.
  TUnwrapper* Unwrapper = nullptr;
  // When set, the text of the parts shown is kept for Body(); when not, only their routes
  // follow the rule.
  bool AssembleBody = true;
  // When clear, only the plain pane's text is kept: for a caller that shows no HTML.
  bool AssembleHtml = true;
  // The panes' text as a reader shows it, complete once Next has returned false.
  const TBodyAssembler& Body() const { return body_; }
  TBodyAssembler& Body() { return body_; }

 private:
  TPartWalk walk_;
  int enclosingLevel_ = -1;  // level of the saved message being passed over, or -1
  bool plainShown_ = false;
  bool htmlShown_ = false;
  TBodyAssembler body_;
  struct TCover {
    int level;
    const TPartStatus* status;
  };
  std::vector<TCover> covers_;
};

// Saves a part that the router left undecoded while decoding it, a piece at a time, so
// that its body is never held whole: for a body that BodyComesInPieces, under a name that
// no file known to the saver might already hold. observe, when given, sees the decoded
// bytes once, in order. Returns false, with nothing done, for other parts and names: those
// are decoded whole and saved with Save. Unless cancelled, the body is decoded to its end
// before an error is passed on, so its warnings are those of a whole decode.
bool SaveBodyInPieces(TMimePart& part, const std::string& name, TAttachmentSaver& saver,
                      TSavedFile& saved,
                      const std::function<void(std::string_view)>& observe = {});

}  // namespace korvel
