#include "walkparts.h"

#include <QFile>
#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "Unit1.h"
#include "charset/korvelchar.h"
#include "mime/displaycharset.h"
#include "mime/mimepart.h"
#include "mime/partwalk.h"
#include "mime/savefile.h"
#include "mime/unwrapping.h"
#include "securityline.h"
#include "unwrap/unwrap.h"
#include "util/bigbuffer.h"
#include "util/korvelutil.h"

namespace korvel {

namespace {

// Memo text: a NUL ends it, and CR LF, lone CR and lone LF all break a line.
QString MemoText(std::string_view bytes) {
  const std::size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  QString text = ShowBytes(bytes);
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

}  // namespace

void WalkParts(TMimePart* root, TAttachmentSaver& saver, const TPartSink& sink,
               const std::atomic<bool>* cancel, TUnwrapper* unwrapper) {
  // Parts for the HTML pane are made ready before the router decodes them; the same walk
  // counts the parts for the progress shown. Parts that unwrapping brings are not there
  // yet: they are made ready when met.
  int total = 0;
  std::unordered_set<const TMimePart*> prepared;
  for (TPartWalk walk(root); walk.Next(); ++total)
    if (RoutePart(*walk.Part()) == TPartRoute::HtmlPane) {
      PrepareForHtmlPane(*walk.Part());
      prepared.insert(walk.Part());
    }
  QList<TSecurityFact> facts;
  QStringList outside;

  // A part that the HTML may show by its Content-ID.
  auto Offer = [&sink](const TMimePart& part) {
    if (!sink.Inline) return;
    const std::string& bytes = part.DecodedBody.Data();
    sink.Inline(QByteArray::fromStdString(part.PartId),
                QByteArray::fromStdString(LowerAscii(part.MediaType) + "/" + LowerAscii(part.MediaSubtype)),
                QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  };
  int done = 0, shownPercent = -1;
  TPartRouter router(root);
  // Saved parts are decoded here: a big attachment goes to its file a piece at a time.
  router.DecodeSaved = false;
  // Without one of the caller's, carried parts (a winmail.dat's) are still walked, and
  // signatures are checked against no sender.
  TMessageUnwrapper fallback({});
  router.Unwrapper = unwrapper ? unwrapper : &fallback;
  calendar::TPartSummaries summaries;
  // The panes show what the walk put together, also when a save stops it early.
  auto showBody = [&] {
    const TBodyAssembler& body = router.Body();
    if (sink.Plain && body.HasPlain()) sink.Plain(MemoText(body.PlainText()));
    if (sink.Html && body.HasHtml()) {
      const std::string html = body.HtmlText();
      sink.Html(QByteArray(html.data(), static_cast<qsizetype>(html.size())),
                QByteArray::fromStdString(body.HtmlCharset()));
    }
  };
  struct TOnError {
    const std::function<void()> show;
    const int before = std::uncaught_exceptions();
    ~TOnError() {
      if (std::uncaught_exceptions() == before) return;
      try {
        show();
      } catch (...) {  // the error on its way is the one to report
      }
    }
  } onError{showBody};
  TRoutedPart routed;
  while (router.Next(routed)) {
    if (cancel && cancel->load(std::memory_order_relaxed)) throw TSaveCancelled();
    TMimePart* p = routed.Part;
    bool decodedHere = false;
    for (const TPartStatus& s : PartStatuses(*p))
      facts.append({QString::fromStdString(std::string(routed.Path)), ShowBytes(s.Kind),
                    ShowBytes(s.Protocol), ShowBytes(s.Status), ShowBytes(s.Signer),
                    ShowBytes(s.Detail)});
    const bool pane = routed.Route == TPartRoute::PlainPane || routed.Route == TPartRoute::HtmlPane;
    if (pane && !routed.Covering) outside << QString::fromStdString(std::string(routed.Path));
    if (routed.Route == TPartRoute::HtmlPane && !prepared.count(p)) {
      PrepareForHtmlPane(*p);
      // Decoded already by the router: again, now that it is to be read as UTF-8.
      if (p->TranscodeHtmlAlways) p->DecodeBody();
    }
    switch (routed.Route) {
      case TPartRoute::PlainPane:
      case TPartRoute::HtmlPane:
        // Shown once the walk has put the whole body together.
        break;
      case TPartRoute::Save: {
        TSavedFile saved;
        // The HTML may refer to a part with a Content-ID: that one is kept whole.
        if (!p->PartId.empty() || !SaveBodyInPieces(*p, routed.SaveName, saver, saved)) {
          p->DecodeBody();
          decodedHere = true;
          saved = saver.Save(routed.SaveName, p->DecodedBody.Data());
        }
        if (sink.Saved) sink.Saved(QStringLiteral("Сохранено в c:\\") + ShowBytes(saved.Name), QFile::decodeName(saved.Path.c_str()));
        if (decodedHere) calendar::SummarizePart(*p, p->DecodedBody.Data(), summaries);
        if (!p->PartId.empty()) Offer(*p);
        break;
      }
      case TPartRoute::Inline:
        // As sent: an image is bytes, not text in some charset.
        p->TranscodeText = false;
        p->DecodeBody();
        Offer(*p);
        p->DecodedBody.Assign(std::string());
        break;
      case TPartRoute::Container:
      case TPartRoute::Skip:
        break;
    }
    // The panes and the files have their copies now; the message need not keep one.
    if (routed.Decoded || decodedHere) RecycleForOutput(p->DecodedBody.Take());
    const int percent = std::min(100, static_cast<int>(100LL * ++done / std::max(total, 1)));
    if (sink.Progress && percent != shownPercent) {
      shownPercent = percent;
      sink.Progress(percent, 100);
    }
  }
  showBody();
  if (sink.Summaries && !summaries.Empty()) sink.Summaries(summaries);
  if (sink.Security) sink.Security(facts, outside);
}

}  // namespace korvel
