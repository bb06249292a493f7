// maildump --search: hits of a query in mailboxes and folders, from their cached index.
#pragma once

#include "options.h"

// Returns the exit status.
int RunSearch(const Options& opt);
