// maildump's command line.
#pragma once

#include <string>
#include <vector>

struct Options {
  bool json = false;
  std::string saveDir;
  bool decrypt = true;
  unsigned jobs = 0;  // 0: as many as there are processors
  std::string search;  // a query: the files are mailboxes or folders to search
  bool threads = false;
  std::vector<std::string> files;
};

// Reads the command line into opt. Returns -1 when maildump should go on; otherwise the
// help, the version or a usage error has been printed, and the value is 0 for the first
// two and positive for an error.
int ParseOptions(int argc, char** argv, Options& opt);
