/*
 * Puts the message on paper or into a PDF with its header lines on top, by one of two routes. When
 * the view has a document, a script inserts the header block into the page, the web engine prints
 * in its own time, and End() clears up once a finish signal arrives. When it has none, a separate
 * text document is built from the plain text and printed before the call returns. printer_ and
 * pdfTarget_ tell whether an engine job is in flight, and both entry points refuse to start while
 * either is set.
 */
#include "printing.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>
#include <QToolButton>
#include <QWebEngineScript>

#include "htmlview.h"

namespace korvel {

namespace {
// Shared by the script that inserts the block and the one that removes it. It goes unescaped into
// single-quoted script strings, so it must hold no quote or backslash.
constexpr char kHeaderBlockId[] = "mailview-print-header";
}

TPrinting::TPrinting(TWebBrowser* view, QWidget* buttonParent)
    : QObject(buttonParent), Button(new QToolButton(buttonParent)), view_(view) {
  Button->setObjectName(QStringLiteral("PrintButton"));
  Button->setText(tr("Print / PDF"));
  Button->setFocusPolicy(Qt::NoFocus);
  Button->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(Button);
  menu->setObjectName(QStringLiteral("PrintMenu"));
  menu->addAction(tr("Print..."), this, &TPrinting::Print);
  menu->addAction(tr("Export PDF..."), this, &TPrinting::ExportPdf);
  Button->setMenu(menu);

  // Default dialog, replaceable from outside. An empty path from Qt means cancelled and becomes
  // nullopt. A BaseName of "Report" offers "Report.pdf".
  PdfDialog = [this]() -> std::optional<QString> {
    const QString path = QFileDialog::getSaveFileName(Button->window(), QString(),
                                                      (BaseName ? BaseName() : QString()) + QStringLiteral(".pdf"),
                                                      tr("PDF (*.pdf)"));
    if (path.isEmpty()) return std::nullopt;
    return path;
  };
  // The dialog writes the user's choices into the printer it is given, hence the reference.
  PrintDialog = [this](QPrinter& printer) {
    return QPrintDialog(&printer, Button->window()).exec() == QDialog::Accepted;
  };
  // The failure text is built as an argument, before End() runs, because End() clears pdfTarget_.
  connect(view_->page(), &QWebEnginePage::pdfPrintingFinished, this, [this](const QString&, bool ok) {
    End(ok, tr("Could not write the PDF file %1.").arg(QDir::toNativeSeparators(pdfTarget_)));
  });
  connect(view_, &QWebEngineView::printFinished, this,
          [this](bool ok) { End(ok, tr("Printing failed: the printer did not take the document.")); });
}

TPrinting::~TPrinting() = default;

// The job's state is cleared before the error is shown and Finished goes out, so a slot on
// Finished can already start the next job.
void TPrinting::End(bool ok, const QString& failure) {
  DropHeaderBlock();
  printer_.reset();
  pdfTarget_.clear();
  if (!ok && ShowError) ShowError(failure);
  emit Finished(ok);
}

// Blank values get no row. Captions and values are escaped, so a < in a subject prints as itself
// instead of starting a tag.
QString TPrinting::HeaderBlockHtml() const {
  QString rows;
  for (const auto& [caption, value] : HeaderRows ? HeaderRows() : QList<QPair<QString, QString>>())
    if (!value.trimmed().isEmpty())
      rows += QStringLiteral("<div><b>%1:</b> %2</div>").arg(caption.toHtmlEscaped(), value.toHtmlEscaped());
  return QStringLiteral("<div style=\"font:12px sans-serif;color:#000;background:#fff;border-bottom:1px solid #888;"
                        "margin:0 0 10px 0;padding:4px 0\">") + rows + QStringLiteral("</div>");
}

void TPrinting::WithHeaderBlock(const std::function<void()>& then) {
  // JSON does the quoting for the script. It is wrapped in a one-element array, which the script
  // undoes with [0]. Both arguments go into one arg() call, so a %1 within the header text is not
  // taken for a placeholder.
  const QString html = QString::fromUtf8(QJsonDocument(QJsonArray{HeaderBlockHtml()}).toJson(QJsonDocument::Compact));
  // The viewer's own script world: the page's scripts stay off.
  view_->page()->runJavaScript(
      QStringLiteral("(function(h){var d=document.createElement('div');d.id='%1';d.innerHTML=h;"
                     "var b=document.body||document.documentElement;b.insertBefore(d,b.firstChild);})(%2[0])")
          .arg(QLatin1String(kHeaderBlockId), html),
      QWebEngineScript::ApplicationWorld, [then](const QVariant&) { then(); });
}

// Does nothing when the block is not there, so End() can call it after any job.
void TPrinting::DropHeaderBlock() {
  view_->page()->runJavaScript(
      QStringLiteral("(function(){var d=document.getElementById('%1');if(d)d.remove();})()").arg(QLatin1String(kHeaderBlockId)),
      QWebEngineScript::ApplicationWorld);
}

// Runs to the end before returning, so the caller may release the printer straight after. The
// escaped text keeps its line breaks, and long lines wrap.
void TPrinting::PrintPlain(QPrinter& printer) {
  QTextDocument doc;
  doc.setDefaultFont(Button->window()->font());
  doc.setHtml(HeaderBlockHtml() + QStringLiteral("<pre style=\"white-space:pre-wrap\">") +
              (PlainText ? PlainText() : QString()).toHtmlEscaped() + QStringLiteral("</pre>"));
  doc.print(&printer);
}

void TPrinting::PdfOfPane(const QString& file, const QPrinter* layout) {
  // Set before the script is sent, so that a second job is refused while the first waits for its
  // callback.
  pdfTarget_ = file;
  // Copied by value: the callback runs later, when the printer behind layout may be gone. Without
  // a layout the page is A4 portrait with no margins.
  const QPageLayout page = layout ? layout->pageLayout()
                                  : QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF());
  WithHeaderBlock([this, file, page] { view_->page()->printToPdf(file, page); });
}

