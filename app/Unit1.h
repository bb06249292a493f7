// The viewer's one window: header fields, the load button, the log of saved files, and
// the plain-text and HTML panes side by side.
#pragma once

#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSplitter;

namespace korvel {

class TMimeMess;
class TMimePart;
class TWebBrowser;

// A one-line edit with its caption in a label just above it.
class TLabeledEdit : public QLineEdit {
  Q_OBJECT
 public:
  TLabeledEdit(const QString& name, const QString& caption, QWidget* parent);
  QLabel* EditLabel() const { return label_; }
  // Places the edit; the label follows, above it.
  void PlaceAt(int left, int top, int width, int height);

 private:
  QLabel* label_;
};

// Bytes in the user's charset as text for the screen.
QString ShowBytes(std::string_view bytes);

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  // Attachments are saved into downloadDir, which is created whenever it is missing.
  explicit TForm1(const QString& downloadDir, QWidget* parent = nullptr);
  ~TForm1() override;

  QFrame* Panel1;
  TLabeledEdit* LabeledEdit1;
  TLabeledEdit* LabeledEdit2;
  TLabeledEdit* LabeledEdit3;
  QLabel* Label3;
  QPlainTextEdit* Memo2;
  QPushButton* Button1;
  QLabel* Label4;
  QPlainTextEdit* Memo3;
  QFrame* Panel2;
  QLabel* Label1;
  QLabel* Label2;
  QSplitter* Splitter1;
  QPlainTextEdit* Memo1;
  TWebBrowser* WebBrowser1;

  // The open-file dialog: the chosen path, or nothing when cancelled.
  std::function<std::optional<QString>()> OpenDialog1;
  // Shows the text of an error that ended the handling of a click.
  std::function<void(const QString&)> ShowError;

  void Button1Click(QObject* Sender);
  // Loads and shows a file exactly as if it had been chosen in the dialog.
  void OpenFile(const QString& path);
  // Walks the part tree: shows text parts, saves named parts into the download directory.
  void GetParts(TMimePart* part);

  TMimeMess* CurrentMessage() const { return current_.get(); }
  const QString& DownloadDir() const { return downloadDir_; }

 private:
  void LoadAndShow(const std::optional<QString>& choice);

  QString downloadDir_;
  std::string downloadPath_;  // the same, as bytes for the file system
  std::unique_ptr<TMimeMess> current_;
};

}  // namespace korvel
