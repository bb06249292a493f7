// Running the messages: one after another, or several at once with the records still
// written in input order.
#pragma once

#include <string>
#include <vector>

#include "mime/savefile.h"
#include "options.h"
#include "output.h"

namespace maildump {

// Reads the messages one after another on this thread; false when any failed.
bool DumpInOrder(const Options& opt, const std::vector<std::string>& files,
                 korvel::TAttachmentSaver* saver, Output& out);

// Reads several messages at once, on the calling thread and jobs - 1 more; false when any
// failed.
bool DumpInParallel(const Options& opt, const std::vector<std::string>& files, unsigned jobs,
                    korvel::TAttachmentSaver* saver, Output& out);

}  // namespace maildump
