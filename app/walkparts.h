// The walk over a message's part tree that fills the window: text parts to the panes,
// named parts saved, pictures the HTML refers to offered to it. The window runs it at
// once (GetParts) or on a load's own thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

#include "calendar/calendar.h"

namespace korvel {

class TAttachmentSaver;
class TMimePart;
class TUnwrapper;
struct TSecurityFact;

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
  // Once the walk is over: what signatures and encryption it met, and the paths of pane
  // parts outside all of them.
  std::function<void(const QList<TSecurityFact>&, const QStringList& outside)> Security;
};

// Walks the part tree: text parts to the panes, named parts saved by saver, carried parts
// (a winmail.dat's files and body, signed and encrypted content) walked into. Stops with
// TSaveCancelled once cancel (when given) is set. unwrapper, when given, is the caller's:
// it knows the sender, whom signatures are checked against.
void WalkParts(TMimePart* root, TAttachmentSaver& saver, const TPartSink& sink,
               const std::atomic<bool>* cancel = nullptr, TUnwrapper* unwrapper = nullptr);

}  // namespace korvel
