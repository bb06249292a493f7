#include "mailboxpane.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QSaveFile>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "mailboxmodel.h"
#include "search/query.h"
#include "search/searchindex.h"
#include "search/store.h"

namespace korvel {

namespace {

QString FromPath(const std::string& p) { return QFile::decodeName(QByteArray::fromStdString(p)); }

// What the Folder column says of each file: where it lies below the opened folder. A
// Maildir's messages belong to the Maildir, an mbox is a folder of its own.
QStringList FileFolders(const std::vector<TStoreFile>& files, const std::string& root) {
  QStringList out;
  const QDir base(FromPath(root));
  for (const TStoreFile& f : files) {
    const QFileInfo info(FromPath(f.Path));
    const QString parent = info.dir().dirName();
    QString where;
    if (parent == QLatin1String("cur") || parent == QLatin1String("new"))
      where = base.relativeFilePath(QFileInfo(info.path()).path());
    else if (info.suffix().compare(QLatin1String("eml"), Qt::CaseInsensitive) == 0)
      where = base.relativeFilePath(info.path());
    else
      where = base.relativeFilePath(info.filePath());
    out << (where == QLatin1String(".") ? QString() : where);
  }
  return out;
}

// A file name from a subject: letters, digits and a few marks; never a path.
QString SafeName(const QString& subject, std::uint32_t number) {
  QString name;
  for (const QChar c : subject.simplified()) {
    if (c.isLetterOrNumber() || c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QLatin1Char('_'))
      name += c;
    if (name.size() >= 60) break;
  }
  name = name.trimmed();
  return QString::number(number + 1) + (name.isEmpty() ? QString() : QLatin1String(" ") + name);
}

QString CsvCell(QString text) {
  // A spreadsheet runs a cell that starts like a formula: mail must not get to.
  if (!text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front())) text.prepend(QLatin1Char('\''));
  text.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QLatin1Char('"') + text + QLatin1Char('"');
}

}  // namespace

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
  Conversations->setEnabled(false);
  Status = new QLabel(this);
  Status->setObjectName(QStringLiteral("MailboxStatus"));
  Progress = new QProgressBar(this);
  Progress->setObjectName(QStringLiteral("MailboxProgress"));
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
  List->header()->setSortIndicatorShown(false);
  List->header()->setStretchLastSection(false);
  List->header()->setSectionResizeMode(QHeaderView::Interactive);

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
  layout->addWidget(List, 1);
  layout->addLayout(status);

  drainTimer_ = new QTimer(this);
  drainTimer_->setInterval(100);
  connect(drainTimer_, &QTimer::timeout, this, &TMailboxPane::Drain);
  connect(Filter, &QLineEdit::textChanged, this, [this](const QString& text) {
    Model->SetFilter(text);
    UpdateStatus();
  });
  connect(Search, &QLineEdit::returnPressed, this, [this] { StartSearch(Search->text()); });
  connect(Search, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (text.trimmed().isEmpty()) StartSearch(QString());
  });
  connect(Conversations, &QCheckBox::toggled, this, [this](bool on) {
    Model->SetConversations(on);
    List->setRootIsDecorated(on);
    List->setSortingEnabled(!on);
    if (on) List->expandAll();
    UpdateStatus();
  });
  connect(List->header(), &QHeaderView::sortIndicatorChanged, this,
          [this] { List->header()->setSortIndicatorShown(true); });
  connect(List->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { Choose(current); });
  connect(CancelButton, &QToolButton::clicked, this, [this] {
    if (searching_) StopSearch();
    cancel_ = true;
  });
  connect(ExportButton, &QToolButton::clicked, this, &TMailboxPane::ExportSelected);
  connect(CsvButton, &QToolButton::clicked, this, &TMailboxPane::ExportCsv);

  ChooseFolder = [this] { return QFileDialog::getExistingDirectory(this, tr("Export messages into")); };
  ChooseCsvFile = [this] {
    return QFileDialog::getSaveFileName(this, tr("Export the list"), QString(), tr("CSV files (*.csv)"));
  };
}

TMailboxPane::~TMailboxPane() { Close(); }

void TMailboxPane::Close() {
  StopSearch();
  cancel_ = true;
  if (indexThread_.joinable()) indexThread_.join();
  indexing_ = false;
  drainTimer_->stop();
}

