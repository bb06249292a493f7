// The walk over a message's part tree that fills the window: text parts to the panes,
// named parts saved, pictures the HTML refers to offered to it. The window runs it at
// once (GetParts) or on a load's own thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>

#include "calendar/calendar.h"

namespace korvel {

class TAttachmentSaver;
class TMimePart;

// Where a walk over the part tree sends what it finds; the window applies it at once, or
// on its own thread when the walk runs on another.
struct TPartSink {
  std::function<void(const QString&)> Plain;                      // Memo1's new text
  std::function<void(const QByteArray&, const QByteArray&)> Html;  // bytes, charset
  std::function<void(const QString& line, const QString& path)> Saved;  // a log line, its file
  // A part the HTML may refer to: its Content-ID, media type and bytes.
  std::function<void(const QByteArray&, const QByteArray&, const QByteArray&)> Inline;
  std::function<void(int done, int total)> Progress;
  // What the message's invitations and contacts say, once the walk is over; not called
  // when it has none.
  std::function<void(const calendar::TPartSummaries&)> Summaries;
};

// Walks the part tree: text parts to the panes, named parts saved by saver, carried parts
// (a winmail.dat's files and body) walked into. Stops with TSaveCancelled once cancel
// (when given) is set.
void WalkParts(TMimePart* root, TAttachmentSaver& saver, const TPartSink& sink,
               const std::atomic<bool>* cancel = nullptr);

}  // namespace korvel
