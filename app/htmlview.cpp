#include "htmlview.h"

#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMutexLocker>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "charset/korvelchar.h"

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
  if (url.path() != QLatin1String(DocumentName) || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // Each request reads its own snapshot, so a newer document cannot change it midway.
  auto* buffer = new QBuffer(job);
  buffer->setData(document_);
  buffer->open(QIODevice::ReadOnly);
  // No charset: a meta element in the document decides, else the view's default.
  job->reply("text/html", buffer);
}

// ---- request guard --------------------------------------------------------------------

TRequestGuard::TRequestGuard(QObject* parent) : QWebEngineUrlRequestInterceptor(parent) {}

void TRequestGuard::interceptRequest(QWebEngineUrlRequestInfo& info) {
  const QUrl url = info.requestUrl();
  if (url.scheme() == QLatin1String(ViewerScheme)) return;
  info.block(true);
  QMutexLocker lock(&mutex_);
  blocked_.append(url);
}

QList<QUrl> TRequestGuard::Blocked() const {
  QMutexLocker lock(&mutex_);
  return blocked_;
}

// ---- navigation -----------------------------------------------------------------------

bool MayOpenOutside(const QUrl& url) {
  const QString scheme = url.scheme();
  return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                           scheme == QLatin1String("mailto"));
}

TNavigationVerdict JudgeNavigation(const QUrl& url, QWebEnginePage::NavigationType type,
                                   bool isMainFrame) {
  if (url.scheme() == QLatin1String(ViewerScheme))
    return isMainFrame ? TNavigationVerdict::Load : TNavigationVerdict::Refuse;
  if (type == QWebEnginePage::NavigationTypeLinkClicked && isMainFrame && MayOpenOutside(url))
    return TNavigationVerdict::OpenOutside;
  return TNavigationVerdict::Refuse;
}

TMailPage::TMailPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent) {
  connect(this, &QWebEnginePage::newWindowRequested, this, &TMailPage::OnNewWindow);
}

bool TMailPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  switch (JudgeNavigation(url, type, isMainFrame)) {
    case TNavigationVerdict::Load:
      return true;
    case TNavigationVerdict::OpenOutside:
      if (OpenOutside) OpenOutside(url);
      return false;
    case TNavigationVerdict::Refuse:
      break;
  }
  return false;
}

// A link with a target of its own asks for a new window; the pane never opens one, the
// user's browser gets the link instead.
void TMailPage::OnNewWindow(QWebEngineNewWindowRequest& request) {
  const QUrl url = request.requestedUrl();
  if (request.isUserInitiated() && MayOpenOutside(url) && OpenOutside) OpenOutside(url);
}

// ---- the view -------------------------------------------------------------------------

TWebBrowser::TWebBrowser(QWidget* parent)
    : QWebEngineView(parent),
      handler_(new THtmlSchemeHandler(this)),
      guard_(new TRequestGuard(this)),
      profile_(new QWebEngineProfile(this)),  // off the record: nothing kept on disk
      page_(nullptr) {
  profile_->installUrlSchemeHandler(ViewerScheme, handler_);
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

  page_->OpenOutside = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  setPage(page_);
}

TWebBrowser::~TWebBrowser() {
  // Before the view's own teardown, so the page never outlives the view's use of it and
  // the profile (owned by the page) outlives the page.
  delete page_;
}

void TWebBrowser::ShowDocument(const QByteArray& bytes) {
  handler_->SetDocument(bytes);
  page_->load(DocumentUrl());
}

void TWebBrowser::SetLinkOpener(std::function<void(const QUrl&)> opener) {
  page_->OpenOutside = std::move(opener);
}

}  // namespace korvel
