/*
 * Runs the mailbox pane: it opens a mail store or Outlook archive, fills the list while a
 * background thread indexes it, searches it, and shows or exports messages. Open starts the index
 * thread, which leaves files and rows under pendingLock_; a timer calls Drain to move them into
 * the model, and a queued IndexDone finishes and starts a waiting search. The search thread posts
 * hits to the window's thread, tagged with searchGeneration_ so that those of an ended search are
 * dropped. Widgets and rows change on the window's thread alone, and Close joins the workers
 * before their data goes.
 */
#include "mailboxpane.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QSaveFile>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "mailboxmodel.h"
#include "outlook/outlookmail.h"
#include "outlook/pstfile.h"
#include "search/query.h"
#include "search/searchindex.h"
#include "search/store.h"
#include "util/ascii.h"

namespace korvel {

namespace {

// Paths are kept as the file system's own bytes, which is what opens the files; this decoded form
// is for display and for Qt's path functions.
QString FromPath(const std::string& p) { return QFile::decodeName(QByteArray::fromStdString(p)); }

// What the Folder column says of each file: where it lies below the opened folder. A
// Maildir's messages belong to the Maildir, an mbox is a folder of its own.
QStringList FileFolders(const std::vector<TStoreFile>& files, const std::string& root) {
  // With root /mail, the file /mail/work.mbox gives "work.mbox", /mail/a/b.eml gives "a", and a
  // Maildir message /mail/box/cur/1 gives "box". The result has one entry per file, in the files'
  // order, since messages refer to it by file number.
  QStringList out;
  out.reserve(static_cast<qsizetype>(files.size()));
  const QDir base(FromPath(root));
  // A path equal to the root comes back as ".", which becomes an empty name.
  const auto relative = [&](const std::string& path) {
    const QString where = base.relativeFilePath(FromPath(path));
    return where == QLatin1String(".") ? QString() : where;
  };
  // A folder of thousands of messages has a few folders: each is worked out once.
  std::unordered_map<std::string, QString> folderOf;
  for (const TStoreFile& f : files) {
    const std::string_view path = f.Path;
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    const bool eml = dot != std::string_view::npos && EqualsNoCase(name.substr(dot + 1), "eml");
    if (!IsMaildirMessage(f.Path) && !eml) {
      out << relative(f.Path);  // an mbox is a folder of its own
      continue;
    }
    const std::string folder(path.substr(0, slash == std::string_view::npos ? 0 : slash));
    // The key is the folder that directly holds the file, so cur/ and new/ of one Maildir are two
    // entries with the same name as value.
    auto [it, added] = folderOf.try_emplace(folder);
    if (added) {
      // A Maildir's messages belong to the Maildir, above cur/ and new/.
      const std::string owner = IsMaildirMessage(f.Path) && folder.rfind('/') != std::string::npos
                                    ? folder.substr(0, folder.rfind('/'))
                                    : folder;
      // A file directly under / leaves an empty folder string, which stands for the root
      // directory.
      it->second = relative(owner.empty() ? std::string("/") : owner);
    }
    out << it->second;
  }
  return out;
}

// A file name from a subject: letters, digits and a few marks; never a path.
QString SafeName(const QString& subject, std::uint32_t number) {
  // For message 6 with the subject "Re: plan/B" the name is "7 Re planB": the number counts from
  // 1, and the colon and slash are dropped. A subject with no usable character leaves the number
  // alone.
  QString name;
  for (const QChar c : subject.simplified()) {
    if (c.isLetterOrNumber() || c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QLatin1Char('_'))
      name += c;
    // Caps the subject's part at 60 characters, to keep the name within what file systems take.
    if (name.size() >= 60) break;
  }
  name = name.trimmed();
  return QString::number(number + 1) + (name.isEmpty() ? QString() : QLatin1String(" ") + name);
}

// Overwrites a password before its memory is let go.
void Wipe(std::string& s) {
  // Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
  // not read again.
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

void Wipe(QString& s) {
  s.fill(QChar(0));
  s.clear();
}

// Item data of a folder in the tree: its span of messages. The root has none.
constexpr int kFirstRole = Qt::UserRole;
constexpr int kCountRole = Qt::UserRole + 1;

// The apostrophe goes in before the quoting, so it ends up inside the quotes: =1+2 becomes
// "'=1+2". Inner quotes are doubled, so commas and line breaks in a subject stay within the cell.
QString CsvCell(QString text) {
  // A spreadsheet runs a cell that starts like a formula: mail must not get to.
  if (!text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front())) text.prepend(QLatin1Char('\''));
  text.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QLatin1Char('"') + text + QLatin1Char('"');
}

}  // namespace

// An open archive, read by the index's thread and the window's in turn: libpff is not
// asked for two things at once.
struct TMailboxPane::TArchive {
  outlook::TPstFile File;
  // Read holds this for its whole run, so a message picked while the archive is being indexed
  // waits until the current read is finished.
  std::mutex Lock;

