/*
 * Turns the library's bytes and dates into Qt strings. Text passes through UTF-8 on its way from
 * the system charset, and LinesText() does this line by line.
 */
#include "showtext.h"

#include <QDate>
#include <QLocale>
#include <QStringList>
#include <QTime>

#include "charset/korvelchar.h"
#include "util/linelist.h"

namespace korvel {

QString ShowBytes(std::string_view bytes) {
  const std::string utf8 = ConvertCharset(bytes, SystemCharset(), csUtf8);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString LinesText(const TLineList& lines) {
  QStringList out;
  out.reserve(static_cast<qsizetype>(lines.Count()));
  for (std::size_t i = 0; i < lines.Count(); ++i) out.append(ShowBytes(lines[i]));
  // The break stands between lines only, so the last line has none after it.
  return out.join(QLatin1Char('\n'));
}

QString DateText(TDateTime value) {
  // Zero stands for no date and must not reach the decoding below.
  if (value == 0) return {};
  int year, month, day, hours, minutes, seconds;
  DecodeDateTime(value, year, month, day, hours, minutes, seconds);
  const QLocale locale = QLocale::system();
  return locale.toString(QDate(year, month, day), QLocale::LongFormat) + QLatin1Char(' ') +
         locale.toString(QTime(hours, minutes, seconds), QLocale::ShortFormat);
}

}  // namespace korvel
