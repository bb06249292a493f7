// Two readings of a message's HTML that need no web engine: the markup with nesting too
// deep for the engine cut down to what it can take, and the document's text.
#pragma once

#include <QByteArray>
#include <QString>

namespace korvel {

// Elements nested deeper than this are dropped (their text stays, at the deepest level
// kept): the renderer's stack gives out somewhere between 1,000 and 2,000 nested tables.
inline constexpr int kDeepestMarkup = 512;

// How deep the document's elements nest, as far as start and end tags tell.
int MarkupDepth(const QByteArray& html);

// The document unchanged when it nests no deeper than limit; otherwise with the tags of
// elements below that depth left out.
QByteArray FlattenDeepMarkup(const QByteArray& html, int limit = kDeepestMarkup);

// The document's text: tags, comments, scripts and styles left out, block elements on
// lines of their own, the common entities read. Bytes are read in charset (UTF-8 when
// none is given or known).
QString TextOfHtml(const QByteArray& html, const QByteArray& charset);

}  // namespace korvel
