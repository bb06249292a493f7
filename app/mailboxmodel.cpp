/*
 * Turns a growing list of mail summaries into rows for a Qt view, either flat or as conversation
 * trees. A message's number is its identity: it is fixed when the message is appended, goes into
 * the model indexes as their internal id, and subscripts the per-message arrays. Setters such as
 * SetScope and SetFilter change one input and call Arrange, which runs Layout between Qt's layout
 * signals and moves the persistent indexes. Layout rebuilds top_, kids_, row_ and up_ from those
 * inputs, and the functions the view calls read the result. Thread links must cover every message
 * before conversations can be turned on.
 */
#include "mailboxmodel.h"

#include <QApplication>
#include <QDateTime>
#include <QIcon>
#include <QLocale>
#include <QStyle>
#include <algorithm>
#include <unordered_map>
#include <utility>

#include "search/fold.h"

namespace korvel {

namespace {

// Passing the size keeps what follows an embedded zero byte, where a conversion from a C string
// would stop.
QString Utf8(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Units step by 1024 and no decimals are written: 2048 bytes reads as 2 KB in an English locale.
QString SizeText(std::uint64_t bytes) {
  return QLocale::system().formattedDataSize(static_cast<qint64>(bytes), 0,
                                             QLocale::DataSizeTraditionalFormat);
}

}  // namespace

TMailboxModel::TMailboxModel(QObject* parent) : QAbstractItemModel(parent) {}

// The sort column and order outlive the reset. A caller that wants the new store in index order
// must also sort by column -1.
void TMailboxModel::Reset(const QStringList& fileFolders) {
  beginResetModel();
  shared_.reset();
  own_.clear();
  folded_.clear();
  fileFolders_ = fileFolders;
  spans_.clear();
  scope_.reset();
  order_.clear();
  threads_ = {};
  filter_.clear();
  hit_.clear();
  hitsOn_ = false;
  conversations_ = false;
  top_.clear();
  kids_.clear();
  row_.clear();
  up_.clear();
  shown_ = 0;
  endResetModel();
}

// The two line feeds split the text into three fields, which Field cuts apart again by position,
// so this order is fixed: 0 sender, 1 recipients, 2 subject. They also keep a filter from matching
// across fields: with From "Ann" and To "Bob" run together, "nb" would match.
std::string TMailboxModel::MatchText(const TMessageSummary& m) {
  return FoldForMatch(m.From + '\n' + m.To + '\n' + m.Subject);
}

// Folds the texts on the calling thread, before the messages are moved away.
void TMailboxModel::Append(std::vector<TMessageSummary> messages) {
  std::vector<std::string> texts;
  texts.reserve(messages.size());
  for (const TMessageSummary& m : messages) texts.push_back(MatchText(m));
  Append(std::move(messages), std::move(texts));
}

void TMailboxModel::Append(std::vector<TMessageSummary> messages,
                           std::vector<std::string> matchTexts) {
  // folded_ must hold exactly one text per message, as Passes and Field look it up by message
  // number. An uneven pair of lists is refused whole.
  if (messages.empty() || matchTexts.size() != messages.size()) return;
  const std::uint32_t first = static_cast<std::uint32_t>(MessageCount());
  for (TMessageSummary& m : messages) own_.push_back(std::move(m));
  if (folded_.empty()) {
    folded_ = std::move(matchTexts);
  } else {
    for (std::string& t : matchTexts) folded_.push_back(std::move(t));
  }
  Appended(first);
}

void TMailboxModel::AppendShared(std::shared_ptr<const std::vector<TMessageSummary>> messages,
                                 std::vector<std::string> matchTexts) {
  // Shared messages take the lowest numbers, so a shared list slipped in under messages already
  // appended would renumber them. Hence the model must be empty.
  if (!messages || messages->empty() || matchTexts.size() != messages->size() ||
      MessageCount() != 0)
    return;
  shared_ = std::move(messages);
  folded_ = std::move(matchTexts);
  Appended(0);
}

// Only the sizes are compared: the caller must pass the same messages in the same order. The count
// stays the same, n own messages becoming n shared ones, so numbers and rows hold and no signal is
// sent. References got from Message earlier point into the returned copy and last as long as it
// does. An empty result means nothing was swapped or there was nothing to swap.
std::deque<TMessageSummary> TMailboxModel::Adopt(
    std::shared_ptr<const std::vector<TMessageSummary>> messages) {
  if (!messages || shared_ || messages->size() != own_.size()) return {};
  shared_ = std::move(messages);
  return std::exchange(own_, {});
}

// The sorted order covers only the old messages and is dropped. New entries start as not shown,
// without a parent and not a hit, until rows are given out below.
void TMailboxModel::Appended(std::uint32_t first) {
  const std::uint32_t count = static_cast<std::uint32_t>(MessageCount());
  order_.clear();
  row_.resize(count, -1);
  up_.resize(count, kNoMessage);
  hit_.resize(count, 0);
  // In index order with nothing narrowing the rows, new messages are new rows at the end.
  if (sortColumn_ < 0 && filter_.empty() && !hitsOn_ && !scope_ && !conversations_) {
    // Qt takes the first and last new row, both inclusive: with 10 rows and 3 new messages that is
    // 10 to 12.
    beginInsertRows({}, static_cast<int>(top_.size()),
                    static_cast<int>(top_.size() + (count - first)) - 1);
    for (std::uint32_t i = first; i < count; ++i) {
      row_[i] = static_cast<std::int32_t>(top_.size());
      top_.push_back(i);
    }
    shown_ = top_.size();
    endInsertRows();
    return;
  }
  Arrange();
}

void TMailboxModel::SetFileFolders(const QStringList& fileFolders) {
  const int before = columnCount();
  // Qt must hear of a column change while columnCount still gives the old answer. So the new list
  // goes in just to learn the new count, is swapped out again, and goes in for good between the
  // begin and end calls. Going from one folder to two, the count rises from 5 to 6 and column 5 is
  // inserted.
  QStringList old = std::exchange(fileFolders_, fileFolders);
  const int after = columnCount();
  if (after != before) {
    std::swap(fileFolders_, old);
    if (after > before) {
      beginInsertColumns({}, before, after - 1);
      fileFolders_ = std::move(old);
      endInsertColumns();
    } else {
      beginRemoveColumns({}, after, before - 1);
      fileFolders_ = std::move(old);
      endRemoveColumns();
    }
  } else if (after > ColFolder && rowCount() > 0) {
    // The column stays and only its names differ, so a repaint is enough and the selection is
    // kept.
    emit dataChanged(index(0, ColFolder), index(rowCount() - 1, ColFolder));
  }
}

// The spans must be sorted by First, as SpanPath does a binary search on them. The reset costs the
// view its selection, which Arrange would have kept.
void TMailboxModel::SetFolderSpans(std::vector<TFolderSpan> spans) {
  beginResetModel();  // the Folder column may come or go
  spans_ = std::move(spans);
  endResetModel();
}

void TMailboxModel::SetScope(std::optional<TFolderSpan> scope) {
  scope_ = std::move(scope);
  Arrange();
}

// In a flat list the links are just stored. SetConversations checks later whether they cover the
// messages.
void TMailboxModel::SetThreads(TThreadLinks threads) {
  threads_ = std::move(threads);
  if (conversations_) Arrange();
}

void TMailboxModel::SetFilter(const QString& text) {
  // Filter and message texts go through the same folding, so a plain substring search compares
  // like with like. Typing a space after "ann" gives the same filter and leaves the rows alone.
  std::string next = FoldForMatch(text.trimmed().toStdString());
  if (next == filter_) return;
  filter_ = std::move(next);
  Arrange();
}

// Replaces earlier hits. An empty list and nullopt differ: the first hides every row, the second
// lifts the narrowing.
void TMailboxModel::SetHits(std::optional<std::vector<std::uint32_t>> hits) {
  std::fill(hit_.begin(), hit_.end(), 0);
  hitsOn_ = hits.has_value();
  if (hits)
    for (std::uint32_t i : *hits)
      if (i < hit_.size()) hit_[i] = 1;
  Arrange();
}

// Adds to the marks without switching the narrowing on, so SetHits with a list, even an empty one,
// has to come first.
void TMailboxModel::AddHits(const std::vector<std::uint32_t>& hits) {
  for (std::uint32_t i : hits)
    if (i < hit_.size()) hit_[i] = 1;
  Arrange();
}

void TMailboxModel::SetConversations(bool on) {
  if (on == conversations_) return;
  // A tree and a flat list share no rows: the view is told to start over.
  beginResetModel();
  // Layout reads Thread and Parent for every message, so links of another length would be read out
  // of bounds. The request is then ignored and Conversations() stays false.
  conversations_ = on && threads_.Thread.size() == MessageCount();
  Layout();
  endResetModel();
}

bool TMailboxModel::Passes(std::uint32_t i) const {
  if (hitsOn_ && !hit_[i]) return false;
  // The numbers are unsigned: testing i against First before subtracting keeps message 3 from
  // wrapping round in a scope that starts at 5. Subtracting also avoids the sum First + Count,
  // which could overflow.
  if (scope_ && (i < scope_->First || i - scope_->First >= scope_->Count)) return false;
  return filter_.empty() || folded_[i].find(filter_) != std::string::npos;
}

// For "ann\nbob\nhello", field 2 skips two line feeds and gives "hello"; a text with too few
// fields gives an empty view. The view points into folded_ and must not outlive a change to it.
std::string_view TMailboxModel::Field(std::uint32_t i, int which) const {
  std::string_view s = folded_[i];
  for (int k = 0; k < which; ++k) {
    const std::size_t nl = s.find('\n');
    s = nl == std::string_view::npos ? std::string_view() : s.substr(nl + 1);
  }
  return s.substr(0, s.find('\n'));
}

bool TMailboxModel::Less(std::uint32_t a, std::uint32_t b) const {
  const TMessageSummary& x = Message(a);
  const TMessageSummary& y = Message(b);
  int c = 0;
  switch (sortColumn_) {
    case ColDate: c = x.Date < y.Date ? -1 : x.Date > y.Date ? 1 : 0; break;
    case ColFrom: c = Field(a, 0).compare(Field(b, 0)); break;
    case ColSubject: c = BaseSubject(Field(a, 2)).compare(BaseSubject(Field(b, 2))); break;
    case ColSize: c = x.Length < y.Length ? -1 : x.Length > y.Length ? 1 : 0; break;
    case ColAttachment: c = int(x.HasAttachments) - int(y.HasAttachments); break;
    case ColFolder: c = x.File < y.File ? -1 : x.File > y.File ? 1 : 0; break;
    default: break;
  }
  // Ties fall back to the message number, so no two messages compare equal and std::sort gives the
  // same order each time. Descending order turns ties round too: of two equal dates, the higher
  // number comes first.
  if (c == 0) c = a < b ? -1 : a > b ? 1 : 0;
  return sortOrder_ == Qt::AscendingOrder ? c < 0 : c > 0;
}

// Call it only between Qt's layout or reset signals, with row_ and up_ already sized to the
// message count, as Appended leaves them.
void TMailboxModel::Layout() {
  const std::uint32_t count = static_cast<std::uint32_t>(MessageCount());
  top_.clear();
  kids_.clear();
  std::fill(row_.begin(), row_.end(), -1);
  std::fill(up_.begin(), up_.end(), kNoMessage);
  shown_ = 0;
  if (!conversations_) {
    // All messages are sorted once per column and order; a keystroke in the filter then
    // only walks that order.
    if (sortColumn_ >= 0 && order_.size() != count) {
      // sort and Appended empty order_ when it goes stale, so a differing size is the sign that it
      // must be built again.
      order_.resize(count);
      for (std::uint32_t i = 0; i < count; ++i) order_[i] = i;
      std::sort(order_.begin(), order_.end(),
                [this](std::uint32_t a, std::uint32_t b) { return Less(a, b); });
    }
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t i = sortColumn_ >= 0 ? order_[k] : k;
      if (Passes(i)) top_.push_back(i);
    }
    for (std::size_t r = 0; r < top_.size(); ++r) row_[top_[r]] = static_cast<std::int32_t>(r);
    shown_ = top_.size();
    return;
  }
  // A conversation is shown whole when any of its messages passes.
  std::vector<char> threadShown(count, 0);
  std::vector<std::int64_t> newest(count, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t t = threads_.Thread[i];
    if (Passes(i)) threadShown[t] = 1;
    // Messages that fail the filter count here too, so narrowing the list does not change how the
    // remaining conversations are ordered.
    newest[t] = std::max(newest[t], Message(i).Date);
  }
  kids_.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!threadShown[threads_.Thread[i]]) continue;
    ++shown_;
    const std::uint32_t p = threads_.Parent[i];
    // A parent number beyond the list is treated like no parent, and the message becomes a top of
    // its own.
    if (p != kNoMessage && p < count) {
      up_[i] = p;
      kids_[p].push_back(i);
    } else {
      top_.push_back(i);
    }
  }
  // Newest activity first; a conversation's tops stay together, oldest first.
  std::stable_sort(top_.begin(), top_.end(), [&](std::uint32_t a, std::uint32_t b) {
    const std::uint32_t ta = threads_.Thread[a], tb = threads_.Thread[b];
    // When two conversations have the same newest date, the thread number decides. Without that,
    // their tops could interleave.
    if (ta != tb) return newest[ta] != newest[tb] ? newest[ta] > newest[tb] : ta > tb;
    return Message(a).Date != Message(b).Date ? Message(a).Date < Message(b).Date : a < b;
  });
  for (std::size_t r = 0; r < top_.size(); ++r) row_[top_[r]] = static_cast<std::int32_t>(r);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::vector<std::uint32_t>& k = kids_[i];
    if (k.size() > 1)
      std::stable_sort(k.begin(), k.end(), [&](std::uint32_t a, std::uint32_t b) {
        return Message(a).Date != Message(b).Date ? Message(a).Date < Message(b).Date : a < b;
      });
    // A child's row is its place among its siblings, not in the whole tree.
    for (std::size_t r = 0; r < k.size(); ++r) row_[k[r]] = static_cast<std::int32_t>(r);
  }
}