  // Gives the message as MIME text, so that the rest of the pane treats it like mail from a file.
  // Failure is an exception carrying the last warning, which Choose and ExportSelected catch and
  // report.
  std::string Read(std::uint32_t message) {
    std::lock_guard lock(Lock);
    outlook::TMapiObject item;
    if (!File.ReadMessage(message, item))
      throw std::runtime_error(item.Warnings.empty() ? std::string("message unreadable") : item.Warnings.back());
    return outlook::ComposeMime(outlook::MapItem(item));
  }
};

// Decides by the first four bytes and not by the file's extension. A missing file, or one shorter
// than four bytes, is no archive.
bool TMailboxPane::IsArchive(const QString& path) {
  std::ifstream f(QFile::encodeName(path).toStdString(), std::ios::binary);
  char head[4] = {};
  f.read(head, 4);
  return f.gcount() == 4 && outlook::IsPstFile(std::string_view(head, 4));
}

// The widgets are children of the pane and are deleted with it. Their signals are connected once
// they all exist. ShowError gets no default here, so every use checks it first.
TMailboxPane::TMailboxPane(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("MailboxPane"));
  Model = new TMailboxModel(this);
  Filter = new QLineEdit(this);
  Filter->setObjectName(QStringLiteral("MailboxFilter"));
  Filter->setPlaceholderText(tr("Filter: sender, recipient, subject"));
  Filter->setClearButtonEnabled(true);
  Search = new QLineEdit(this);
  Search->setObjectName(QStringLiteral("MailboxSearch"));
  Search->setPlaceholderText(tr("Search text (Enter): words, \"phrase\", from: to: subject: attachment: before: after:"));
  Search->setClearButtonEnabled(true);
  Conversations = new QCheckBox(tr("Conversations"), this);
  Conversations->setObjectName(QStringLiteral("MailboxConversations"));
  // Grouping needs the thread links, which IndexDone hands to the model; the box is enabled there.
  Conversations->setEnabled(false);
  Status = new QLabel(this);
  Status->setObjectName(QStringLiteral("MailboxStatus"));
  Progress = new QProgressBar(this);
  Progress->setObjectName(QStringLiteral("MailboxProgress"));
  // Progress counts in thousandths, whatever the size of the store; Drain does the scaling.
  Progress->setRange(0, 1000);
  Progress->setMaximumWidth(160);
  Progress->setTextVisible(false);
  Progress->hide();
  CancelButton = new QToolButton(this);
  CancelButton->setObjectName(QStringLiteral("MailboxCancel"));
  CancelButton->setText(tr("Stop"));
  CancelButton->hide();
  ExportButton = new QToolButton(this);
  ExportButton->setObjectName(QStringLiteral("MailboxExport"));
  ExportButton->setText(tr("Export .eml…"));
  ExportButton->setToolTip(tr("Save the selected messages as .eml files"));
  CsvButton = new QToolButton(this);
  CsvButton->setObjectName(QStringLiteral("MailboxCsv"));
  CsvButton->setText(tr("Export CSV…"));
  CsvButton->setToolTip(tr("Save the list, with the columns shown, as a CSV file"));

  List = new QTreeView(this);
  List->setObjectName(QStringLiteral("MailboxList"));
  List->setModel(Model);
  List->setUniformRowHeights(true);
  List->setRootIsDecorated(false);
  List->setAllColumnsShowFocus(true);
  List->setSelectionMode(QAbstractItemView::ExtendedSelection);
  List->setSelectionBehavior(QAbstractItemView::SelectRows);
  List->setSortingEnabled(true);
  // Conversations indent their subjects, as mail readers do; dates and senders stay whole.
  List->setTreePosition(TMailboxModel::ColSubject);
  List->setIndentation(List->fontMetrics().averageCharWidth() * 2);
  List->header()->setSortIndicatorShown(false);
  List->header()->setStretchLastSection(false);
  List->header()->setSectionResizeMode(QHeaderView::Interactive);
  StretchSubjects();
  connect(Model, &QAbstractItemModel::modelReset, this, [this] { StretchSubjects(); });

