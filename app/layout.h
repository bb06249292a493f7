// The window's designed geometry in one table: where each control stands at the designed
// client size of 887 x 466, and how it follows a window made larger.
#pragma once

#include <QRect>
#include <QSize>
#include <span>

class QWidget;

namespace korvel {

inline constexpr QSize kDesignedSize{887, 466};

struct TDesignedPlace {
  const char* Name;  // the control's objectName
  QRect Rect;        // in its parent at the designed size; a width of 0 sizes it to its text
  // What the control takes of a wider window, in thirds of the extra width: it moves right
  // by MoveX thirds and grows by GrowX thirds.
  int MoveX = 0, GrowX = 0;
  // Of a taller window the header band takes a quarter; a control moves down by MoveY and
  // grows by GrowY of those quarters.
  int MoveY = 0, GrowY = 0;
};

std::span<const TDesignedPlace> DesignedPlaces();

// How far the header band has grown for a window of this client size.
int HeaderGrowth(QSize size);

// Puts every control of the table found under form where the table says for its size.
// Controls at the window's top level are bands: only their height is set.
void PlaceControls(QWidget* form, QSize size);

}  // namespace korvel
