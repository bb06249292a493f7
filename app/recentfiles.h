// The last ten files opened, newest first, kept in the user's settings and offered from a
// button's menu.
#pragma once

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

class QSettings;
class QToolButton;
class QWidget;

namespace korvel {

// The user's settings, or those of an INI file when one is named (tests).
std::unique_ptr<QSettings> OpenSettings(const QString& file);

class TRecentFiles : public QObject {
  Q_OBJECT
 public:
  // settingsFile is read at each use, so it may be pointed elsewhere after construction.
  TRecentFiles(const QString& settingsFile, QWidget* buttonParent);
  QToolButton* Button;
  QStringList List() const;
  void Add(const QString& path);
  void ShowMenu();

 signals:
  void Chosen(const QString& path);

 private:
  const QString& settingsFile_;
};

}  // namespace korvel