  Folders = new QTreeWidget(this);
  Folders->setObjectName(QStringLiteral("MailboxFolders"));
  Folders->setColumnCount(2);
  Folders->setHeaderLabels({tr("Folder"), tr("Messages")});
  Folders->setUniformRowHeights(true);
  Folders->header()->setStretchLastSection(false);
  Folders->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  Folders->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  FolderSplitter = new QSplitter(Qt::Horizontal, this);
  FolderSplitter->setObjectName(QStringLiteral("MailboxFolderSplitter"));
  FolderSplitter->setHandleWidth(4);
  FolderSplitter->addWidget(Folders);
  FolderSplitter->addWidget(List);
  FolderSplitter->setStretchFactor(0, 0);
  FolderSplitter->setStretchFactor(1, 1);
  FolderSplitter->setCollapsible(1, false);
  Folders->hide();
  // Tab reaches the tree before the list, as they stand.
  setTabOrder(Folders, List);

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(4, 2, 4, 2);
  bar->addWidget(Filter, 2);
  bar->addWidget(Search, 3);
  bar->addWidget(Conversations);
  bar->addWidget(ExportButton);
  bar->addWidget(CsvButton);
  auto* status = new QHBoxLayout;
  status->setContentsMargins(4, 0, 4, 2);
  status->addWidget(Status, 1);
  status->addWidget(Progress);
  status->addWidget(CancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addLayout(bar);
  layout->addWidget(FolderSplitter, 1);
  layout->addLayout(status);

  drainTimer_ = new QTimer(this);
  // Rows go in as one batch every 100 ms. A queued call for each message would flood the window's
  // event loop on a large store.
  drainTimer_->setInterval(100);
  connect(drainTimer_, &QTimer::timeout, this, &TMailboxPane::Drain);
  connect(Filter, &QLineEdit::textChanged, this, [this](const QString& text) {
    Model->SetFilter(text);
    UpdateStatus();
  });
  connect(Search, &QLineEdit::returnPressed, this, [this] { StartSearch(Search->text()); });
  connect(Search, &QLineEdit::textChanged, this, [this](const QString& text) {
    // Emptying the field ends the search at once; any other edit waits for Enter.
    if (text.trimmed().isEmpty()) StartSearch(QString());
  });
  connect(Conversations, &QCheckBox::toggled, this, [this](bool on) {
    // The model switches first, as expandAll can only open rows that are already there. Header
    // sorting goes off with the tree, whose order is fixed, and comes back with the flat list.
    Model->SetConversations(on);
    List->setRootIsDecorated(on);
    List->setSortingEnabled(!on);
    if (on) List->expandAll();
    UpdateStatus();
  });
  // Index order is no column's order, so no arrow is drawn until the header reports a sort.
  connect(List->header(), &QHeaderView::sortIndicatorChanged, this,
          [this] { List->header()->setSortIndicatorShown(true); });
  connect(List->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { Choose(current); });
  connect(Folders, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current) { ChooseFolderScope(current); });
  connect(CancelButton, &QToolButton::clicked, this, [this] {
    // One button serves both kinds of work: a search is ended here, while cancel_ is the flag
    // handed to the index build. Open clears the flag for the next store.
    if (searching_) StopSearch();
    cancel_ = true;
  });
  connect(ExportButton, &QToolButton::clicked, this, &TMailboxPane::ExportSelected);
  connect(CsvButton, &QToolButton::clicked, this, &TMailboxPane::ExportCsv);

  // These three calls can be replaced from outside, for example to run without dialogs. An empty
  // folder or file name means the user backed out.
  ChooseFolder = [this] { return QFileDialog::getExistingDirectory(this, tr("Export messages into")); };
  ChooseCsvFile = [this] {
    return QFileDialog::getSaveFileName(this, tr("Export the list"), QString(), tr("CSV files (*.csv)"));
  };
  // Backing out gives nullopt, which differs from an empty password that was entered. With again
  // set, the question says that the last answer was wrong.
  AskPassword = [this](const QString& archive, bool again) -> std::optional<QString> {
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("PasswordDialog"));
    dialog.setWindowTitle(tr("Password"));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setLabelText(again ? tr("That is not the password of %1. Password:").arg(archive)
                              : tr("%1 is protected by a password. Password:").arg(archive));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    QString password = dialog.textValue();
    dialog.setTextValue(QString());
    return password;
  };
}

TMailboxPane::~TMailboxPane() { Close(); }

// Both flags are raised before the joins, as a join waits for its thread to end by itself. The
// threads use this pane's members, and destroying a std::thread that is still joinable ends the
// program, so the destructor comes through here too. Calling it twice does no harm.
void TMailboxPane::Close() {
  StopSearch();
  cancel_ = true;
  if (indexThread_.joinable()) indexThread_.join();
  if (releaser_.joinable()) releaser_.join();
  indexing_ = false;
  drainTimer_->stop();
}

// Returns null when the file cannot be opened, which is reported, or when the password question is
// called off, which is not.
std::shared_ptr<TMailboxPane::TArchive> TMailboxPane::OpenArchive(const QString& path) {
  auto archive = std::make_shared<TArchive>();
  std::string error;
  if (!archive->File.Open(QFile::encodeName(path).toStdString(), error)) {
    if (ShowError) ShowError(path + QLatin1String(": ") + QString::fromStdString(error));
    return nullptr;
  }
  // Outlook's password only guards the archive's door: it is asked for before anything of
  // the archive is shown, and kept no longer than the check takes.
  for (bool again = false; archive->File.Locked(); again = true) {
    std::optional<QString> password = AskPassword ? AskPassword(QFileInfo(path).fileName(), again) : std::nullopt;
    if (!password) return nullptr;
    std::string bytes = password->toStdString();
    Wipe(*password);
    // The result is not looked at: the loop asks Locked() again, and a wrong password leads to
    // another question.
    archive->File.Unlock(bytes);
    Wipe(bytes);
  }
  return archive;
}