void TMailboxModel::Arrange() {
  // The rows change under the view: persistent indexes (selection, current row) follow
  // their messages, or go when their message is no longer shown.
  emit layoutAboutToBeChanged();
  const QModelIndexList before = persistentIndexList();
  std::vector<std::pair<std::uint32_t, int>> keep;
  keep.reserve(static_cast<std::size_t>(before.size()));
  // The internal id still names the message after Layout has moved its row, so number and column
  // are all that must be kept.
  for (const QModelIndex& i : before)
    keep.emplace_back(static_cast<std::uint32_t>(i.internalId()), i.column());
  Layout();
  QModelIndexList after;
  after.reserve(before.size());
  // Qt pairs the two lists by position. A hidden message therefore still adds an entry, an invalid
  // index, which drops the persistent one.
  for (const auto& [message, column] : keep) after.append(IndexOf(message, column));
  changePersistentIndexList(before, after);
  emit layoutChanged();
}

std::optional<std::uint32_t> TMailboxModel::MessageAt(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this) return std::nullopt;
  const auto i = static_cast<std::uint32_t>(index.internalId());
  if (i >= MessageCount()) return std::nullopt;
  return i;
}

// Works for a nested message as well: the index carries no parent, since parent() finds it through
// up_.
QModelIndex TMailboxModel::IndexOf(std::uint32_t message, int column) const {
  if (message >= row_.size() || row_[message] < 0) return {};
  return createIndex(row_[message], column, static_cast<quintptr>(message));
}

