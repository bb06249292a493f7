// What maildump's arguments stand for: the messages to read, in output order.
#pragma once

#include <string>
#include <vector>

#include "output.h"

namespace maildump {

// Files as given; folders give their .eml files, all levels down, in name order. ok
// turns false, with an error line on out, for a folder that cannot be walked or has none.
std::vector<std::string> ExpandInputs(const std::vector<std::string>& inputs, Output& out,
                                      bool& ok);

}  // namespace maildump