bool TMailboxPane::Open(const QString& path, const QString& cacheFolder) {
  std::shared_ptr<TArchive> archive;
  // The archive is opened, password included, before Close. If that fails or is called off, the
  // store shown so far stays open and its index goes on building.
  if (IsArchive(path) && !(archive = OpenArchive(path))) return false;
  Close();
  archive_ = std::move(archive);
  chosen_.reset();
  path_ = path;
  // The flag may drop only now that Close has joined the old thread; any earlier and a cancelled
  // build could miss it and run on.
  cancel_ = false;
  ready_ = false;
  cachedOpen_ = false;
  done_ = 0;
  total_ = 0;
  pending_.clear();
  pendingTexts_.clear();
  cachedMessages_.reset();
  cachedTexts_.clear();
  // The old index dies here. The threads hold plain pointers to it, so Close has to come first.
  index_ = std::make_unique<TSearchIndex>();
  // Clearing the fields fires the handlers connected in the constructor, among them StartSearch.
  // By now ready_ is false and the new index is in place, so they find a consistent state.
  Filter->clear();
  Search->clear();
  Conversations->setChecked(false);
  Conversations->setEnabled(false);
  List->header()->setSortIndicatorShown(false);
  // Model->Reset leaves the sort column alone, so the last store's sort is undone here.
  List->sortByColumn(-1, Qt::AscendingOrder);
  const std::string store = QFile::encodeName(path).toStdString();
  // The files of a folder are listed by the indexing thread: a folder of many thousand
  // files takes long to list.
  filePaths_.clear();
  pendingFiles_.reset();
  // Reset drops the folder spans, so ShowFolders, which sets them, must follow it.
  Model->Reset({});
  ShowFolders();
  for (int c = 0; c < Model->columnCount(); ++c) List->resizeColumnToContents(c);
  List->setColumnWidth(TMailboxModel::ColDate, 130);
  List->setColumnWidth(TMailboxModel::ColFrom, 200);
  // Wide enough for the longest size the locale writes ("999 bytes", "1023 KB").
  int sizeWidth = 0;
  for (qint64 bytes : {qint64{999}, qint64{1023} * 1024})
    sizeWidth = std::max(sizeWidth, List->fontMetrics().horizontalAdvance(QLocale::system().formattedDataSize(
                                        bytes, 0, QLocale::DataSizeTraditionalFormat)));
  List->setColumnWidth(TMailboxModel::ColSize, sizeWidth + 3 * List->fontMetrics().averageCharWidth());
  StretchSubjects();
  indexing_ = true;
  Progress->setValue(0);
  Progress->show();
  CancelButton->show();
  drainTimer_->start();
  UpdateStatus();
  const std::string cache = QFile::encodeName(cacheFolder).toStdString();
  TSearchIndex* index = index_.get();
  // The thread shares ownership of the archive and has its own copies of both paths. The index is
  // a plain pointer, which holds because Close joins this thread before index_ is replaced.
  indexThread_ = std::thread([this, index, store, cache, archive = archive_] {
    bool complete = false;
    QString error;
    // The folder names are worked out before the lock is taken, so the window does not wait for
    // them. A later list replaces one that has not been picked up yet.
    const auto handFiles = [this, &store](const std::vector<TStoreFile>& files) {
      TFiles taken;
      for (const TStoreFile& f : files) taken.Paths.push_back(f.Path);
      taken.Folders = FileFolders(files, store);
      std::lock_guard lock(pendingLock_);
      pendingFiles_ = std::move(taken);
    };
    try {
      // A cached index is complete at once, so it bypasses pending_, and IndexDone gives the model
      // the whole list in one go.
      if (index->OpenCached(store, cache)) {
        handFiles(index->Files());
        // The filter texts are made here: on the window's thread they held it still for
        // a tenth of a second at 250,000 messages. The list shares the index's.
        std::vector<std::string> texts;
        texts.reserve(index->Messages().size());
        for (const TMessageSummary& m : index->Messages()) texts.push_back(TMailboxModel::MatchText(m));
        cachedMessages_ = index->SharedMessages();  // read after IndexDone is queued, below
        cachedTexts_ = std::move(texts);
        cachedOpen_ = true;
        complete = true;
      } else {
        TBuildHooks hooks;
        hooks.Files = handFiles;
        TMessageSource source;
        if (archive) {
          source.Count = static_cast<std::uint32_t>(archive->File.MessageCount());
          // Build reads through the archive's lock, the same way as a message opened in the
          // window. Such a message later has its number in the archive as its Offset, which
          // MessageBytes relies on.
          source.Read = [&archive](std::uint32_t message) { return archive->Read(message); };
          hooks.Source = &source;
        }
        hooks.Cancel = &cancel_;
        hooks.Message = [this](std::uint32_t, const TMessageSummary& m) {
          // The folding is the slow part and is done before the lock is taken.
          std::string text = TMailboxModel::MatchText(m);
          // What a row shows: the ids stay with the index's threading.
          TMessageSummary row;
          row.File = m.File;
          row.Offset = m.Offset;
          row.Length = m.Length;
          row.Date = m.Date;
          row.From = m.From;
          row.To = m.To;
          row.Subject = m.Subject;
          row.HasAttachments = m.HasAttachments;
          std::lock_guard lock(pendingLock_);
          // Row and text go in under one lock, so Drain finds as many of one as of the other.
          // Append would refuse an uneven pair.
          pending_.push_back(std::move(row));
          pendingTexts_.push_back(std::move(text));
        };
        hooks.Progress = [this](std::uint64_t done, std::uint64_t total) {
          done_ = done;
          total_ = total;
        };
        complete = index->Build(store, cache, hooks);
      }
    } catch (const std::exception& e) {
      // An exception leaving a thread's function would end the program, so it travels to IndexDone
      // as text. complete is still false then, and the store does not become searchable.
      error = QString::fromLocal8Bit(e.what());
    }
    // Queued, so that IndexDone runs on the window's thread, where widgets may be touched and this
    // thread can be joined.
    QMetaObject::invokeMethod(this, [this, complete, error] { IndexDone(complete, error); },
                              Qt::QueuedConnection);
  });
  return true;
}

