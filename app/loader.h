// Loads run on a thread of their own, one at a time: read the file, parse it, walk its
// parts. What a load finds reaches the window through its report, each call on the
// window's thread, and only while no newer load has started.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "calendar/calendar.h"

namespace korvel {

class TMimeMess;
struct TSecurityFact;

struct TLoadReport {
  std::function<void(const QString& fileShown)> Begun;
  std::function<void(const std::shared_ptr<TMimeMess>&)> HeaderRead;
  std::function<void(const QString&)> Plain;
  std::function<void(const QByteArray& bytes, const QByteArray& charset)> Html;
  // Log lines and, for each, the file it names.
  std::function<void(const QStringList& lines, const QStringList& paths)> Saved;
  std::function<void(const QByteArray& id, const QByteArray& type, const QByteArray& bytes)> Inline;
  std::function<void(int done, int total)> Progress;
  // What the message's invitations and contacts say, when it has any.
  std::function<void(const calendar::TPartSummaries&)> Summaries;
  // Signatures and encryption met, once the walk is over (see TPartSink::Security).
  std::function<void(const QList<TSecurityFact>&, const QStringList& outside)> Security;
  std::function<void(const QString&)> Failed;
  // The load has ended; what the reader tolerated: code, part, line (from 1), text.
  std::function<void(const QList<QStringList>& warnings)> Finished;
};

class TBackgroundLoader : public QObject {
  Q_OBJECT
 public:
  // Attachments are saved into downloadPath (bytes for the file system).
  TBackgroundLoader(std::string downloadPath, QObject* parent);
  ~TBackgroundLoader() override;

  // Starts a load of mess, reading file into it first when given; the load in flight is
  // told to stop and is waited for on the new load's thread.
  void Start(std::shared_ptr<TMimeMess> mess, std::optional<std::string> file, const QString& fileShown);
  void Cancel();
  bool Running() const { return running_; }
  // Counts the loads started; the HTML pane's part addresses carry it.
  int Generation() const { return generation_; }

  TLoadReport Report;
  // Called on the load's own thread after each file a load saves, with its log line;
  // lets a caller follow (or hold) a long load at a known point.
  std::function<void(const QString& line)> FileSaved;

 private:
  struct TJob;
  void Run(TJob& job);
  // Runs f on the window's thread, unless a newer load has started meanwhile.
  void Post(int generation, std::function<void()> f);
  std::string downloadPath_;
  std::shared_ptr<TJob> job_;  // the latest load, running or done
  int generation_ = 0;
  bool running_ = false;
};

}  // namespace korvel
