/*
 * Keeps a short list of file paths under one settings key and offers it from a button's menu. No
 * copy is held in memory: Add() reads the list, reorders it and writes it back, and ShowMenu()
 * reads it afresh. Picking an entry only emits Chosen.
 */
#include "recentfiles.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <QToolButton>

namespace korvel {

namespace {
constexpr int kRecentCount = 10;
const QString kKey = QStringLiteral("recentFiles");
}  // namespace

std::unique_ptr<QSettings> OpenSettings(const QString& file) {
  if (file.isEmpty()) return std::make_unique<QSettings>(QStringLiteral("mailview"), QStringLiteral("mailview"));
  return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

TRecentFiles::TRecentFiles(const QString& settingsFile, QWidget* buttonParent)
    : QObject(buttonParent), Button(new QToolButton(buttonParent)), settingsFile_(settingsFile) {
  Button->setObjectName(QStringLiteral("RecentFiles"));
  Button->setText(tr("Recent files"));
  Button->setFocusPolicy(Qt::NoFocus);
  connect(Button, &QToolButton::clicked, this, &TRecentFiles::ShowMenu);
}

// A key not yet written gives an empty list.
QStringList TRecentFiles::List() const { return OpenSettings(settingsFile_)->value(kKey).toStringList(); }

void TRecentFiles::Add(const QString& path) {
  // Made absolute so that one file reached by different relative paths is listed once.
  const QString full = QFileInfo(path).absoluteFilePath();
  QStringList list = List();
  // Removing before prepending moves a known file to the top: a, b, c becomes c, a, b when c is
  // added.
  list.removeAll(full);
  list.prepend(full);
  while (list.size() > kRecentCount) list.removeLast();
  OpenSettings(settingsFile_)->setValue(kKey, list);
}

void TRecentFiles::ShowMenu() {
  auto* menu = new QMenu(Button->window());
  menu->setObjectName(QStringLiteral("RecentMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const QStringList list = List();
  for (const QString& path : list) {
    // The file name to read, the full path in the tip.
    QAction* action = menu->addAction(QFileInfo(path).fileName(), this, [this, path] { emit Chosen(path); });
    action->setToolTip(QDir::toNativeSeparators(path));
    action->setData(path);
  }
  if (list.isEmpty()) menu->addAction(tr("(none)"))->setEnabled(false);
  menu->setToolTipsVisible(true);
  // popup() returns at once, so each action above carries its own copy of its path.
  menu->popup(Button->mapToGlobal(QPoint(0, Button->height())));
}

}  // namespace korvel