// Gives the subject the width the other columns leave. It is called again after each model reset,
// so the mode does not depend on what the header keeps across one.
void TMailboxPane::StretchSubjects() {
  if (Model->columnCount() > TMailboxModel::ColSubject)
    List->header()->setSectionResizeMode(TMailboxModel::ColSubject, QHeaderView::Stretch);
}

// Builds the folder tree and the model's spans in one pass over the archive's folders. A store
// that is no archive has no tree to show.
void TMailboxPane::ShowFolders() {
  Folders->clear();
  if (!archive_) {
    Folders->hide();
    return;
  }
  const outlook::TPstFile& pst = archive_->File;
  std::vector<TMailboxModel::TFolderSpan> spans;
  auto* root = new QTreeWidgetItem(Folders, {tr("All folders"), QString::number(pst.MessageCount())});
  root->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  // Folders come a parent before its children: the last item seen at each depth is the
  // parent of the next one deeper.
  std::vector<std::pair<QTreeWidgetItem*, QString>> parents{{root, QString()}};
  for (const outlook::TPstFolder& f : pst.Folders()) {
    const QString path = QString::fromStdString(f.Path);
    const std::size_t depth = static_cast<std::size_t>(std::max(f.Depth, 1));
    // parents[d] is the item that holds folders of depth d + 1. With depths 1, 2, 1 the vector
    // grows to 3 entries, then is cut back to 1, so the third folder hangs under the root again.
    // Depths below 1 count as 1, which keeps the root in place.
    if (parents.size() > depth) parents.resize(depth);
    const auto& [parent, parentPath] = parents.back();
    // A name may hold '/' itself: it is what the path adds to its parent's.
    const QString name = parentPath.isEmpty() ? path : path.mid(parentPath.size() + 1);
    auto* item =
        new QTreeWidgetItem(parent, {name.isEmpty() ? tr("(no name)") : name, QString::number(f.MessageCount)});
    // First, count and the tooltip's path are what ChooseFolderScope reads back to rebuild the
    // span.
    item->setData(0, kFirstRole, QVariant::fromValue<qulonglong>(f.FirstMessage));
    item->setData(0, kCountRole, QVariant::fromValue<qulonglong>(f.MessageCount));
    item->setToolTip(0, path);
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    spans.push_back({path, static_cast<std::uint32_t>(f.FirstMessage), static_cast<std::uint32_t>(f.MessageCount)});
    parents.emplace_back(item, path);
  }
  Model->SetFolderSpans(std::move(spans));
  Folders->expandAll();
  // This fires ChooseFolderScope for the root and so lifts any scope. The model needs its spans by
  // then, as the Folder column depends on them.
  Folders->setCurrentItem(root);
  Folders->show();
  // Wide enough for the names and counts, up to a third of the pane: the list keeps the rest.
  Folders->header()->setSectionResizeMode(0, QHeaderView::Interactive);
  // Stretch would fix the first column's width by the space there is and not by its names, so it
  // is suspended while the wanted width is measured.
  Folders->resizeColumnToContents(0);
  Folders->resizeColumnToContents(1);
  const int wanted = Folders->columnWidth(0) + Folders->columnWidth(1) + 2 * Folders->frameWidth() + 8;
  Folders->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  // Taking at least 900 makes this 300 or more, even before the pane has its real size. std::clamp
  // needs its upper bound not to lie below the lower one, 150.
  const int widest = std::max(FolderSplitter->width(), 900) / 3;
  FolderSplitter->setSizes({std::clamp(wanted, 150, widest), 700});
}

