// The body as mail readers assemble it: which text parts of a tree the panes show, and
// the text each pane gets. In a multipart/mixed every inline text part shows, in order; in
// a multipart/alternative the last alternative that can be shown, for each pane; in a
// multipart/related its root. A message forwarded inline follows under a short block of
// its own From, Date and Subject. Parts that are saved (a name, an attachment
// disposition) are not shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mime/mimepart.h"

namespace korvel {

// What one part may show: in the plain pane, in the HTML pane (a plain part there as
// preformatted text), both or neither.
struct TBodyRole {
  bool Plain = false;
  bool Html = false;
  bool Any() const { return Plain || Html; }
};

// Fed the parts of one walk, depth first and in order (TPartRouter does this), it decides
// each text part's role from its place in the tree and keeps the text of those shown.
class TBodyAssembler {
 public:
  // Every part the walk routes, before its route is decided: the role it may have.
  // Containers are noted for their sub-parts; a part without text gets none.
  TBodyRole Enter(const TMimePart& part, int level);
  // A shown text part, decoded: its text joins the panes its role names. Forwarded
  // message blocks above it are placed first.
  void Take(const TMimePart& part, TBodyRole role, int level);

  // Whether any part went to the plain pane (an empty one counts: the pane is emptied).
  bool HasPlain() const { return hasPlain_; }
  // The plain pane's text, in the parts' output charset: the parts joined by a thin line.
  std::string PlainText() const;
  // The same, moved out where it can be: the assembler's plain text is empty after.
  std::string TakePlainText();
  // Whether the HTML pane has a document: at least one HTML (or other non-plain) text.
  bool HasHtml() const { return hasHtml_; }
  // The HTML pane's document. One HTML part alone is given as it was decoded; several,
  // or plain parts among them, are joined into one document in UTF-8.
  std::string HtmlText() const;
  // The charset to read HtmlText in; empty when the document's own declaration decides.
  std::string HtmlCharset() const;

 private:
  struct TItem {
    const TMimePart* Part = nullptr;  // null for a forwarded message's block
    std::string Text;                 // the decoded body, or the block's lines
    bool PlainText = false;           // shown as preformatted text in the HTML pane
    bool Converted = false;           // Text is in Part's OutputCharset
    TCharsetCode Charset = csUtf8;    // what Text is in
  };
  struct TFrame {
    int Level;
    const TMimePart* Part;
    TBodyRole Role;            // what the part itself may show
    const TMimePart* PlainChoice = nullptr;  // alternative/related: the child shown
    const TMimePart* HtmlChoice = nullptr;
    bool Chooses = false;      // children other than the choices show nothing
    bool Forward = false;      // a message forwarded inline: its block is due
  };
  void Pop(int level);
  void PlaceBlocks(bool plain, bool html, TCharsetCode target);

  std::vector<TFrame> frames_;
  std::size_t plainPlaced_ = 0, htmlPlaced_ = 0;  // frames whose blocks each pane has
  std::vector<TItem> plain_, html_;
  bool hasPlain_ = false;
  bool hasHtml_ = false;
};

// The block that introduces a forwarded message: its From, Date and Subject lines, decoded
// into target; empty when its header has none of them.
std::string ForwardedBlock(const TMimePart& message, TCharsetCode target);

}  // namespace korvel