void TMailboxPane::Open(const QString& path, const QString& cacheFolder) {
  Close();
  path_ = path;
  cancel_ = false;
  ready_ = false;
  cachedOpen_ = false;
  done_ = 0;
  total_ = 0;
  pending_.clear();
  index_ = std::make_unique<TSearchIndex>();
  Filter->clear();
  Search->clear();
  Conversations->setChecked(false);
  Conversations->setEnabled(false);
  List->header()->setSortIndicatorShown(false);
  List->sortByColumn(-1, Qt::AscendingOrder);
  const std::string store = QFile::encodeName(path).toStdString();
  std::vector<TStoreFile> files;
  try {
    files = StoreFiles(store);
  } catch (const std::exception& e) {
    Model->Reset({});
    Status->setText(QString::fromLocal8Bit(e.what()));
    if (ShowError) ShowError(QString::fromLocal8Bit(e.what()));
    return;
  }
  filePaths_.clear();
  for (const TStoreFile& f : files) filePaths_.push_back(f.Path);
  Model->Reset(FileFolders(files, store));
  for (int c = 0; c < Model->columnCount(); ++c) List->resizeColumnToContents(c);
  List->setColumnWidth(TMailboxModel::ColDate, 130);
  List->setColumnWidth(TMailboxModel::ColFrom, 200);
  List->setColumnWidth(TMailboxModel::ColSubject, 360);
  indexing_ = true;
  Progress->setValue(0);
  Progress->show();
  CancelButton->show();
  drainTimer_->start();
  UpdateStatus();
  const std::string cache = QFile::encodeName(cacheFolder).toStdString();
  TSearchIndex* index = index_.get();
  indexThread_ = std::thread([this, index, store, cache] {
    bool complete = false;
    QString error;
    try {
      if (index->OpenCached(store, cache)) {
        cachedOpen_ = true;
        complete = true;
      } else {
        TBuildHooks hooks;
        hooks.Cancel = &cancel_;
        hooks.Message = [this](std::uint32_t, const TMessageSummary& m) {
          std::lock_guard lock(pendingLock_);
          pending_.push_back(m);
        };
        hooks.Progress = [this](std::uint64_t done, std::uint64_t total) {
          done_ = done;
          total_ = total;
        };
        complete = index->Build(store, cache, hooks);
      }
    } catch (const std::exception& e) {
      error = QString::fromLocal8Bit(e.what());
    }
    QMetaObject::invokeMethod(this, [this, complete, error] { IndexDone(complete, error); },
                              Qt::QueuedConnection);
  });
}

void TMailboxPane::Drain() {
  std::vector<TMessageSummary> batch;
  {
    std::lock_guard lock(pendingLock_);
    batch.swap(pending_);
  }
  const bool first = Model->MessageCount() == 0 && !batch.empty();
  Model->Append(std::move(batch));
  if (first && !List->currentIndex().isValid()) List->setCurrentIndex(Model->index(0, 0));
  if (total_ > 0) Progress->setValue(static_cast<int>(done_ * 1000 / total_));
  UpdateStatus();
}

