// Runs the viewer's tests inside one QApplication on Qt's offscreen platform.
#include <gtest/gtest.h>
#include <QApplication>
#include <cstdlib>

#include "htmlview.h"
#include "translation.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_APP_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(TEST_APP_ASAN)
// Chromium's own teardown frees some objects through a base of another size, and keeps
// a few start-up singletons until exit; neither is this program's to fix.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6WebEngineCore.so\nleak:libudev.so\nleak:libfontconfig.so\n";
}
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The language of the locale the tests run under (test_app_ru sets a Russian one),
  // read before the charset is fixed below.
  const QByteArray language = qEnvironmentVariableIsEmpty("LC_ALL") ? qgetenv("LANG") : qgetenv("LC_ALL");
  // Expected texts are written in UTF-8; the user's charset must be that.
  setenv("LC_ALL", "C.UTF-8", 1);
  korvel::PrepareWebEngine();
  QApplication app(argc, argv);
  // As the viewer starts: the texts of the locale the test runs under.
  korvel::UseLanguage(QLocale(QString::fromLatin1(language.split('.').first())));
  return RUN_ALL_TESTS();
}
