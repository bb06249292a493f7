// Outlook .msg files: a compound file whose storages hold the message's properties, its
// recipients and its attachments.
#pragma once

#include <string_view>

#include "outlook/mapiobject.h"

namespace korvel::outlook {

// Whether the bytes are a .msg: the compound-file signature, then a property stream in the
// root storage.
bool IsMsgFile(std::string_view bytes);

// Reads a .msg; false when the bytes are no compound file. What could be read is kept,
// and each thing cut or guessed at is a warning in item.Warnings.
bool ReadMsgFile(std::string_view bytes, TMapiObject& item);

}  // namespace korvel::outlook
