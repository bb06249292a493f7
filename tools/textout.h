// Making untrusted message text safe to print: valid UTF-8 for JSON, and no control
// sequences for a terminal.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace maildump {

// Copies text, replacing every ill-formed UTF-8 sequence (overlong forms, surrogates,
// code points above U+10FFFF, stray or truncated bytes) by U+FFFD, one per maximal
// ill-formed subpart.
std::string ValidUtf8(std::string_view text);

// Appends text as a JSON string, quotes included: ill-formed UTF-8 replaced as by
// ValidUtf8, then '"', '\\' and C0 controls escaped as nlohmann::json writes them.
void AppendJsonString(std::string& out, std::string_view text);

struct TerminalText {
  bool utf8 = true;       // the output charset is UTF-8: C1 controls come as C2 80..C2 9F
  bool c1Bytes = false;   // the output charset is single-byte with C1 controls at 0x80..0x9F
};

// Appends one header value or name for a terminal: a tab becomes a space; other C0
// controls, DEL and C1 controls become "?", so mail cannot move the cursor, retitle or
// reprogram the terminal.
void AppendField(std::string& out, std::string_view text, const TerminalText& how);

// Appends a body for a terminal: CR LF, lone CR and lone LF become "\n", a NUL byte ends
// the text, tabs stay, other controls become "?"; ends with "\n" when the text is not
// empty. A big body goes out in pieces of about pieceSize bytes: pieceDone runs after each
// (to write out and empty `out`), so the body is never copied whole.
void AppendBody(std::string& out, std::string_view text, const TerminalText& how,
                const std::function<void()>& pieceDone = nullptr,
                std::size_t pieceSize = std::size_t(1) << 18);

}  // namespace maildump
