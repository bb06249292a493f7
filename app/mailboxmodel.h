// The message list of an open mailbox or folder: a model over the index's rows, never a
// widget per row. Rows can be sorted on every column, narrowed by a quick filter and by
// search hits, and grouped into conversations (a tree, newest activity first).
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "search/mailtext.h"
#include "search/threads.h"

namespace korvel {

class TMailboxModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  enum TColumn { ColDate, ColFrom, ColSubject, ColSize, ColAttachment, ColFolder };

  explicit TMailboxModel(QObject* parent = nullptr);

  // A new store: folders name where each file's messages came from (shown when there are
  // several files).
  void Reset(const QStringList& fileFolders);
  // The same folders, learnt after the reset: the columns keep their widths.
  void SetFileFolders(const QStringList& fileFolders);
  // An archive's folders, in index order: the messages numbered First to First+Count-1
  // lie in each. The Folder column then names them.
  struct TFolderSpan {
    QString Path;
    std::uint32_t First = 0, Count = 0;
  };
  void SetFolderSpans(std::vector<TFolderSpan> spans);
  // Narrows the rows to the messages numbered First to First+Count-1 (one folder of an
  // archive); nullopt shows all.
  void SetScope(std::optional<TFolderSpan> scope);
  bool Scoped() const { return scope_.has_value(); }
  // Messages in index order, as the index grows.
  void Append(std::vector<TMessageSummary> messages);
  // The same, with each message's text for the filter folded already (MatchText), as a
  // thread other than the window's can do it.
  void Append(std::vector<TMessageSummary> messages, std::vector<std::string> matchTexts);
  static std::string MatchText(const TMessageSummary& m);
  // A whole list into an empty model, held as it is, not copied (an index's own).
  void AppendShared(std::shared_ptr<const std::vector<TMessageSummary>> messages,
                    std::vector<std::string> matchTexts);
  // The same messages the model has appended one by one, as the index keeps them: the
  // model holds the index's list instead of its own copy, and hands its copy back (to be
  // let go where freeing it does not hold the window). Nothing shown changes.
  std::deque<TMessageSummary> Adopt(std::shared_ptr<const std::vector<TMessageSummary>> messages);
  void SetThreads(TThreadLinks threads);

  // Narrows the rows to messages whose sender, recipients or subject hold the text
  // (case and accents ignored); empty shows all.
  void SetFilter(const QString& text);
  // Narrows the rows to these messages; nullopt shows all. Hits may come in several calls.
  void SetHits(std::optional<std::vector<std::uint32_t>> hits);
  void AddHits(const std::vector<std::uint32_t>& hits);
  void SetConversations(bool on);
  bool Conversations() const { return conversations_; }

  std::size_t MessageCount() const { return Shared() + own_.size(); }
  // How many messages the rows show (in a tree, every level counted).
  std::size_t ShownCount() const { return shown_; }
  const TMessageSummary& Message(std::uint32_t i) const {
    return i < Shared() ? (*shared_)[i] : own_[i - Shared()];
  }
  std::optional<std::uint32_t> MessageAt(const QModelIndex& index) const;
  QModelIndex IndexOf(std::uint32_t message, int column = 0) const;
  // Every shown message in the order of the rows (a tree read top to bottom).
  std::vector<std::uint32_t> ShownInOrder() const;
  QString Text(std::uint32_t message, int column) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void sort(int column, Qt::SortOrder order) override;

 private:
  static QIcon AttachmentIcon();
  bool Passes(std::uint32_t i) const;
  bool Less(std::uint32_t a, std::uint32_t b) const;
  void Arrange();   // recomputes the rows, keeping the selection where it can
  void Layout();    // the rows from the filter, hits, sort and mode
  std::string_view Field(std::uint32_t i, int which) const;
  QString SpanPath(std::uint32_t i) const;

  std::size_t Shared() const { return shared_ ? shared_->size() : 0; }
  void Appended(std::uint32_t first);
  // Messages 0 to Shared()-1 are the shared list's, the rest the model's own.
  std::shared_ptr<const std::vector<TMessageSummary>> shared_;
  std::deque<TMessageSummary> own_;  // a deque: a growing list is never moved whole
  std::vector<std::string> folded_;  // from \n to \n subject, folded for matching
  QStringList fileFolders_;
  std::vector<TFolderSpan> spans_;
  std::optional<TFolderSpan> scope_;
  TThreadLinks threads_;
  std::string filter_;
  std::vector<char> hit_;  // per message, when hits narrow the rows
  bool hitsOn_ = false;
  bool conversations_ = false;
  int sortColumn_ = -1;  // -1: index order
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;

  std::vector<std::uint32_t> order_;  // every message in the sort's order, when sorted
  std::vector<std::uint32_t> top_;
  std::vector<std::vector<std::uint32_t>> kids_;  // conversations only
  std::vector<std::int32_t> row_;                 // per message; -1 when not shown
  std::vector<std::uint32_t> up_;                 // per message; kNoMessage at the top
  std::size_t shown_ = 0;
};

}  // namespace korvel
