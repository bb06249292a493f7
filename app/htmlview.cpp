#include "htmlview.h"

#include <unistd.h>

#include <utility>

#include <QBuffer>
#include <iterator>
#include <QChildEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMutexLocker>
#include <QStringList>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "charset/korvelchar.h"
#include "htmltext.h"

namespace korvel {

QUrl DocumentUrl() {
  return QUrl(QString::fromLatin1(ViewerScheme) + QLatin1Char(':') +
              QString::fromLatin1(DocumentName));
}

void RegisterViewerScheme() {
  if (QWebEngineUrlScheme::schemeByName(ViewerScheme).name() == ViewerScheme) return;
  QWebEngineUrlScheme scheme(ViewerScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
  QWebEngineUrlScheme::registerScheme(scheme);
}

namespace {

constexpr char kPartPrefix[] = "part/";

// The angle brackets of a Content-ID or Message-ID are not part of what refers to it.
QByteArray BareId(QByteArray id) {
  id = id.trimmed();
  if (id.startsWith('<') && id.endsWith('>')) id = id.mid(1, id.size() - 2);
  return id.trimmed().toLower();
}

}  // namespace

QByteArray PointReferencesToParts(const QByteArray& html, int generation) {
  // Only where an address starts: after a quote, an equals sign or a parenthesis (CSS url()).
  const QByteArray prefix = QByteArray(ViewerScheme) + ':' + kPartPrefix + QByteArray::number(generation) + '/';
  QByteArray out;
  qsizetype copied = 0;
  for (qsizetype i = 1; i + 4 <= html.size(); ++i) {
    const char before = html[i - 1];
    if (before != '"' && before != '\'' && before != '=' && before != '(') continue;
    const char a = static_cast<char>(html[i] | 0x20), b = static_cast<char>(html[i + 1] | 0x20),
               c = static_cast<char>(html[i + 2] | 0x20);
    if (html[i + 3] != ':' || !((a == 'c' && b == 'i' && c == 'd') || (a == 'm' && b == 'i' && c == 'd')))
      continue;
    if (out.isEmpty()) out.reserve(html.size() + 256);
    out.append(html.constData() + copied, i - copied);
    out.append(prefix).append(a == 'c' ? "cid/" : "mid/");
    copied = i + 4;
    i += 3;
  }
  if (copied == 0) return html;
  out.append(html.constData() + copied, html.size() - copied);
  return out;
}

void PrepareWebEngine() {
  if (geteuid() == 0) {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--no-sandbox")) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + " --no-sandbox");
  }
  RegisterViewerScheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

// ---- scheme handler -------------------------------------------------------------------

THtmlSchemeHandler::THtmlSchemeHandler(QObject* parent) : QWebEngineUrlSchemeHandler(parent) {}

void THtmlSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (Parts && url.path().startsWith(QLatin1String(kPartPrefix))) {
    Parts->requestStarted(job);
    return;
  }
  if (url.path() != QLatin1String(DocumentName) || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  ++served_;
  servedVersion_ = version_;
  // Each request reads its own snapshot, so a newer document cannot change it midway.
  auto* buffer = new QBuffer(job);
  buffer->setData(document_);
  buffer->open(QIODevice::ReadOnly);
  // Without a charset a meta element in the document decides, else the view's default.
  job->reply(charset_.isEmpty() ? QByteArray("text/html") : "text/html; charset=" + charset_,
             buffer);
}

// ---- parts referred to by Content-ID -----------------------------------------------------

TInlinePartHandler::TInlinePartHandler(QObject* parent) : QWebEngineUrlSchemeHandler(parent) {}

void TInlinePartHandler::Begin(int generation) {
  End();  // what still waits belongs to the message before
  parts_.clear();
  generation_ = generation;
  messageId_.clear();
  complete_ = false;
}

void TInlinePartHandler::SetMessageId(const QByteArray& messageId) { messageId_ = BareId(messageId); }

void TInlinePartHandler::Add(const QByteArray& contentId, const QByteArray& mediaType,
                             const QByteArray& bytes) {
  const QByteArray id = BareId(contentId);
  // The first part of an identifier wins, as with anchors.
  if (!id.isEmpty() && !parts_.contains(id)) parts_.insert(id, {mediaType, bytes});
  QList<QPointer<QWebEngineUrlRequestJob>> still;
  for (const QPointer<QWebEngineUrlRequestJob>& job : std::as_const(waiting_))
    if (job && !Answer(job)) still << job;
  waiting_ = still;
}

void TInlinePartHandler::End() {
  complete_ = true;
  const auto waiting = std::exchange(waiting_, {});
  for (const QPointer<QWebEngineUrlRequestJob>& job : waiting)
    if (job && !Answer(job)) job->fail(QWebEngineUrlRequestJob::UrlNotFound);
}

QByteArray TInlinePartHandler::ContentIdOf(const QUrl& url) const {
  // part/GENERATION/cid/ID, or part/GENERATION/mid/MESSAGE-ID/ID for a part of this same
  // message; the identifiers percent-encoded.
  const QList<QByteArray> steps = url.path(QUrl::FullyEncoded).toLatin1().split('/');
  if (steps.size() < 4 || steps[0] != "part" || steps[1] != QByteArray::number(generation_)) return {};
  if (steps[2] == "cid" && steps.size() == 4) return BareId(QByteArray::fromPercentEncoding(steps[3]));
  if (steps[2] != "mid" || steps.size() != 5 || messageId_.isEmpty() ||
      BareId(QByteArray::fromPercentEncoding(steps[3])) != messageId_)
    return {};
  return BareId(QByteArray::fromPercentEncoding(steps[4]));
}

bool TInlinePartHandler::Answer(QWebEngineUrlRequestJob* job) {
  const auto it = parts_.constFind(ContentIdOf(job->requestUrl()));
  if (it == parts_.constEnd()) return false;
  ++served_;
  auto* buffer = new QBuffer(job);
  buffer->setData(it->Bytes);
  buffer->open(QIODevice::ReadOnly);
  job->reply(it->MediaType, buffer);
  return true;
}

void TInlinePartHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  if (job->requestMethod() != "GET" || ContentIdOf(job->requestUrl()).isEmpty()) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  if (Answer(job)) return;
  if (complete_)
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
  else
    waiting_ << QPointer<QWebEngineUrlRequestJob>(job);
}

// ---- request guard --------------------------------------------------------------------

TRequestGuard::TRequestGuard(QObject* parent) : QWebEngineUrlRequestInterceptor(parent) {}

void TRequestGuard::interceptRequest(QWebEngineUrlRequestInfo& info) {
  const QUrl url = info.requestUrl();
  if (url.scheme() == QLatin1String(ViewerScheme)) return;
  const bool web = url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
  const auto type = info.resourceType();
  // Fonts come with style sheets; frames, scripts, media and the rest stay out.
  const bool remoteContent = web && (type == QWebEngineUrlRequestInfo::ResourceTypeImage ||
                                     type == QWebEngineUrlRequestInfo::ResourceTypeStylesheet ||
                                     type == QWebEngineUrlRequestInfo::ResourceTypeFontResource);
  QMutexLocker lock(&mutex_);
  if (remoteContent && remoteAllowed_) return;
  info.block(true);
  blocked_.append(url);
  if (remoteContent) {
    blockedRemote_.append(url);
    lock.unlock();
    emit RemoteBlocked();
  }
}

QList<QUrl> TRequestGuard::Blocked() const {
  QMutexLocker lock(&mutex_);
  return blocked_;
}

QList<QUrl> TRequestGuard::BlockedRemote() const {
  QMutexLocker lock(&mutex_);
  return blockedRemote_;
}

void TRequestGuard::ClearBlockedRemote() {
  QMutexLocker lock(&mutex_);
  blockedRemote_.clear();
}

void TRequestGuard::SetRemoteAllowed(bool allowed) {
  QMutexLocker lock(&mutex_);
  remoteAllowed_ = allowed;
}

// ---- navigation -----------------------------------------------------------------------

bool MayOpenOutside(const QUrl& url) {
  const QString scheme = url.scheme();
  return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                           scheme == QLatin1String("mailto"));
}

QUrl OutsideUrl(const QUrl& url) {
  if (url.scheme() != QLatin1String("mailto") || !url.hasQuery()) return url;
  QStringList kept;
  for (const QString& item : url.query(QUrl::FullyEncoded).split(QLatin1Char('&'))) {
    // Names compared as decoded, so "att%61ch" is caught too.
    const QString name = QUrl::fromPercentEncoding(item.section(QLatin1Char('='), 0, 0).toLatin1())
                             .trimmed()
                             .toLower();
    if (name != QLatin1String("attach") && name != QLatin1String("attachment")) kept << item;
  }
  QUrl out = url;
  out.setQuery(kept.isEmpty() ? QString() : kept.join(QLatin1Char('&')));
  return out;
}

TNavigationVerdict JudgeNavigation(const QUrl& url, QWebEnginePage::NavigationType type,
                                   bool isMainFrame) {
  using P = QWebEnginePage;
  if (url.scheme() == QLatin1String(ViewerScheme)) {
    if (!isMainFrame) return TNavigationVerdict::Refuse;
    // A link to a place within the document scrolls; anything else would be a second
    // load that the user did not ask for (a refresh, a form, a redirect).
    const bool withinDocument = type == P::NavigationTypeLinkClicked && url.hasFragment() &&
                                url.path() == QLatin1String(DocumentName);
    return type == P::NavigationTypeTyped || type == P::NavigationTypeReload || withinDocument
               ? TNavigationVerdict::Load
               : TNavigationVerdict::Refuse;
  }
  if (type == P::NavigationTypeLinkClicked && isMainFrame && MayOpenOutside(url))
    return TNavigationVerdict::OpenOutside;
  return TNavigationVerdict::Refuse;
}

namespace {

// Stands in for the new window a link or form with a target asks for: it sees the one
// navigation that would fill the window, hands a clicked link outside, and loads nothing.
class TWindowProbe : public QWebEnginePage {
 public:
  TWindowProbe(QWebEngineProfile* profile, TMailPage* opener)
      : QWebEnginePage(profile, opener), opener_(opener) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    if (!done_) {
      if (JudgeNavigation(url, type, isMainFrame) != TNavigationVerdict::OpenOutside)
        opener_->NoteRefused(url);
      else if (opener_->OpenOutside)
        opener_->OpenOutside(OutsideUrl(url));
    }
    done_ = true;
    deleteLater();
    return false;
  }

