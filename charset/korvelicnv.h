// Run-time binding of the external character-set converter (GNU libiconv, or the C
// library's iconv with the same interface). Everything works without it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

using TConverterHandle = std::intptr_t;  // -1: no handle

bool ConverterLoad();
bool ConverterAvailable();
bool ConverterUnload();
TConverterHandle ConverterOpen(std::string_view target, std::string_view source);
TConverterHandle ConverterOpenTranslit(std::string_view target, std::string_view source);
TConverterHandle ConverterOpenIgnore(std::string_view target, std::string_view source);
std::size_t ConverterRun(TConverterHandle handle, std::string_view input, std::string& output);
int ConverterClose(TConverterHandle& handle);

// Test seam: which library files to try. An empty list restores the default order
// ("libiconv.so.2", then the C library's own iconv); an empty name in the list stands
// for the C library. Unloads the current library.
void ConverterSetLibraries(const std::vector<std::string>& files);

}  // namespace korvel
