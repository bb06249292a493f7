// The window's own texts in the user's language. The captions and log lines of the
// window's designed controls are not translated: they stand as designed in every locale.
#pragma once

#include <QLocale>

namespace korvel {

// Installs the translations for locale into the running application, replacing those
// installed before: the viewer's own (Russian; English plural forms otherwise) and Qt's
// for its standard dialogs. Widgets made afterwards speak the language.
void UseLanguage(const QLocale& locale);

}  // namespace korvel