 private:
  TMailPage* opener_;
  bool done_ = false;
};

}  // namespace

TMailPage::TMailPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent) {
  connect(this, &QWebEnginePage::newWindowRequested, this, &TMailPage::OnNewWindow);
}

bool TMailPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  switch (JudgeNavigation(url, type, isMainFrame)) {
    case TNavigationVerdict::Load:
      // Each document is loaded once, when the viewer shows it.
      if (type != NavigationTypeTyped || std::exchange(loadExpected_, false)) return true;
      break;
    case TNavigationVerdict::OpenOutside:
      if (OpenOutside) OpenOutside(OutsideUrl(url));
      return false;
    case TNavigationVerdict::Refuse:
      break;
  }
  refused_.append(url);
  return false;
}

// A link or a form with a target of its own asks for a new window. The pane never opens
// one: the request goes to a probe page, which tells a clicked link (handed to the user's
// browser) from a form submission (refused, so no form data leaves).
void TMailPage::OnNewWindow(QWebEngineNewWindowRequest& request) {
  if (!request.isUserInitiated() || !MayOpenOutside(request.requestedUrl())) return;
  request.openIn(new TWindowProbe(profile(), this));
}

// ---- the view -------------------------------------------------------------------------

TWebBrowser::TWebBrowser(QWidget* parent)
    : QWebEngineView(parent),
      handler_(new THtmlSchemeHandler(this)),
      inline_(new TInlinePartHandler(this)),
      guard_(new TRequestGuard(this)),
      profile_(new QWebEngineProfile(this)),  // off the record: nothing kept on disk
      page_(nullptr) {
  profile_->installUrlSchemeHandler(ViewerScheme, handler_);
  handler_->Parts = inline_;
  profile_->setUrlRequestInterceptor(guard_);
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);

  page_ = new TMailPage(profile_, this);
  // The page must go before its profile: the profile rides on the page.
  profile_->setParent(page_);

  QWebEngineSettings* s = page_->settings();
  s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
  s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
  s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
  s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
  s->setAttribute(QWebEngineSettings::XSSAuditingEnabled, false);
  s->setAttribute(QWebEngineSettings::WebGLEnabled, false);
  s->setAttribute(QWebEngineSettings::Accelerated2dCanvasEnabled, false);
  s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
  s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
  s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
  // A document without a charset of its own arrives in the user's charset.
  s->setDefaultTextEncoding(QString::fromStdString(CharsetToName(SystemCharset())));

  opener_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  page_->OpenOutside = [this](const QUrl& url) {
    if (BeforeOpen)
      BeforeOpen(url, [this, url] { if (opener_) opener_(url); });
    else if (opener_)
      opener_(url);
  };
  setPage(page_);
  connect(guard_, &TRequestGuard::RemoteBlocked, this, &TWebBrowser::RemoteBlockedChanged,
          Qt::QueuedConnection);
  connect(this, &QWebEngineView::loadFinished, this, [this](bool ok) {
    if (ok && handler_->ServedVersion() == handler_->Version()) settledVersion_ = handler_->Version();
  });
}