void TMailboxPane::IndexDone(bool complete, const QString& error) {
  if (indexThread_.joinable()) indexThread_.join();
  indexing_ = false;
  drainTimer_->stop();
  Progress->hide();
  CancelButton->hide();
  if (cachedOpen_) {
    Model->Append(index_->Messages());
    if (!List->currentIndex().isValid()) List->setCurrentIndex(Model->index(0, 0));
  } else {
    Drain();
  }
  if (complete) {
    filePaths_.clear();
    for (const TStoreFile& f : index_->Files()) filePaths_.push_back(f.Path);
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

void TMailboxPane::StopSearch() {
  ++searchGeneration_;
  if (index_) index_->Reader().Interrupt();
  if (searchThread_.joinable()) searchThread_.join();
  searching_ = false;
}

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
  Model->SetHits(std::vector<std::uint32_t>());
  searching_ = true;
  CancelButton->show();
  UpdateStatus();
  const int generation = searchGeneration_;
  TSearchIndex* index = index_.get();
  searchThread_ = std::thread([this, index, query, generation] {
    std::string error;
    index->SearchInChunks(
        query,
        [&](std::span<const std::uint32_t> hits) {
          if (searchGeneration_ != generation) return false;
          std::vector<std::uint32_t> chunk(hits.begin(), hits.end());
          QMetaObject::invokeMethod(
              this,
              [this, chunk = std::move(chunk), generation] {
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
          if (searchThread_.joinable()) searchThread_.join();
          searching_ = false;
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
  if (indexing_)
    text = tr("Indexing… %1 messages").arg(locale.toString(static_cast<qulonglong>(Model->MessageCount())));
  else
    text = tr("%1 messages").arg(locale.toString(static_cast<qulonglong>(Model->MessageCount())));
  if (!Search->text().trimmed().isEmpty()) {
    if (!searchError_.isEmpty())
      text += QStringLiteral(" — ") + tr("search: %1").arg(searchError_);
    else if (!ready_)
      text += QStringLiteral(" — ") + tr("the search runs when indexing ends");
    else
      text += QStringLiteral(" — ") + (searching_ ? tr("%1 found so far") : tr("%1 found"))
                                         .arg(locale.toString(static_cast<qulonglong>(hitCount_)));
  }
  if (!Filter->text().trimmed().isEmpty() || !Search->text().trimmed().isEmpty())
    text += QStringLiteral(" — ") + tr("%1 shown").arg(locale.toString(static_cast<qulonglong>(Model->ShownCount())));
  Status->setText(text);
}

QByteArray TMailboxPane::MessageBytes(std::uint32_t i) const {
  const TMessageSummary& m = Model->Message(i);
  if (m.File >= filePaths_.size()) return {};
  std::string bytes = ReadMessageBytes(filePaths_[m.File], {m.File, m.Offset, m.Length});
  // A message inside an mbox comes after its From_ line, with ">From " quoting on.
  if (m.Offset > 0) bytes = UnquoteFrom(std::move(bytes));
  return QByteArray::fromStdString(bytes);
}

void TMailboxPane::Choose(const QModelIndex& index) {
  const std::optional<std::uint32_t> i = Model->MessageAt(index);
  if (!i) return;
  QByteArray bytes;
  try {
    bytes = MessageBytes(*i);
  } catch (const std::exception& e) {
    if (ShowError) ShowError(QString::fromLocal8Bit(e.what()));
    return;
  }
  const TMessageSummary& m = Model->Message(*i);
  const QString file = m.File < filePaths_.size() ? FromPath(filePaths_[m.File]) : path_;
  emit MessageChosen(bytes, QFileInfo(file).fileName() + QStringLiteral(" #%1").arg(*i + 1));
}

void TMailboxPane::ExportSelected() {
  std::vector<std::uint32_t> chosen;
  for (const QModelIndex& row : List->selectionModel()->selectedRows())
    if (auto i = Model->MessageAt(row)) chosen.push_back(*i);
  if (chosen.empty()) {
    if (ShowError) ShowError(tr("Select the messages to export first."));
    return;
  }
  std::sort(chosen.begin(), chosen.end());
  const QString folder = ChooseFolder ? ChooseFolder() : QString();
  if (folder.isEmpty()) return;
  QDir dir(folder);
  for (std::uint32_t i : chosen) {
    const QString base = SafeName(QString::fromStdString(Model->Message(i).Subject), i);
    QString name = base + QLatin1String(".eml");
    // Never over a file already there.
    for (int n = 2; dir.exists(name); ++n) name = base + QStringLiteral(" (%1).eml").arg(n);
    try {
      QSaveFile out(dir.filePath(name));
      const QByteArray bytes = MessageBytes(i);
      if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw std::runtime_error(out.errorString().toStdString());
    } catch (const std::exception& e) {
      if (ShowError) ShowError(dir.filePath(name) + QLatin1String(": ") + QString::fromLocal8Bit(e.what()));
      return;
    }
  }
}

void TMailboxPane::ExportCsv() {
  const QString file = ChooseCsvFile ? ChooseCsvFile() : QString();
  if (file.isEmpty()) return;
  QStringList lines;
  QStringList header;
  std::vector<int> columns;
  for (int c = 0; c < Model->columnCount(); ++c) {
    if (List->isColumnHidden(c)) continue;
    columns.push_back(c);
    header << CsvCell(c == TMailboxModel::ColAttachment ? tr("Attachments")
                                                        : Model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
  }
  QByteArray out = header.join(QLatin1Char(',')).toUtf8() + "\r\n";
  for (std::uint32_t i : Model->ShownInOrder()) {
    QStringList cells;
    const TMessageSummary& m = Model->Message(i);
    for (int c : columns) {
      QString text;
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
  QSaveFile save(file);
  if (!save.open(QIODevice::WriteOnly) || save.write(out) != out.size() || !save.commit()) {
    if (ShowError) ShowError(file + QLatin1String(": ") + save.errorString());
  }
}

}  // namespace korvel
