// The window's size, place and splitter position, kept in the user's settings between runs.
#pragma once

#include <QRect>

class QWidget;
class QSplitter;
class QString;

namespace korvel {

void SaveWindowState(const QWidget* window, const QSplitter* splitter, const QString& settingsFile);
// Puts back what was saved, if anything: never below the window's minimum size, never off
// the screens, and a pane dragged to nothing gets its designed width back.
void RestoreWindowState(QWidget* window, QSplitter* splitter, const QString& settingsFile);

// A window rectangle (frame excluded) moved and shrunk as little as needed to lie within
// avail, never below minimum.
QRect FitOnScreen(QRect rect, const QRect& avail, const QSize& minimum);

}  // namespace korvel
