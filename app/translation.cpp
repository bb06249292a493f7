#include "translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>
#include <vector>

namespace korvel {

void UseLanguage(const QLocale& locale) {
  static std::vector<std::unique_ptr<QTranslator>> installed;
  for (const auto& t : installed) QCoreApplication::removeTranslator(t.get());
  installed.clear();
  auto add = [](const QString& name, const QString& dir) {
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(name, dir) && QCoreApplication::installTranslator(translator.get()))
      installed.push_back(std::move(translator));
  };
  // Texts are written in English; other languages than Russian keep them, with the
  // plural forms the English file gives.
  const bool russian = locale.language() == QLocale::Russian;
  add(russian ? QStringLiteral("mailview_ru") : QStringLiteral("mailview_en"), QStringLiteral(":/i18n"));
  if (russian) add(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

}  // namespace korvel