void TMailboxPane::ChooseFolderScope(QTreeWidgetItem* item) {
  if (!archive_) return;
  // The root carries no span, and no item is current when the tree is emptied; both mean the whole
  // archive.
  if (!item || !item->data(0, kFirstRole).isValid()) {
    Model->SetScope(std::nullopt);
  } else {
    Model->SetScope(TMailboxModel::TFolderSpan{item->toolTip(0),
                                               static_cast<std::uint32_t>(item->data(0, kFirstRole).toULongLong()),
                                               static_cast<std::uint32_t>(item->data(0, kCountRole).toULongLong())});
  }
  // The message shown belongs to the folder shown: the folder's first when the one before
  // is not in it.
  if (!List->currentIndex().isValid() && Model->rowCount() > 0) List->setCurrentIndex(Model->index(0, 0));
  UpdateStatus();
}

void TMailboxPane::TakeFiles() {
  std::optional<TFiles> files;
  {
    std::lock_guard lock(pendingLock_);
    // Swapping under the lock is quick, so the index thread hardly waits; the columns and names
    // are dealt with after it is released.
    files.swap(pendingFiles_);
  }
  if (!files) return;
  filePaths_ = std::move(files->Paths);
  const int columns = Model->columnCount();
  Model->SetFileFolders(files->Folders);
  // The width is set only when the column has just appeared, so a width the user chose is left
  // alone.
  if (Model->columnCount() > columns) List->setColumnWidth(TMailboxModel::ColFolder, 160);
}

// Runs on the timer while indexing, and once more from IndexDone for what came after the last
// tick. An empty batch leaves the rows alone and just refreshes progress and status.
void TMailboxPane::Drain() {
  TakeFiles();  // before the messages that number them
  std::vector<TMessageSummary> batch;
  std::vector<std::string> texts;
  {
    std::lock_guard lock(pendingLock_);
    batch.swap(pending_);
    texts.swap(pendingTexts_);
  }
  // Taken before the append, so that only the first messages of a store select a row, and only if
  // none is selected.
  const bool first = Model->MessageCount() == 0 && !batch.empty();
  Model->Append(std::move(batch), std::move(texts));
  if (first && !List->currentIndex().isValid()) List->setCurrentIndex(Model->index(0, 0));
  // With 300 of 1200 done this gives 250 of the bar's 1000. Until a total is known the bar stays
  // put, which also avoids dividing by zero.
  if (total_ > 0) Progress->setValue(static_cast<int>(done_ * 1000 / total_));
  UpdateStatus();
}

void TMailboxPane::IndexDone(bool complete, const QString& error) {
  // Posting this call was the thread's last act, so the wait is short. Once it is joined, the
  // cached list and texts it wrote can be read without a lock.
  if (indexThread_.joinable()) indexThread_.join();
  indexing_ = false;
  drainTimer_->stop();
  Progress->hide();
  CancelButton->hide();
  if (cachedOpen_) {
    TakeFiles();
    // The texts were made along with the list, so the sizes agree, and the model is still empty
    // since Open reset it.
    Model->AppendShared(std::move(cachedMessages_), std::move(cachedTexts_));
    cachedMessages_.reset();
    cachedTexts_ = {};
    if (!List->currentIndex().isValid()) List->setCurrentIndex(Model->index(0, 0));
  } else {
    // The timer has stopped, so rows that came after its last tick are fetched here.
    Drain();
  }
  if (complete) {
    // The files came before the messages; only a store that changed under the build
    // (and was listed again) has others.
    const auto& files = index_->Files();
    if (files.size() != filePaths_.size() ||
        !std::equal(files.begin(), files.end(), filePaths_.begin(),
                    [](const TStoreFile& f, const std::string& p) { return f.Path == p; })) {
      filePaths_.clear();
      for (const TStoreFile& f : files) filePaths_.push_back(f.Path);
    }
    // One list in memory, not two; freeing the other takes a while at 250,000 messages.
    if (auto copy = Model->Adopt(index_->SharedMessages()); !copy.empty()) {
      // Assigning to a std::thread that is still joinable ends the program, hence the join. The
      // new thread's body is empty: its work is destroying the captured copy. After a cached open
      // the model shares the list already, and Adopt returns nothing.
      if (releaser_.joinable()) releaser_.join();
      releaser_ = std::thread([copy = std::move(copy)] {});
    }
    // The links have to be in the model before the box can be ticked, as SetConversations refuses
    // to group without them.
    Model->SetThreads(index_->Threads());
    Conversations->setEnabled(true);
    ready_ = true;
  }
  if (!error.isEmpty()) {
    Status->setText(error);
    if (ShowError) ShowError(error);
  }
  UpdateStatus();
  emit IndexReady();
  // A search asked for while the index was being built runs now.
  if (ready_ && !Search->text().trimmed().isEmpty()) StartSearch(Search->text());
}

// The order matters: the new number makes the running search's next callback return false, the
// interrupt breaks off a read, and only then does the join wait. Calls already queued survive the
// join but carry the old number, so they are dropped when they run.
void TMailboxPane::StopSearch() {
  ++searchGeneration_;
  if (index_) index_->Reader().Interrupt();
  if (searchThread_.joinable()) searchThread_.join();
  searching_ = false;
}

