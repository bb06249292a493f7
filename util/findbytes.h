// A short needle in a long text, faster than memmem for the searches a mailbox scan
// makes ("\nFrom ", "ilename"): the needle's first and last bytes are looked for sixteen
// places at a time, and only where both stand is the rest compared.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvel {

// The first place of needle in text at or after from; npos when there is none.
std::size_t FindBytes(std::string_view text, std::string_view needle, std::size_t from = 0);

}  // namespace korvel