void TPrinting::ExportPdf() {
  if (!PdfDialog || printer_ || !pdfTarget_.isEmpty()) return;
  const std::optional<QString> path = PdfDialog();
  if (!path) return;
  if (view_->Document().isEmpty()) {
    // A local printer is enough here, since PrintPlain() is done when it returns and no finish
    // signal follows.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(*path);
    PrintPlain(printer);
    // The size is 0 for a missing file too, so both a missing and an empty file count as failure.
    const bool ok = QFileInfo(*path).size() > 0;
    if (!ok && ShowError) ShowError(tr("Could not write the PDF file %1.").arg(QDir::toNativeSeparators(*path)));
    emit Finished(ok);
    return;
  }
  PdfOfPane(*path, nullptr);
}

void TPrinting::Print() {
  if (printer_ || !pdfTarget_.isEmpty() || !PrintDialog) return;  // one at a time
  // Stored before the dialog opens, so another print or export asked for meanwhile is refused.
  // Cancelling releases it without emitting Finished.
  printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
  if (!PrintDialog(*printer_)) {
    printer_.reset();
    return;
  }
  if (view_->Document().isEmpty()) {
    PrintPlain(*printer_);
    printer_.reset();
    emit Finished(true);
    return;
  }
  // Printing to a file goes the way Export PDF goes: the engine writes the PDF itself,
  // text as text, instead of a picture of each page.
  if (printer_->outputFormat() == QPrinter::PdfFormat && !printer_->outputFileName().isEmpty()) {
    // Moved into a local, so from here on pdfTarget_ alone marks the job. The printer dies on
    // return, after PdfOfPane() has copied its page layout.
    const std::unique_ptr<QPrinter> printer = std::move(printer_);
    PdfOfPane(printer->outputFileName(), printer.get());
    return;
  }
  // The view prints from this printer after the call has returned, so it stays in printer_ until
  // End() releases it.
  WithHeaderBlock([this] { view_->print(printer_.get()); });
}

}  // namespace korvel