// Ends the running search first, so at most one search thread exists. SearchDone is sent for an
// empty or faulty query too, but not for one put off until the index is ready: IndexDone starts
// that one again.
void TMailboxPane::StartSearch(const QString& text) {
  StopSearch();
  searchError_.clear();
  if (text.trimmed().isEmpty()) {
    hitCount_ = 0;
    Model->SetHits(std::nullopt);
    UpdateStatus();
    emit SearchDone();
    return;
  }
  if (!ready_) {
    UpdateStatus();
    return;  // run when the index is ready
  }
  const TSearchQuery query = ParseSearchQuery(text.toStdString());
  if (!query.Error.empty()) {
    searchError_ = QString::fromStdString(query.Error);
    hitCount_ = 0;
    Model->SetHits(std::nullopt);
    UpdateStatus();
    emit SearchDone();
    return;
  }
  hitCount_ = 0;
  // An empty list, unlike nullopt, hides all rows, and each chunk of hits then brings its own
  // back. AddHits needs the narrowing switched on beforehand.
  Model->SetHits(std::vector<std::uint32_t>());
  searching_ = true;
  CancelButton->show();
  UpdateStatus();
  const int generation = searchGeneration_;
  TSearchIndex* index = index_.get();
  // The thread has its own copy of the query. Its plain pointer to the index holds because
  // StopSearch, which Close calls first, joins the thread.
  searchThread_ = std::thread([this, index, query, generation] {
    std::string error;
    index->SearchInChunks(
        query,
        [&](std::span<const std::uint32_t> hits) {
          if (searchGeneration_ != generation) return false;
          // The span belongs to the search and may be gone when the queued call runs, so the hits
          // are copied.
          std::vector<std::uint32_t> chunk(hits.begin(), hits.end());
          QMetaObject::invokeMethod(
              this,
              [this, chunk = std::move(chunk), generation] {
                // Tested again on the window's thread: the search may have been replaced while
                // this call waited in the queue.
                if (searchGeneration_ != generation) return;
                hitCount_ += chunk.size();
                Model->AddHits(chunk);
                UpdateStatus();
              },
              Qt::QueuedConnection);
          return true;
        },
        error);
    QMetaObject::invokeMethod(
        this,
        [this, generation, error] {
          if (searchGeneration_ != generation) return;
          // This call was the last thing the thread did, so joining takes no time worth noting.
          if (searchThread_.joinable()) searchThread_.join();
          searching_ = false;
          // The button also stops indexing and has to stay while that goes on.
          if (!indexing_) CancelButton->hide();
          searchError_ = QString::fromStdString(error);
          UpdateStatus();
          emit SearchDone();
        },
        Qt::QueuedConnection);
  });
}

void TMailboxPane::UpdateStatus() {
  const QLocale locale = QLocale::system();
  QString text;
  // %Ln: the count in the locale's digits and grouping, the word in the count's plural.
  const int count = static_cast<int>(std::min<std::size_t>(Model->MessageCount(), INT_MAX));
  if (indexing_)
    text = tr("Indexing… %Ln message(s)", nullptr, count);
  else
    text = tr("%Ln message(s)", nullptr, count);
  if (!Search->text().trimmed().isEmpty()) {
    if (!searchError_.isEmpty())
      text += QStringLiteral(" — ") + tr("search: %1").arg(searchError_);
    else if (!ready_)
      text += QStringLiteral(" — ") + tr("the search runs when indexing ends");
    else
      text += QStringLiteral(" — ") + (searching_ ? tr("%1 found so far") : tr("%1 found"))
                                         .arg(locale.toString(static_cast<qulonglong>(hitCount_)));
  }
  // Found and shown can differ: with 1200 messages, a search finding 3 and a filter keeping 2 of
  // them, the line ends in "3 found — 2 shown". In conversations whole threads are shown, so the
  // second number may be the larger.
  if (!Filter->text().trimmed().isEmpty() || !Search->text().trimmed().isEmpty() || Model->Scoped())
    text += QStringLiteral(" — ") + tr("%1 shown").arg(locale.toString(static_cast<qulonglong>(Model->ShownCount())));
  Status->setText(text);
}

QByteArray TMailboxPane::MessageBytes(std::uint32_t i) const {
  const TMessageSummary& m = Model->Message(i);
  // For an archive, Offset holds the message's number in it and not a byte position.
  if (archive_) return QByteArray::fromStdString(archive_->Read(static_cast<std::uint32_t>(m.Offset)));
  // Gives nothing when the file list has no such entry. Read errors come as exceptions, which both
  // callers catch.
  if (m.File >= filePaths_.size()) return {};
  std::string bytes = ReadMessageBytes(filePaths_[m.File], {m.File, m.Offset, m.Length});
  // A message inside an mbox comes after its From_ line, with ">From " quoting on.
  if (m.Offset > 0) bytes = UnquoteFrom(std::move(bytes));
  return QByteArray::fromStdString(bytes);
}