// Walks the tree with its own stack, so deep reply chains do not use up the call stack. Children
// are pushed last to first: with tops 4 and 9, and 5 and 7 under 4, the result is 4, 5, 7, 9.
std::vector<std::uint32_t> TMailboxModel::ShownInOrder() const {
  std::vector<std::uint32_t> out;
  out.reserve(shown_);
  std::vector<std::uint32_t> stack(top_.rbegin(), top_.rend());
  while (!stack.empty()) {
    const std::uint32_t i = stack.back();
    stack.pop_back();
    out.push_back(i);
    if (conversations_)
      for (auto k = kids_[i].rbegin(); k != kids_[i].rend(); ++k) stack.push_back(*k);
  }
  return out;
}

QModelIndex TMailboxModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= columnCount()) return {};
  const std::vector<std::uint32_t>* list = &top_;
  if (parent.isValid()) {
    // By Qt's convention only column 0 has children; rowCount and parent keep to the same rule.
    if (!conversations_ || parent.column() != 0) return {};
    list = &kids_[parent.internalId()];
  }
  if (static_cast<std::size_t>(row) >= list->size()) return {};
  return createIndex(row, column, static_cast<quintptr>((*list)[row]));
}

QModelIndex TMailboxModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || !conversations_) return {};
  const std::uint32_t p = up_[child.internalId()];
  if (p == kNoMessage) return {};
  return createIndex(row_[p], 0, static_cast<quintptr>(p));
}

int TMailboxModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(top_.size());
  if (!conversations_ || parent.column() != 0) return 0;
  return static_cast<int>(kids_[parent.internalId()].size());
}

int TMailboxModel::columnCount(const QModelIndex&) const {
  // A folder column only says something when the messages lie in more than one.
  const auto filled = std::count_if(spans_.begin(), spans_.end(), [](const TFolderSpan& f) { return f.Count > 0; });
  // An archive of ten folders with mail in just one of them gets no folder column.
  return fileFolders_.size() > 1 || filled > 1 ? ColFolder + 1 : ColFolder;
}

QString TMailboxModel::SpanPath(std::uint32_t i) const {
  // Spans are in index order; empty ones share their First with the next.
  auto it = std::upper_bound(spans_.begin(), spans_.end(), i,
                             [](std::uint32_t m, const TFolderSpan& f) { return m < f.First; });
  // The search lands just past the last span starting at or before i, so the subtraction cannot
  // wrap. With spans 0+3, 3+0 and 3+2, message 3 is found in the third; message 9 fits none and
  // gets an empty path.
  while (it != spans_.begin()) {
    --it;
    if (i - it->First < it->Count) return it->Path;
  }
  return {};
}

// A date of 0 means undated and leaves the cell blank. Line breaks and runs of spaces in sender
// and subject become single spaces, so a row stays one line high. Archive spans take precedence
// over file folders.
QString TMailboxModel::Text(std::uint32_t i, int column) const {
  const TMessageSummary& m = Message(i);
  switch (column) {
    case ColDate:
      if (m.Date == 0) return {};
      return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(m.Date).toLocalTime(),
                                        QLocale::ShortFormat);
    case ColFrom: return Utf8(m.From).simplified();
    case ColSubject: return Utf8(m.Subject).simplified();
    case ColSize: return SizeText(m.Length);
    case ColAttachment: return QString();  // an icon: a paperclip glyph is missing from many fonts
    case ColFolder:
      if (!spans_.empty()) return SpanPath(i);
      return m.File < static_cast<std::uint32_t>(fileFolders_.size()) ? fileFolders_[m.File] : QString();
    default: return {};
  }
}

