/*
 * Picks the record writer for the requested format and holds the conversions both formats share. A
 * SystemText looks up the system charset once, when built, and converts by it from then on; the
 * date and priority helpers keep no state between calls.
 */
#include "record.h"

#include <cstdio>

#include "util/korvelutil.h"

using namespace korvel;

namespace maildump {

SystemText::SystemText() : charset(SystemCharset()) {
  term.utf8 = charset == csUtf8;
  // In the ISO 8859 charsets the bytes 0x80 to 0x9F are control codes.
  term.c1Bytes =
      (charset >= csIso8859_1 && charset <= csIso8859_15) || charset == csIso8859_16;
}

std::string SystemText::Utf8(std::string_view s) const {
  if (s.empty()) return {};
  return ValidUtf8(ConvertCharset(s, charset, csUtf8));
}

std::string IsoDate(TDateTime value) {
  int y, mo, d, h, mi, s;
  DecodeDateTime(value, y, mo, d, h, mi, s);
  const int bias = LocalZoneBias();
  // The sign is written apart from the digits: a bias of -330 gives '-', then 330 / 60 = 05 and
  // 330 % 60 = 30, so "-05:30".
  const int a = bias < 0 ? -bias : bias;
  char text[64];
  // The lambda below writes exactly two digits, so years and zone hours that need more take this
  // path.
  if (y < 0 || y > 9999 || a / 60 > 99) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", y, mo, d, h, mi,
                  s, bias < 0 ? '-' : '+', a / 60, a % 60);
    return text;
  }
  // Written by hand: an archive formats one per message, and snprintf is most of the cost.
  char* o = text;
  const auto two = [&o](int v) {
    *o++ = static_cast<char>('0' + v / 10);
    *o++ = static_cast<char>('0' + v % 10);
  };
  two(y / 100);
  two(y % 100);
  *o++ = '-';
  two(mo);
  *o++ = '-';
  two(d);
  *o++ = 'T';
  two(h);
  *o++ = ':';
  two(mi);
  *o++ = ':';
  two(s);
  *o++ = bias < 0 ? '-' : '+';
  two(a / 60);
  *o++ = ':';
  two(a % 60);
  return std::string(text, o);
}

const char* PriorityName(TMessagePriority p) {
  switch (p) {
    case PriorityHigh: return "high";
    case PriorityNormal: return "normal";
    case PriorityLow: return "low";
    default: return "unknown";
  }
}

std::unique_ptr<RecordWriter> MakeTextRecord(bool first);
std::unique_ptr<RecordWriter> MakeJsonRecord();

std::unique_ptr<RecordWriter> MakeRecordWriter(bool json, bool first) {
  return json ? MakeJsonRecord() : MakeTextRecord(first);
}

}  // namespace maildump
