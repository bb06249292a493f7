// The list pane of an open mailbox, Maildir, folder or Outlook archive: the message list
// with its quick filter, full-text search, conversations toggle and export, fed by an
// index built (or read from the cache) on a thread of its own. An archive's folder tree
// stands beside the list.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "search/mailtext.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QSplitter;
class QTimer;
class QToolButton;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

namespace korvel {

class TMailboxModel;
class TSearchIndex;

class TMailboxPane : public QWidget {
  Q_OBJECT
 public:
  explicit TMailboxPane(QWidget* parent);
  ~TMailboxPane() override;

  // Opens a store; its index lives in cacheFolder (the viewer's cache location). False,
  // with the pane as it was, when an archive cannot be opened or its password is not
  // given.
  bool Open(const QString& path, const QString& cacheFolder);
  // Whether the file is an Outlook .pst/.ost archive.
  static bool IsArchive(const QString& path);
  // Stops indexing and searching; nothing half-written stays behind.
  void Close();
  bool Indexing() const { return indexing_; }
  bool Searching() const { return searching_; }
  const QString& StorePath() const { return path_; }

  // Full-text search in the background; an empty text shows every message again.
  void StartSearch(const QString& text);
  void ExportSelected();
  void ExportCsv();

  TMailboxModel* Model;
  QLineEdit* Filter;
  QLineEdit* Search;
  QCheckBox* Conversations;
  QLabel* Status;
  QProgressBar* Progress;
  QToolButton* CancelButton;
  QToolButton* ExportButton;
  QToolButton* CsvButton;
  QTreeView* List;
  // An archive's folders with their message counts, under an "all folders" root; hidden
  // for other stores.
  QTreeWidget* Folders;
  QSplitter* FolderSplitter;

  // Where exported messages go, and the CSV file: empty when the user cancels.
  std::function<QString()> ChooseFolder;
  std::function<QString()> ChooseCsvFile;
  std::function<void(const QString&)> ShowError;
  // The password of a protected archive (its file name given); again after a wrong one.
  // Nothing when the user cancels.
  std::function<std::optional<QString>(const QString& archive, bool again)> AskPassword;

 signals:
  // A message picked in the list: its bytes as a message file holds them, and a name.
  void MessageChosen(const QByteArray& bytes, const QString& shownName);
  void IndexReady();
  void SearchDone();

 private:
  void Drain();
  void IndexDone(bool complete, const QString& error);
  void StopSearch();
  void UpdateStatus();
  void Choose(const QModelIndex& index);
  QByteArray MessageBytes(std::uint32_t message) const;
  struct TArchive;
  std::shared_ptr<TArchive> OpenArchive(const QString& path);
  // A wider window gives its room to the subjects; a reset of the model makes the
  // header's sections anew, so this is said again after one.
  void StretchSubjects();
  void ShowFolders();
  void ChooseFolderScope(QTreeWidgetItem* item);

  QString path_;
  std::unique_ptr<TSearchIndex> index_;
  std::vector<std::string> filePaths_;
  std::shared_ptr<TArchive> archive_;  // shared with the index's thread
  std::optional<std::uint32_t> chosen_;  // the message last shown from the list
  std::thread indexThread_;
  std::atomic<bool> cancel_{false};
  std::atomic<std::uint64_t> done_{0}, total_{0};
  std::mutex pendingLock_;
  std::vector<TMessageSummary> pending_;
  std::thread releaser_;  // lets go of the list's copy once the index's own is held
  std::vector<std::string> pendingTexts_;  // their filter texts, folded by the index thread
  std::shared_ptr<const std::vector<TMessageSummary>> cachedMessages_;  // a cached index's
  std::vector<std::string> cachedTexts_;         // and their filter texts
  // The store's files, listed by the indexing thread: their paths, and their folders.
  struct TFiles {
    std::vector<std::string> Paths;
    QStringList Folders;
  };
  std::optional<TFiles> pendingFiles_;
  void TakeFiles();
  bool cachedOpen_ = false;
  bool indexing_ = false;
  bool ready_ = false;
  QTimer* drainTimer_;

  std::thread searchThread_;
  std::atomic<int> searchGeneration_{0};
  bool searching_ = false;
  std::size_t hitCount_ = 0;
  QString searchError_;
};

}  // namespace korvel