// The attachment column has no text, so its meaning is given by the icon, the tooltip and the
// accessible text instead.
QVariant TMailboxModel::data(const QModelIndex& index, int role) const {
  const std::optional<std::uint32_t> i = MessageAt(index);
  if (!i) return {};
  switch (role) {
    case Qt::DisplayRole: return Text(*i, index.column());
    case Qt::ToolTipRole:
      if (index.column() == ColAttachment && Message(*i).HasAttachments) return tr("Has attachments");
      if (index.column() == ColDate && Message(*i).Date != 0)
        return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(Message(*i).Date).toLocalTime(),
                                          QLocale::LongFormat);
      return {};
    case Qt::TextAlignmentRole:
      if (index.column() == ColSize) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    case Qt::DecorationRole:
      if (index.column() == ColAttachment && Message(*i).HasAttachments) return AttachmentIcon();
      return {};
    case Qt::AccessibleTextRole:
      if (index.column() == ColAttachment && Message(*i).HasAttachments) return tr("Has attachments");
      return {};
    default: return {};
  }
}

// Asks the current style on each call, so a changed style needs no cache cleared here.
QIcon TMailboxModel::AttachmentIcon() {
  return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
}

QVariant TMailboxModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (section == ColAttachment && role == Qt::DecorationRole) return AttachmentIcon();
  if (section == ColAttachment && role == Qt::ToolTipRole) return tr("Attachments");
  if (role != Qt::DisplayRole) return {};
  switch (section) {
    case ColDate: return tr("Date");
    case ColFrom: return tr("From");
    case ColSubject: return tr("Subject");
    case ColSize: return tr("Size");
    case ColAttachment: return QString();
    case ColFolder: return tr("Folder");
    default: return {};
  }
}

// Conversations keep their own order, so there the choice is only remembered. Going back to the
// flat list runs Layout with order_ empty, which then sorts by it.
void TMailboxModel::sort(int column, Qt::SortOrder order) {
  if (column == sortColumn_ && order == sortOrder_) return;
  sortColumn_ = column;
  sortOrder_ = order;
  order_.clear();
  if (!conversations_) Arrange();
}

}  // namespace korvel
