// The HTML pane: a web view that shows one document held in memory, served through the
// viewer's own URL scheme, with scripts, plugins, local files and every outside request
// shut off. Mail is untrusted: nothing it contains may reach the network or the disk.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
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
class TInlinePartHandler;
}

namespace korvel {

// Scheme of the viewer's documents and the one address it serves.
inline constexpr char ViewerScheme[] = "mailview";
inline constexpr char DocumentName[] = "html.htm";
QUrl DocumentUrl();

// References from a message's HTML to its own parts (cid:, mid:, RFC 2392) point to the
// viewer's scheme, under a name of their own for each message: the view keeps what it
// fetched by address, and another message may use the same Content-ID for another picture.
// "cid:ID" becomes "mailview:part/GENERATION/cid/ID".
QByteArray PointReferencesToParts(const QByteArray& html, int generation);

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
  // Answers the addresses of the message's parts.
  TInlinePartHandler* Parts = nullptr;

 private:
  QByteArray document_;
  QByteArray charset_;
  int served_ = 0;
  int version_ = 0;
  int servedVersion_ = 0;
};

// The parts of the shown message that its HTML may refer to by Content-ID, served with
// their media types. A request that comes before the walk has reached its part waits
// until the walk is over.
class TInlinePartHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  explicit TInlinePartHandler(QObject* parent = nullptr);
  // A new message: the parts known so far are dropped, requests wait for new ones.
  void Begin(int generation);
  // mid: addresses name parts of the message with this Message-ID.
  void SetMessageId(const QByteArray& messageId);
  void Add(const QByteArray& contentId, const QByteArray& mediaType, const QByteArray& bytes);
  // Every part is known: waiting requests are answered or fail.
  void End();
  int Served() const { return served_; }
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  struct TInlinePart {
    QByteArray MediaType;
    QByteArray Bytes;
  };
  // The Content-ID an address names, or empty when it names nothing of this message.
  QByteArray ContentIdOf(const QUrl& url) const;
  bool Answer(QWebEngineUrlRequestJob* job);
  QByteArray messageId_;
  int generation_ = 0;
  QHash<QByteArray, TInlinePart> parts_;  // by lower-case Content-ID
  QList<QPointer<QWebEngineUrlRequestJob>> waiting_;
  bool complete_ = true;
  int served_ = 0;
};

// Refuses every request outside the viewer's schemes and remembers what it refused. On
// request, web images and style sheets of one document are let through.
class TRequestGuard : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT
 public:
  explicit TRequestGuard(QObject* parent = nullptr);
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;
  QList<QUrl> Blocked() const;
  // Refused web images and style sheets, in order, since the list was last cleared.
  QList<QUrl> BlockedRemote() const;
  void ClearBlockedRemote();
  void SetRemoteAllowed(bool allowed);

 signals:
  void RemoteBlocked();

 private:
  mutable QMutex mutex_;
  QList<QUrl> blocked_;
  QList<QUrl> blockedRemote_;
  bool remoteAllowed_ = false;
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
  // own declaration decides, else the user's charset. Remote content stays blocked.
  void ShowDocument(const QByteArray& bytes, const QByteArray& charset = QByteArray());
  // Loads the current document again with its web images and style sheets let through;
  // the next document shown is blocked again.
  void ShowRemoteContent();
  // Loads the current document again, as it was shown (after its renderer stopped).
  void Reload();
  // Zooms a step in or out; 0 goes back to the natural size.
  void StepZoom(int step);
  bool RemoteAllowed() const { return remoteAllowed_; }
  // Web images and style sheets refused for the current document.
  QList<QUrl> BlockedRemote() const { return guard_->BlockedRemote(); }
  TInlinePartHandler* InlineParts() const { return inline_; }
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
  // Runs before a clicked link goes to the opener; calls open to let it go, or not.
  std::function<void(const QUrl& url, const std::function<void()>& open)> BeforeOpen;

 protected:
  bool event(QEvent* event) override;

 signals:
  // The refused web images and style sheets of the current document changed.
  void RemoteBlockedChanged();
  // A document (or the same one again) is about to load.
  void DocumentShown();

 private:
  void Load(const QByteArray& bytes, const QByteArray& charset);
  THtmlSchemeHandler* handler_;
  TInlinePartHandler* inline_;
  bool remoteAllowed_ = false;
  TRequestGuard* guard_;
  QWebEngineProfile* profile_;
  TMailPage* page_;
  int settledVersion_ = 0;
  std::function<void(const QUrl&)> opener_;
};

}  // namespace korvel
