/*
 * Stores a window's geometry and its splitter's pane sizes under two settings keys and applies
 * them again later. The rectangle is first fitted to a screen's available area, while the pane
 * sizes are taken whole or not at all.
 */
#include "windowstate.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QWidget>
#include <algorithm>

#include "recentfiles.h"

namespace korvel {

namespace {
const QString kRect = QStringLiteral("window/rect");
const QString kSplitter = QStringLiteral("window/splitter");
constexpr int kNarrowestPane = 40;
}  // namespace

void SaveWindowState(const QWidget* window, const QSplitter* splitter, const QString& settingsFile) {
  auto settings = OpenSettings(settingsFile);
  settings->setValue(kRect, window->geometry());
  QVariantList sizes;
  for (int size : splitter->sizes()) sizes << size;
  settings->setValue(kSplitter, sizes);
}

QRect FitOnScreen(QRect rect, const QRect& avail, const QSize& minimum) {
  rect.setWidth(std::max(minimum.width(), std::min(rect.width(), avail.width())));
  rect.setHeight(std::max(minimum.height(), std::min(rect.height(), avail.height())));
  // QRect::right() is left + width - 1, hence the + 1: with avail starting at 0 and 1920 wide, a
  // rect 800 wide starts at 1120 at most. The inner max keeps the upper bound from dropping below
  // the lower, as std::clamp requires, when the minimum is wider than avail.
  rect.moveLeft(std::clamp(rect.left(), avail.left(), std::max(avail.left(), avail.right() + 1 - rect.width())));
  rect.moveTop(std::clamp(rect.top(), avail.top(), std::max(avail.top(), avail.bottom() + 1 - rect.height())));
  return rect;
}

void RestoreWindowState(QWidget* window, QSplitter* splitter, const QString& settingsFile) {
  auto settings = OpenSettings(settingsFile);
  const QRect saved = settings->value(kRect).toRect();
  if (saved.isValid()) {
    // The screen the window was on, or the one the user has now when that one is gone.
    QScreen* screen = QGuiApplication::screenAt(saved.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect rect = screen ? FitOnScreen(saved, screen->availableGeometry(), window->minimumSize()) : saved;
    window->setGeometry(rect);
  }
  QList<int> sizes;
  for (const QVariant& v : settings->value(kSplitter).toList()) sizes << v.toInt();
  // With nothing saved the list is empty, so a splitter that has panes keeps the sizes it was
  // given.
  if (sizes.size() == splitter->count() &&
      std::all_of(sizes.begin(), sizes.end(), [](int s) { return s >= kNarrowestPane; }))
    splitter->setSizes(sizes);
}

}  // namespace korvel
