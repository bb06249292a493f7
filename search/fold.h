// Text made comparable as a reader compares it: case and accents ignored for Latin,
// Greek and Cyrillic.
#pragma once

#include <string>
#include <string_view>

namespace korvel {

// Greek letters with tonos or dialytika become their plain letters, in place (the same
// byte length). The full-text tokenizer folds Latin and Cyrillic accents but not these.
void FoldGreekAccents(std::string& text);

// Lower case without accents, for substring matching: ASCII, Latin-1, Latin Extended-A,
// Greek and Cyrillic folded; other bytes kept; ill-formed UTF-8 kept as bytes.
std::string FoldForMatch(std::string_view text);

}  // namespace korvel
