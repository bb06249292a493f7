// Print and export to PDF of the message as shown, its header block on top: the HTML
// pane's document when there is one, else the plain text.
#pragma once

#include <QObject>
#include <QPair>
#include <functional>
#include <memory>
#include <optional>

class QPrinter;
class QToolButton;
class QWidget;

namespace korvel {

class TWebBrowser;

class TPrinting : public QObject {
  Q_OBJECT
 public:
  TPrinting(TWebBrowser* view, QWidget* buttonParent);
  ~TPrinting() override;
  QToolButton* Button;

  // The header lines printed above the message: caption and value.
  std::function<QList<QPair<QString, QString>>()> HeaderRows;
  // The plain text printed when the HTML pane shows nothing.
  std::function<QString()> PlainText;
  // The name a PDF is offered under, without its extension.
  std::function<QString()> BaseName;
  // Where a PDF goes, or nothing when cancelled.
  std::function<std::optional<QString>()> PdfDialog;
  // The print dialog: true when the user chose to print with the printer as set up.
  std::function<bool(QPrinter&)> PrintDialog;
  // Says what failed and why.
  std::function<void(const QString&)> ShowError;

  void Print();
  void ExportPdf();

 signals:
  // A print or PDF export has ended.
  void Finished(bool ok);

 private:
  QString HeaderBlockHtml() const;
  // Puts the header block on top of the HTML pane's document, then does then.
  void WithHeaderBlock(const std::function<void()>& then);
  void DropHeaderBlock();
  // Headers and plain text as a document of its own.
  void PrintPlain(QPrinter& printer);
  // Writes the pane's document to a PDF file with its text kept as text.
  void PdfOfPane(const QString& file, const QPrinter* layout);
  void End(bool ok, const QString& failure);
  TWebBrowser* view_;
  QString pdfTarget_;                  // the PDF in flight
  std::unique_ptr<QPrinter> printer_;  // the print in flight; the view needs it until done
};

}  // namespace korvel
