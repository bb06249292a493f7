// The HTML pane: a web view that shows one document held in memory, served through the
// viewer's own URL scheme, with scripts, plugins, local files and every outside request
// shut off. Mail is untrusted: nothing it contains may reach the network or the disk.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <functional>

class QWebEngineProfile;
class QWebEngineNewWindowRequest;

namespace korvel {

// Scheme of the viewer's documents and the one address it serves.
inline constexpr char ViewerScheme[] = "mailview";
inline constexpr char DocumentName[] = "html.htm";
QUrl DocumentUrl();

// Registers the viewer's scheme; must run before the QApplication is created.
void RegisterViewerScheme();

// Everything the HTML pane needs before the QApplication is created: the scheme, a
// shared GL context, and Chromium's sandbox switched off only when running as root,
// where it will not start.
void PrepareWebEngine();

// Serves the pane's current document at DocumentUrl(); any other address fails.
class THtmlSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  explicit THtmlSchemeHandler(QObject* parent = nullptr);
  // charset, when not empty, goes with the media type and overrides what the document
  // itself declares.
  void SetDocument(const QByteArray& bytes, const QByteArray& charset) {
    document_ = bytes;
    charset_ = charset;
    ++version_;
  }
  const QByteArray& Document() const { return document_; }
  const QByteArray& Charset() const { return charset_; }
  // How many times the document has been served, and the latest document served.
  int Served() const { return served_; }
  int ServedVersion() const { return servedVersion_; }
  int Version() const { return version_; }
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  QByteArray document_;
  QByteArray charset_;
  int served_ = 0;
  int version_ = 0;
  int servedVersion_ = 0;
};

// Refuses every request outside the viewer's scheme and remembers what it refused.
class TRequestGuard : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT
 public:
  explicit TRequestGuard(QObject* parent = nullptr);
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;
  QList<QUrl> Blocked() const;

 private:
  mutable QMutex mutex_;
  QList<QUrl> blocked_;
};

enum class TNavigationVerdict { Load, OpenOutside, Refuse };

// Decides where a navigation goes: the viewer's own document loads in the pane when the
// viewer loads it (or the user reloads it, or follows a link within it), a clicked web or
// mail link opens in the user's browser, anything else (refresh, forms, redirects) goes
// nowhere.
TNavigationVerdict JudgeNavigation(const QUrl& url, QWebEnginePage::NavigationType type,
                                   bool isMainFrame);
// Schemes that may be handed to the desktop: others (file:, javascript:, ...) could run
// or reveal local things.
bool MayOpenOutside(const QUrl& url);
// The address as handed to the desktop: a mail link loses the parameters that would
// attach local files to the new message.
QUrl OutsideUrl(const QUrl& url);

class TMailPage : public QWebEnginePage {
  Q_OBJECT
 public:
  TMailPage(QWebEngineProfile* profile, QObject* parent);
  std::function<void(const QUrl&)> OpenOutside;
  // The viewer is about to load a new document: that one load is let through.
  void ExpectLoad() { loadExpected_ = true; }
  // Navigations refused so far (the pane's own and those of windows it asked for).
  const QList<QUrl>& Refused() const { return refused_; }
  void NoteRefused(const QUrl& url) { refused_.append(url); }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

 private:
  void OnNewWindow(QWebEngineNewWindowRequest& request);
  bool loadExpected_ = false;
  QList<QUrl> refused_;
};

class TWebBrowser : public QWebEngineView {
  Q_OBJECT
 public:
  explicit TWebBrowser(QWidget* parent = nullptr);
  ~TWebBrowser() override;

  // Takes its own copy of the bytes and loads them as an HTML document. With a charset
  // the bytes are read in it whatever the document declares; without one the document's
  // own declaration decides, else the user's charset.
  void ShowDocument(const QByteArray& bytes, const QByteArray& charset = QByteArray());
  // The bytes the pane currently serves (empty before the first document).
  const QByteArray& Document() const { return handler_->Document(); }
  const QByteArray& DocumentCharset() const { return handler_->Charset(); }
  // How many times the pane has fetched a document.
  int DocumentLoads() const { return handler_->Served(); }
  // Whether the latest document shown has finished loading.
  bool Settled() const { return settledVersion_ == handler_->Version(); }
  // Requests refused so far, in order.
  QList<QUrl> BlockedRequests() const { return guard_->Blocked(); }
  TMailPage* MailPage() const { return page_; }
  // Where links go; QDesktopServices::openUrl unless replaced.
  void SetLinkOpener(std::function<void(const QUrl&)> opener);

 private:
  THtmlSchemeHandler* handler_;
  TRequestGuard* guard_;
  QWebEngineProfile* profile_;
  TMailPage* page_;
  int settledVersion_ = 0;
};

}  // namespace korvel