TWebBrowser::~TWebBrowser() {
  // Before the view's own teardown, so the page never outlives the view's use of it and
  // the profile (owned by the page) outlives the page.
  delete page_;
}

void TWebBrowser::ShowDocument(const QByteArray& bytes, const QByteArray& charset) {
  remoteAllowed_ = false;
  Load(bytes, charset);
}

void TWebBrowser::ShowRemoteContent() {
  remoteAllowed_ = true;
  Load(QByteArray(Document()), QByteArray(DocumentCharset()));
}

void TWebBrowser::Reload() { Load(QByteArray(Document()), QByteArray(DocumentCharset())); }

void TWebBrowser::Load(const QByteArray& bytes, const QByteArray& charset) {
  guard_->SetRemoteAllowed(remoteAllowed_);
  guard_->ClearBlockedRemote();
  emit RemoteBlockedChanged();
  emit DocumentShown();
  // Mail can nest markup deeper than the renderer's stack takes; that would kill it.
  handler_->SetDocument(FlattenDeepMarkup(bytes), charset);
  page_->ExpectLoad();
  page_->load(DocumentUrl());
}

bool TWebBrowser::event(QEvent* event) {
  // The surface the view draws on takes drops of its own; a file dropped on the pane
  // belongs to the window, which opens it.
  if (event->type() == QEvent::ChildPolished)
    if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
      child->setAcceptDrops(false);
  return QWebEngineView::event(event);
}

void TWebBrowser::SetLinkOpener(std::function<void(const QUrl&)> opener) { opener_ = std::move(opener); }

void TWebBrowser::StepZoom(int step) {
  static constexpr double kFactors[] = {0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0,
                                        1.1,  1.25, 1.5, 1.75, 2.0,  2.5, 3.0, 4.0, 5.0};
  const double now = zoomFactor();
  double next = 1.0;
  if (step > 0) {
    next = kFactors[std::size(kFactors) - 1];
    for (double f : kFactors)
      if (f > now + 0.001) { next = f; break; }
  } else if (step < 0) {
    next = kFactors[0];
    for (double f : kFactors)
      if (f < now - 0.001) next = f;
  }
  setZoomFactor(next);
}

}  // namespace korvel
