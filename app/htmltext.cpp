/*
 * Scans HTML bytes once from front to back, without building a tree, and hands tags and the text
 * between them to callbacks. One reader finds where each piece of markup ends, and the walker
 * built on it serves three uses: measuring nesting, thinning out nesting that is too deep, and
 * extracting text. The first two keep a stack of open elements, which an end tag cuts back to its
 * nearest namesake. Thinning measures first and returns the input as it is when the limit holds.
 */
#include "htmltext.h"

#include <QList>
#include <QStringDecoder>
#include <cstring>
#include <functional>

namespace korvel {

namespace {

// These elements have no end tag, so putting them on a stack of open elements would make depth
// grow with each one. The name must already be lower case.
bool IsVoid(const QByteArray& name) {
  static const char* const kVoid[] = {"area", "base", "br",   "col",   "embed", "hr",    "img",
                                      "input", "link", "meta", "param", "source", "track", "wbr"};
  for (const char* v : kVoid)
    if (name == v) return true;
  return false;
}

bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':';
}

enum class TTagKind { Start, End, Other };

// Comments and declarations stay Other with an empty name. A "<" that is only text looks the same
// except that End is one past it, which is how Walk tells them apart.
struct TTag {
  TTagKind Kind = TTagKind::Other;
  QByteArray Name;  // lower case
  bool SelfClosing = false;
  qsizetype End = 0;  // just past the '>'
};

// The markup at html[at] == '<': a tag, a comment or a declaration, up to its end.
TTag ReadTag(const QByteArray& html, qsizetype at) {
  TTag tag;
  const qsizetype n = html.size();
  if (html.mid(at, 4) == "<!--") {
    const qsizetype close = html.indexOf("-->", at + 4);
    // An unclosed comment takes the rest of the document.
    tag.End = close < 0 ? n : close + 3;
    return tag;
  }
  qsizetype i = at + 1;
  if (i < n && html[i] == '/') {
    tag.Kind = TTagKind::End;
    ++i;
  } else {
    tag.Kind = TTagKind::Start;
  }
  const qsizetype nameStart = i;
  while (i < n && IsNameByte(html[i])) ++i;
  tag.Name = html.mid(nameStart, i - nameStart).toLower();
  if (tag.Name.isEmpty() || !((html[nameStart] | 0x20) >= 'a' && (html[nameStart] | 0x20) <= 'z')) {
    // "<!DOCTYPE", "<?xml", or a "<" that is only text: up to the next '>'.
    if (tag.Kind == TTagKind::Start && i < n && html[i] != '!' && html[i] != '?' && html[i] != '/') {
      // In "a < b" or "<3 you" only the "<" is consumed, and the scan goes on right behind it.
      tag.End = at + 1;  // text
      tag.Kind = TTagKind::Other;
      tag.Name.clear();
      return tag;
    }
    const qsizetype close = html.indexOf('>', at);
    tag.Kind = TTagKind::Other;
    tag.End = close < 0 ? n : close + 1;
    return tag;
  }
  // Attributes, with '>' inside quotes not ending the tag.
  char quote = 0;
  // In <a title="x>y"> the first '>' lies inside quotes, so the tag ends at the second.
  for (; i < n; ++i) {
    const char c = html[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      tag.SelfClosing = html[i - 1] == '/';
      tag.End = i + 1;
      return tag;
    }
  }
  tag.End = n;
  return tag;
}

// Visits the document's markup in order: each tag, and the text between.
void Walk(const QByteArray& html, const std::function<void(const TTag&, qsizetype from)>& onTag,
          const std::function<void(qsizetype from, qsizetype to)>& onText) {
  // i is where the next search starts and text is where unreported text starts. They part only
  // after a lone "<", which moves i alone so that the "<" stays in the text around it.
  qsizetype i = 0, text = 0;
  const qsizetype n = html.size();
  while (i < n) {
    const qsizetype lt = html.indexOf('<', i);
    if (lt < 0) break;
    TTag tag = ReadTag(html, lt);
    if (tag.Kind == TTagKind::Other && tag.Name.isEmpty() && tag.End == lt + 1) {
      i = lt + 1;  // a lone "<" in text
      continue;
    }
    if (lt > text) onText(text, lt);
    // Script and style hold text that is not markup, up to their end tag.
    if (tag.Kind == TTagKind::Start && !tag.SelfClosing && (tag.Name == "script" || tag.Name == "style")) {
      // The search ignores case and steps over any other "</" in the body. The body goes to
      // neither callback; the end tag is read as an ordinary tag on the next turn, and without one
      // the walk ends here.
      qsizetype close = tag.End;
      while ((close = html.indexOf("</", close)) >= 0 &&
             qstrnicmp(html.constData() + close + 2, tag.Name.constData(), tag.Name.size()) != 0)
        close += 2;
      onTag(tag, lt);
      const qsizetype rawEnd = close < 0 ? n : close;
      i = text = rawEnd;
      continue;
    }
    onTag(tag, lt);
    i = text = tag.End;
  }
  if (text < n) onText(text, n);
}

// Remembers whether the start tag was written out, so that its end tag gets the same treatment.
struct TOpen {
  QByteArray Name;
  bool Kept;
};

}  // namespace

