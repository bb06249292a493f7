// Library bytes and dates as text for the screen.
#pragma once

#include <QString>
#include <string_view>

#include "util/korvelutil.h"

namespace korvel {

class TLineList;

// Bytes in the user's charset as text for the screen.
QString ShowBytes(std::string_view bytes);
// Lines in the user's charset, one text line each.
QString LinesText(const TLineList& lines);
// The library's local time of a message, in the user's way of writing dates; empty for 0.
QString DateText(TDateTime value);

}  // namespace korvel
