// Where a file is loaded as a message: an Outlook .msg among the files becomes the
// Internet message it stands for, so that everything after the load reads it like any
// other.
#pragma once

#include "util/linelist.h"

namespace korvel::outlook {

// When the loaded lines are the bytes of a .msg file, replaces them with the message as
// MIME and returns true; otherwise leaves them as they are.
bool ReplaceMsgLines(TLineList& lines);

}  // namespace korvel::outlook
