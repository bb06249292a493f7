#include "mime/partwalk.h"

#include <array>
#include <utility>

#include "util/korvelutil.h"

namespace korvel {

TPartWalk::TPartWalk(TMimePart* root) : root_(root) {}

bool TPartWalk::Next() {
  if (!started_) {
    started_ = true;
    if (!root_) return false;
    current_ = root_;
    stack_.push_back({root_, 0, 0});
    return true;
  }
  if (skip_ && !stack_.empty()) stack_.back().next = stack_.back().part->SubPartCount();
  skip_ = false;
  while (!stack_.empty()) {
    Frame& top = stack_.back();
    if (top.next >= top.part->SubPartCount()) {
      stack_.pop_back();
      continue;
    }
    TMimePart* child = top.part->SubPart(top.next++);
    path_.resize(top.pathLength);
    if (!path_.empty()) path_ += '.';
    path_ += std::to_string(top.next);
    stack_.push_back({child, 0, path_.size()});
    current_ = child;
    return true;
  }
  current_ = nullptr;
  path_.clear();
  return false;
}

const char* RouteName(TPartRoute route) {
  switch (route) {
    case TPartRoute::Container: return "container";
    case TPartRoute::PlainPane: return "plain";
    case TPartRoute::HtmlPane: return "html";
    case TPartRoute::Save: return "save";
    case TPartRoute::Inline: return "inline";
    case TPartRoute::Skip: return "skip";
  }
  return "skip";
}

namespace {

bool WantsSaving(const TMimePart& part) {
  return !part.PartFileName.empty() || part.FileNameGiven ||
         EqualsNoCase(part.DispositionType, "attachment") ||
         // Kept even when sent inline: the viewer shows what they say, not their text.
         IsCalendarPart(part) || IsContactPart(part);
}

}  // namespace

bool IsCalendarPart(const TMimePart& part) {
  return EqualsNoCase(part.MediaType, "text") && (EqualsNoCase(part.MediaSubtype, "calendar") ||
                                                  EqualsNoCase(part.MediaSubtype, "x-vcalendar"));
}

bool IsContactPart(const TMimePart& part) {
  if (!EqualsNoCase(part.MediaType, "text")) return false;
  for (std::string_view subtype : {"vcard", "x-vcard", "directory"})
    if (EqualsNoCase(part.MediaSubtype, subtype)) return true;
  return false;
}

TPartRoute RoutePart(const TMimePart& part) {
  // A multipart is its sub-parts: even with a name there is no file of its own to save.
  if (part.PrimaryKind == pkMultipart) return TPartRoute::Container;
  if (WantsSaving(part)) return TPartRoute::Save;
  if (part.PrimaryKind == pkMessage)
    return TPartRoute::Container;
  if (EqualsNoCase(part.MediaType, "text"))
    return EqualsNoCase(part.MediaSubtype, "plain") ? TPartRoute::PlainPane
                                                    : TPartRoute::HtmlPane;
  if (!part.PartId.empty()) return TPartRoute::Inline;
  return TPartRoute::Skip;
}

bool TPartRouter::Next(TRoutedPart& out) {
  if (!walk_.Next()) return false;
  TMimePart* part = walk_.Part();
  out.Part = part;
  out.Level = walk_.Level();
  out.Path = walk_.Path();
  out.SaveName.clear();
  out.Decoded = false;
  if (enclosingLevel_ >= 0 && out.Level <= enclosingLevel_) enclosingLevel_ = -1;
  while (!covers_.empty() && covers_.back().level >= out.Level) covers_.pop_back();
  out.Enclosed = enclosingLevel_ >= 0;
  out.Covering = covers_.empty() ? nullptr : covers_.back().status;
  if (out.Enclosed) {
    out.Route = TPartRoute::Skip;
    return true;
  }
  // A signature, or ciphertext already read: what it gave is walked instead, and it is
  // never shown; one with a file name is still saved as it came.
  const bool usedUp = PartUsedUp(*part);
  if (usedUp) walk_.SkipSubParts();
  if (usedUp && RoutePart(*part) != TPartRoute::Save) {
    out.Route = TPartRoute::Skip;
    return true;
  }
  if (Unwrapper && !part->Unwrapped && !usedUp) {
    const TCarrier carrier = ClassifyCarrier(*part);
    if (carrier.Kind != TCarrierKind::None) ApplyUnwrap(*part, Unwrapper->Unwrap(*part, carrier));
  }
  if (const auto& statuses = PartStatuses(*part); !statuses.empty()) {
    covers_.push_back({out.Level, &statuses.back()});
    out.Covering = covers_.back().status;
  }
  const TBodyRole role = body_.Enter(*part, out.Level);
  // A part whose content came out of it is walked into, like a message shown inline; one
  // with a file name (smime.p7m, winmail.dat) is also saved as it came.
  out.Route = RoutePart(*part);
  if (part->Unwrapped && part->Unwrapped->CarriedFrom >= 0 && !part->Unwrapped->KeepsRoute &&
      out.Route != TPartRoute::Save)
    out.Route = TPartRoute::Container;
  // Text that a reader does not show here: another alternative, a related part's extra.
  if ((out.Route == TPartRoute::PlainPane && !role.Plain) ||
      (out.Route == TPartRoute::HtmlPane && !role.Html))
    out.Route = TPartRoute::Skip;
  switch (out.Route) {
    case TPartRoute::Save:
      out.SaveName =
          part->PartFileName.empty() ? MadeUpFileName(*part, out.Path) : part->PartFileName;
      // The file is the part as it was sent, in its own charset.
      part->TranscodeText = false;
      if (DecodeSaved) {
        part->DecodeBody();
        out.Decoded = true;
      }
      // An attached message is one file; its parts belong to it, not to this message.
      // One named but inline is also read as a forward.
      if (part->PrimaryKind == pkMessage && EqualsNoCase(part->DispositionType, "attachment"))
        enclosingLevel_ = out.Level;
      break;
    case TPartRoute::PlainPane:
    case TPartRoute::HtmlPane: {
      part->DecodeBody();
      out.Decoded = true;
      bool& shown = out.Route == TPartRoute::PlainPane ? plainShown_ : htmlShown_;
      if (part->DecodedBody.Size() == 0 && shown) {
        out.Route = TPartRoute::Skip;
      } else {
        shown = true;
      }
      if (AssembleBody && out.Route != TPartRoute::Skip)
        body_.Take(*part, AssembleHtml ? role : TBodyRole{role.Plain, false}, out.Level);
      break;
    }
    case TPartRoute::Container:
    case TPartRoute::Inline:
    case TPartRoute::Skip:
      break;
  }
  return true;
}

bool SaveBodyInPieces(TMimePart& part, const std::string& name, TAttachmentSaver& saver,
                      TSavedFile& saved, const std::function<void(std::string_view)>& observe) {
  if (!part.BodyComesInPieces()) return false;
  bool begun = false;
  auto decode = [&](const TAttachmentSaver::TPieceWriter* write) {
    begun = true;
    part.DecodeBodyInPieces([&](std::string_view piece) {
      if (observe) observe(piece);
      if (write) (*write)(piece);
    });
  };
  try {
    return saver.SaveInPieces(
        name, [&](const TAttachmentSaver::TPieceWriter& write) { decode(&write); }, saved);
  } catch (const TSaveCancelled&) {
    throw;
  } catch (...) {
    // The file could not even be made: the body is still decoded, for its warnings.
    if (!begun) decode(nullptr);
    throw;
  }
}

}  // namespace korvel
