// Run-time binding of the external character-set converter (GNU libiconv, or the C
// library's iconv with the same interface). Everything works without it.
//
// A loaded library stays loaded while any descriptor opened from it is open, also across
// ConverterUnload and ConverterSetLibraries: each open descriptor shares the ownership of
// its library. Every operation may run on any thread; one descriptor is used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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
// A handle that did not come from an open of this binding converts nothing.
std::size_t ConverterRun(TConverterHandle handle, std::string_view input, std::string& output);
int ConverterClose(TConverterHandle& handle);

// Test seam: which library files to try. An empty list restores the default order
// ("libiconv.so.2", then the C library's own iconv); an empty name in the list stands
// for the C library. Unloads the current library.
void ConverterSetLibraries(const std::vector<std::string>& files);

struct TConverterLibrary;

// One open descriptor that closes itself, holding its library loaded until then.
class TConverter {
 public:
  TConverter() = default;
  // Target and source as for ConverterOpen, ConverterOpenIgnore, ConverterOpenTranslit.
  static TConverter Open(std::string_view target, std::string_view source);
  static TConverter OpenIgnore(std::string_view target, std::string_view source);
  static TConverter OpenTranslit(std::string_view target, std::string_view source);

  TConverter(TConverter&& other) noexcept;
  TConverter& operator=(TConverter&& other) noexcept;
  TConverter(const TConverter&) = delete;
  TConverter& operator=(const TConverter&) = delete;
  ~TConverter() { Close(); }

  bool IsOpen() const { return handle_ != -1; }
  // As ConverterRun: the output of one pass over the input, and the input bytes used.
  std::size_t Run(std::string_view input, std::string& output) const;
  // Like Run, for a descriptor opened without "//IGNORE" towards "UCS-2BE": a byte that
  // does not start a character of the source becomes U+FFFD, as mail readers show it,
  // and a character the working form cannot hold is left out, as "//IGNORE" does.
  // `source` is the name the descriptor was opened from.
  // invalidLength, when given, says how many bytes from a refused one make up the one
  // invalid sequence that one U+FFFD stands for (1 without it).
  void RunReplacing(std::string_view input, std::string& output, std::string_view source,
                    const std::function<std::size_t(const unsigned char*, std::size_t)>&
                        invalidLength = {}) const;
  // As ConverterClose; the object is then empty.
  int Close();

 private:
  TConverter(std::shared_ptr<TConverterLibrary> library, TConverterHandle handle)
      : library_(std::move(library)), handle_(handle) {}

  std::shared_ptr<TConverterLibrary> library_;
  TConverterHandle handle_ = -1;
};

}  // namespace korvel
