/*
 * Turns a table of designed rectangles into actual positions for a given window size.
 * PlaceControls works out how far the window exceeds the designed size, splits that into steps and
 * finds each entry's control by object name. It starts from the table each time, not from the
 * current geometry, so repeated resizes do not add up rounding errors.
 */
#include "layout.h"

#include <QLabel>
#include <QWidget>
#include <algorithm>

#include "Unit1.h"

namespace korvel {

namespace {

constexpr TDesignedPlace kPlaces[] = {
    // Name              left, top, width, height   MoveX GrowX MoveY GrowY
    {"Panel1", {0, 0, 887, 137}, 0, 0, 0, 1},
    {"LabeledEdit1", {16, 24, 185, 21}, 0, 1},
    {"LabeledEdit2", {16, 64, 185, 21}, 0, 1},
    {"LabeledEdit3", {16, 104, 185, 21}, 0, 1},
    {"Label3", {216, 8, 0, 0}, 1, 0},
    {"Memo2", {216, 24, 257, 97}, 1, 1, 0, 1},
    {"Button1", {488, 24, 105, 25}, 2, 0},
    {"RecentFiles", {488, 56, 105, 22}, 2, 0},
    {"PrintButton", {488, 82, 105, 22}, 2, 0},
    {"Label4", {608, 8, 0, 0}, 2, 0},
    {"Memo3", {608, 24, 185, 97}, 2, 1, 0, 1},
    {"DownloadFolder", {608, 122, 185, 14}, 2, 1, 1, 0},
    {"Panel2", {0, 137, 887, 56}},
    {"HeaderFacts", {8, 3, 871, 16}, 0, 3},
    {"LoadProgress", {232, 20, 300, 16}},
    // Under the header facts, between the two pane captions, while the message has a
    // signed or encrypted part.
    {"SecurityLine", {192, 19, 370, 18}, 0, 1},
    {"Label1", {128, 24, 0, 0}},
    {"Label2", {568, 32, 0, 0}},
    // Below "plain text", up to "HTML text".
    {"RemoteNotice", {8, 38, 552, 17}},
    {"WarningsButton", {760, 36, 119, 18}, 3, 0},
};

}  // namespace

std::span<const TDesignedPlace> DesignedPlaces() { return kPlaces; }

// A height of 566 is 100 above the designed one and gives 25; a smaller window gives 0 rather than
// a negative step.
int HeaderGrowth(QSize size) { return std::max(0, size.height() - kDesignedSize.height()) / 4; }

void PlaceControls(QWidget* form, QSize size) {
  // At width 1187 a third is 100, so Memo2 goes from left 216, width 257 to left 316, width 357.
  const int third = std::max(0, size.width() - kDesignedSize.width()) / 3;
  const int quarter = HeaderGrowth(size);
  for (const TDesignedPlace& p : kPlaces) {
    auto* w = form->findChild<QWidget*>(QLatin1String(p.Name));
    if (!w) continue;
    const int left = p.Rect.left() + p.MoveX * third, top = p.Rect.top() + p.MoveY * quarter;
    const int height = p.Rect.height() + p.GrowY * quarter;
    if (w->parentWidget() == form) {
      w->setFixedHeight(height);
    } else if (auto* edit = qobject_cast<TLabeledEdit*>(w)) {
      // PlaceAt moves the caption label along with the edit; setGeometry alone would leave it
      // behind.
      edit->PlaceAt(left, top, p.Rect.width() + p.GrowX * third, height);
    } else if (p.Rect.width() == 0) {
      w->adjustSize();
      w->move(left, top);
    } else {
      w->setGeometry(left, top, p.Rect.width() + p.GrowX * third, height);
    }
  }
}

}  // namespace korvel
