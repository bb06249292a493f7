// Outlook archives (.pst/.ost) as maildump inputs: opened, unlocked when they carry a
// password, and read message by message as the Internet messages they hold.
#pragma once

#include <memory>
#include <string>

#include "outlook/pstfile.h"

namespace maildump {

// Whether the file is an Outlook archive, by its first bytes.
bool IsPstInput(const std::string& path);

// Opens an archive and, when it is password-protected, unlocks it with
// MAILDUMP_PST_PASSWORD or, on a terminal, a password typed without echo. The password
// is never shown, logged or kept. Null with error set when the archive cannot be read.
std::unique_ptr<korvel::outlook::TPstFile> OpenPst(const std::string& path, std::string& error);

// Message index of the archive as an Internet message; warnings of the reader are in its
// X-Outlook-Warning fields. Empty when the message cannot be read.
std::string PstMessage(korvel::outlook::TPstFile& pst, std::size_t index);

}  // namespace maildump