int MarkupDepth(const QByteArray& html) {
  QList<QByteArray> open;
  int deepest = 0;
  Walk(
      html,
      [&](const TTag& tag, qsizetype) {
        if (tag.Kind == TTagKind::Start && !tag.SelfClosing && !IsVoid(tag.Name)) {
          open.append(tag.Name);
          deepest = std::max(deepest, static_cast<int>(open.size()));
        } else if (tag.Kind == TTagKind::End) {
          // An end tag also closes whatever was left open inside: after <div><p><b> the depth is
          // 3, and </div> empties the stack. One without a match is ignored.
          const qsizetype at = open.lastIndexOf(tag.Name);
          if (at >= 0) open.resize(at);
        }
      },
      [](qsizetype, qsizetype) {});
  return deepest;
}

QByteArray FlattenDeepMarkup(const QByteArray& html, int limit) {
  if (MarkupDepth(html) <= limit) return html;
  QByteArray out;
  out.reserve(html.size());
  QList<TOpen> open;
  qsizetype kept = 0;  // how many of the open elements were kept
  Walk(
      html,
      [&](const TTag& tag, qsizetype from) {
        bool keep = true;
        if (tag.Kind == TTagKind::Start && !tag.SelfClosing && !IsVoid(tag.Name)) {
          // With limit 2, three nested divs around "x" lose the innermost pair: kept stays at 2
          // for the third start tag, its end tag finds Kept false, and the outer two pairs are
          // written.
          keep = kept < limit;
          open.append({tag.Name, keep});
          if (keep) ++kept;
        } else if (tag.Kind == TTagKind::End) {
          qsizetype at = open.size() - 1;
          while (at >= 0 && open[at].Name != tag.Name) --at;
          if (at >= 0) {
            keep = open[at].Kept;
            // Elements closed along with this one give back their places too, or kept would stay
            // too high and later elements would be dropped needlessly.
            for (qsizetype j = at; j < open.size(); ++j) kept -= open[j].Kept ? 1 : 0;
            open.resize(at);
          }
        }
        if (keep) out.append(html.constData() + from, tag.End - from);
      },
      [&](qsizetype from, qsizetype to) { out.append(html.constData() + from, to - from); });
  return out;
}

QString TextOfHtml(const QByteArray& html, const QByteArray& charset) {
  static const char* const kBlocks[] = {"p",  "div", "br", "tr", "li", "h1", "h2", "h3", "h4", "h5",
                                        "h6", "table", "blockquote", "pre", "hr", "dt", "dd", "ul", "ol"};
  QByteArray text;
  bool inHidden = false;  // inside script, style or head's title
  Walk(
      html,
      [&](const TTag& tag, qsizetype) {
        const bool hidden = tag.Name == "script" || tag.Name == "style" || tag.Name == "title";
        if (hidden) inHidden = tag.Kind == TTagKind::Start && !tag.SelfClosing;
        // Start and end tags both break the line, and the check keeps </p><p> from adding two
        // breaks.
        for (const char* b : kBlocks)
          if (tag.Name == b && !text.endsWith('\n')) text.append('\n');
        // Keeps the text of neighbouring cells apart, so cells 1 and 2 read "1 2".
        if ((tag.Name == "td" || tag.Name == "th") && tag.Kind == TTagKind::End) text.append(' ');
      },
      [&](qsizetype from, qsizetype to) {
        if (!inHidden) text.append(html.constData() + from, to - from);
      });
  QStringDecoder decoder(charset.isEmpty() ? QByteArray("UTF-8") : charset);
  if (!decoder.isValid()) decoder = QStringDecoder(QStringDecoder::Utf8);
  QString s = decoder.decode(text);
  // The entities mail uses most; the rest stay as written.
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&nbsp;", "\u00a0"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  // Entities are read after the tags are gone, so "&lt;b&gt;" stays visible as "<b>". "&amp;" must
  // come last: "&amp;lt;" then gives "&lt;" and is not read a second time.
  for (const auto& [entity, ch] : kEntities) s.replace(QLatin1String(entity), QString::fromUtf8(ch));
  // Lines as the eye meets them: runs of blanks one space, no empty runs of lines.
  QStringList lines;
  for (const QString& line : s.split(QLatin1Char('\n'))) {
    const QString simple = line.simplified();
    if (!simple.isEmpty()) lines << simple;
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace korvel