void TMailboxPane::Choose(const QModelIndex& index) {
  const std::optional<std::uint32_t> i = Model->MessageAt(index);
  // The row of the message shown moves (a sort, a folder picked): it is not loaded again.
  if (!i || i == chosen_) return;
  // Set before loading, so that a change of current row meanwhile does not load the same message
  // twice.
  chosen_ = i;
  QByteArray bytes;
  try {
    bytes = MessageBytes(*i);
  } catch (const std::exception& e) {
    // Forgotten again after a failure, so picking the message later makes a new attempt.
    chosen_.reset();
    if (ShowError) ShowError(QString::fromLocal8Bit(e.what()));
    return;
  }
  const TMessageSummary& m = Model->Message(*i);
  // An archive may list no files, and then the path that was opened gives the name. The number
  // shown counts from 1, as in the exported file names.
  const QString file = m.File < filePaths_.size() ? FromPath(filePaths_[m.File]) : path_;
  emit MessageChosen(bytes, QFileInfo(file).fileName() + QStringLiteral(" #%1").arg(*i + 1));
}

void TMailboxPane::ExportSelected() {
  // Message numbers are kept instead of rows: they still hold if messages arrive or rows move
  // while the folder dialog is open.
  std::vector<std::uint32_t> chosen;
  for (const QModelIndex& row : List->selectionModel()->selectedRows())
    if (auto i = Model->MessageAt(row)) chosen.push_back(*i);
  if (chosen.empty()) {
    if (ShowError) ShowError(tr("Select the messages to export first."));
    return;
  }
  // The files are written in index order, whatever order the rows were selected in.
  std::sort(chosen.begin(), chosen.end());
  const QString folder = ChooseFolder ? ChooseFolder() : QString();
  if (folder.isEmpty()) return;
  QDir dir(folder);
  for (std::uint32_t i : chosen) {
    const QString base = SafeName(QString::fromStdString(Model->Message(i).Subject), i);
    // If "7 Plan.eml" is taken, the next names tried are "7 Plan (2).eml" and "7 Plan (3).eml".
    QString name = base + QLatin1String(".eml");
    // Never over a file already there.
    for (int n = 2; dir.exists(name); ++n) name = base + QStringLiteral(" (%1).eml").arg(n);
    try {
      // QSaveFile puts the file in place at commit, so a message that fails midway leaves no
      // half-written .eml behind.
      QSaveFile out(dir.filePath(name));
      const QByteArray bytes = MessageBytes(i);
      if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw std::runtime_error(out.errorString().toStdString());
    } catch (const std::exception& e) {
      if (ShowError) ShowError(dir.filePath(name) + QLatin1String(": ") + QString::fromLocal8Bit(e.what()));
      // The first failure ends the export, as a full disk would fail for the rest too. Files
      // already written stay.
      return;
    }
  }
}

// Writes what the list shows: the rows after scope, filter and search, in their order on screen,
// and only the visible columns. Nothing is written if no file is chosen.
void TMailboxPane::ExportCsv() {
  const QString file = ChooseCsvFile ? ChooseCsvFile() : QString();
  if (file.isEmpty()) return;
  QStringList lines;
  QStringList header;
  std::vector<int> columns;
  for (int c = 0; c < Model->columnCount(); ++c) {
    if (List->isColumnHidden(c)) continue;
    columns.push_back(c);
    // The attachment column shows an icon, and its header text is empty, so the file needs a word
    // of its own.
    header << CsvCell(c == TMailboxModel::ColAttachment ? tr("Attachments")
                                                        : Model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
  }
  QByteArray out = header.join(QLatin1Char(',')).toUtf8() + "\r\n";
  for (std::uint32_t i : Model->ShownInOrder()) {
    QStringList cells;
    const TMessageSummary& m = Model->Message(i);
    for (int c : columns) {
      QString text;
      // Dates go out in ISO form and sizes as plain byte counts, so other programs can sort and
      // add them up whatever the locale. Sender, subject and folder are the same text as in the
      // list.
      if (c == TMailboxModel::ColDate)
        text = m.Date ? QDateTime::fromSecsSinceEpoch(m.Date).toLocalTime().toString(Qt::ISODate) : QString();
      else if (c == TMailboxModel::ColSize)
        text = QString::number(m.Length);
      else if (c == TMailboxModel::ColAttachment)
        text = m.HasAttachments ? tr("yes") : QString();
      else
        text = Model->Text(i, c);
      cells << CsvCell(text);
    }
    out += cells.join(QLatin1Char(',')).toUtf8() + "\r\n";
  }
  // The text is built whole before the file is opened, and commit replaces an existing file only
  // after everything is written. A failure leaves the old file as it was.
  QSaveFile save(file);
  if (!save.open(QIODevice::WriteOnly) || save.write(out) != out.size() || !save.commit()) {
    if (ShowError) ShowError(file + QLatin1String(": ") + save.errorString());
  }
}

}  // namespace korvel
