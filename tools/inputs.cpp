#include "inputs.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "util/korvelutil.h"

namespace maildump {
namespace {

bool IsMessageFile(const std::filesystem::path& p) {
  return korvel::LowerAscii(p.extension().string()) == ".eml";
}

}  // namespace

// Symbolic links to folders are not followed, so a loop cannot trap the walk.
std::vector<std::string> ExpandInputs(const std::vector<std::string>& inputs, Output& out,
                                      bool& ok) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  for (const auto& input : inputs) {
    std::error_code ec;
    if (!fs::is_directory(input, ec)) {
      files.push_back(input);
      continue;
    }
    std::vector<std::string> found;
    fs::recursive_directory_iterator it(input, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code typeError;
      if (IsMessageFile(it->path()) && it->is_regular_file(typeError))
        found.push_back(it->path().string());
    }
    if (ec || found.empty()) {
      out.Error(ErrorLine(input, ec ? ec.message() : "no .eml files in this folder"));
      ok = false;
    }
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
  }
  return files;
}

}  // namespace maildump
