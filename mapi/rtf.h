// The message body Outlook keeps as compressed RTF (PidTagRtfCompressed), and the HTML or
// plain text that such RTF may carry encapsulated (\fromhtml1, \fromtext).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvel::mapi {

// Decompresses a PidTagRtfCompressed value ("LZFu" compressed or "MELA" stored) into rtf.
// Returns false when nothing usable came out. A body cut short, a checksum that does not
// match or a size that disagrees leaves what could be read in rtf, with a warning (plain
// English) for each fault.
bool DecompressRtf(std::string_view compressed, std::string& rtf,
                   std::vector<std::string>& warnings);

// The CRC-32 variant the compressed RTF header carries (no initial or final inversion).
std::uint32_t CompressedRtfCrc(std::string_view bytes);

enum class TRtfOrigin { Rtf, Html, Text };
// What the RTF was made from: \fromhtml1 or \fromtext within its header, else Rtf.
TRtfOrigin RtfOrigin(std::string_view rtf);

// The HTML or text encapsulated in RTF whose origin is not Rtf, as bytes in the RTF's
// own code page (\ansicpgN; its number is set in codePage, 1252 when absent). Unicode
// characters (\uN) that the code page lacks become numeric character references in HTML
// and '?' in text. Returns false for RTF that encapsulates nothing.
bool DeEncapsulateRtf(std::string_view rtf, std::string& out, int& codePage);

// The text of any RTF, for reading: paragraphs and tabs kept, formatting, font and colour
// tables, pictures and fields' instructions dropped. Bytes in the RTF's code page, as above.
std::string RtfPlainText(std::string_view rtf, int& codePage);

}  // namespace korvel::mapi
