// maildump's ways of going through mailboxes without showing the messages: --list
// prints a line per message from the index, --export writes each message as a .eml.
#pragma once

#include "inputs.h"
#include "options.h"
#include "output.h"

namespace maildump {

// One line per message: index, offset, ISO 8601 date, from, subject, tab-separated;
// a line "# FILE" before the messages of each file when several are listed.
int ListMessages(const Options& opt, Output& out);

// Writes the messages picked into opt.exportDir, one .eml each, never over a file that
// is there; prints the path of each file written.
// An Outlook archive's messages go into a folder tree below it, as the archive's folders.
int ExportMessages(const Options& opt, Output& out);

// Writes the messages picked into opt.exportMboxDir as mbox files (mboxrd quoting): one
// per folder of an Outlook archive, one per other input; prints the path of each file.
int ExportMailboxes(const Options& opt, Output& out);

}  // namespace maildump
