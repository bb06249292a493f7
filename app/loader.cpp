#include "loader.h"

#include <QElapsedTimer>
#include <QFile>
#include <atomic>
#include <exception>
#include <thread>

#include "Unit1.h"
#include "mime/diagnostics.h"
#include "mime/mimemess.h"
#include "mime/savefile.h"
#include "outlook/outlookload.h"
#include "securityline.h"
#include "unwrap/unwrap.h"
#include "walkparts.h"

namespace korvel {

struct TBackgroundLoader::TJob {
  std::shared_ptr<TMimeMess> Mess;
  std::optional<std::string> File;  // none: show the current message again
  QString FileShown;
  int Generation = 0;
  std::atomic<bool> Cancel{false};
  std::function<void(const QString&)> FileSaved;  // the loader's, as it was at the start
  std::shared_ptr<TJob> Previous;                 // joined before this one starts
  std::thread Thread;
};

TBackgroundLoader::TBackgroundLoader(std::string downloadPath, QObject* parent)
    : QObject(parent), downloadPath_(std::move(downloadPath)) {}

TBackgroundLoader::~TBackgroundLoader() {
  // Nothing may outlive what it posts to; a half-written file is removed.
  Cancel();
  if (job_ && job_->Thread.joinable()) job_->Thread.join();
}

void TBackgroundLoader::Cancel() {
  if (job_) job_->Cancel = true;
}

void TBackgroundLoader::Post(int generation, std::function<void()> f) {
  QMetaObject::invokeMethod(
      this,
      [this, generation, f = std::move(f)] {
        if (generation == generation_) f();
      },
      Qt::QueuedConnection);
}

void TBackgroundLoader::Start(std::shared_ptr<TMimeMess> mess, std::optional<std::string> file,
                              const QString& fileShown) {
  Cancel();
  auto job = std::make_shared<TJob>();
  job->Mess = std::move(mess);
  job->File = std::move(file);
  job->FileShown = fileShown;
  job->Generation = ++generation_;
  job->FileSaved = FileSaved;
  job->Previous = std::move(job_);
  job_ = job;
  running_ = true;
  job->Thread = std::thread([this, raw = job.get()] { Run(*raw); });
}

void TBackgroundLoader::Run(TJob& job) {
  // Loads one at a time: the one before may still be reading the same container.
  if (job.Previous) {
    if (job.Previous->Thread.joinable()) job.Previous->Thread.join();
    job.Previous.reset();
  }
  const int gen = job.Generation;
  QStringList lines, paths;
  QElapsedTimer sinceFlush;
  sinceFlush.start();
  auto flushLog = [&] {
    if (!lines.isEmpty()) Post(gen, [this, lines, paths] { Report.Saved(lines, paths); });
    lines.clear();
    paths.clear();
    sinceFlush.restart();
  };
  // An error ends this load where it happens; what was done before it stays done.
  auto fail = [&](const QString& text) {
    flushLog();
    Post(gen, [this, text] { Report.Failed(text); });
  };
  try {
    if (job.Cancel) throw TSaveCancelled();
    TMimeMess& mess = *job.Mess;
    if (job.File) {
      mess.SourceLines.LoadFromFile(*job.File);
      outlook::ReplaceMsgLines(mess.SourceLines);
    }
    Post(gen, [this, file = job.FileShown] { Report.Begun(file); });
    mess.ParseMessage();
    Post(gen, [this, mess = job.Mess] { Report.HeaderRead(mess); });
    TAttachmentSaver saver(downloadPath_, &job.Cancel);
    TPartSink sink;
    sink.Plain = [this, gen](const QString& text) { Post(gen, [this, text] { Report.Plain(text); }); };
    sink.Html = [this, gen](const QByteArray& bytes, const QByteArray& charset) {
      Post(gen, [this, bytes, charset] { Report.Html(bytes, charset); });
    };
    // Log lines go in batches: thousands of single appends in one turn of the event
    // loop would stall it.
    sink.Saved = [&](const QString& line, const QString& path) {
      lines << line;
      paths << path;
      if (sinceFlush.elapsed() >= 40) flushLog();
      if (job.FileSaved) job.FileSaved(line);
    };
    sink.Inline = [this, gen](const QByteArray& id, const QByteArray& type, const QByteArray& bytes) {
      Post(gen, [this, id, type, bytes] { Report.Inline(id, type, bytes); });
    };
    sink.Progress = [this, gen](int done, int total) {
      Post(gen, [this, done, total] { Report.Progress(done, total); });
    };
    sink.Summaries = [this, gen](const calendar::TPartSummaries& s) {
      Post(gen, [this, s] { if (Report.Summaries) Report.Summaries(s); });
    };
    sink.Security = [this, gen](const QList<TSecurityFact>& facts, const QStringList& outside) {
      Post(gen, [this, facts, outside] { Report.Security(facts, outside); });
    };
    TUnwrapOptions unwrapping;
    unwrapping.FromText = mess.HeaderInfo->FromText;
    TMessageUnwrapper unwrapper(std::move(unwrapping));
    WalkParts(mess.RootPart.get(), saver, sink, &job.Cancel, &unwrapper);
  } catch (const TSaveCancelled&) {
  } catch (const std::exception& e) {
    fail(ShowBytes(e.what()));
  } catch (...) {
    fail(tr("Unknown error"));
  }
  flushLog();
  // Decoding adds to what parsing found, so the list is read once the walk is over.
  QList<QStringList> warnings;
  try {
    for (const TMessageWarning& w : job.Mess->Warnings())
      warnings.append({QString::fromLatin1(WarningCodeName(w.Code)),
                       w.Path.empty() ? tr("message") : QString::fromStdString(w.Path),
                       QString::number(w.Line + 1), ShowBytes(w.Text)});
  } catch (const std::exception&) {
  }
  Post(gen, [this, warnings] {
    running_ = false;
    Report.Finished(warnings);
  });
}

}  // namespace korvel
