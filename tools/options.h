// maildump's command line.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Options {
  bool json = false;
  std::string saveDir;
  bool decrypt = true;
  unsigned jobs = 0;  // 0: as many as there are processors
  std::string search;  // a query: the files are mailboxes or folders to search
  bool threads = false;
  std::vector<std::string> files;
  bool list = false;            // one line per message, from the index alone
  std::uint32_t shard = 0;      // --shard K/N: K
  std::uint32_t shards = 1;     //              N
  // --message: inclusive ranges of message indexes; empty: every message.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> messages;
  std::string exportDir;
  std::string exportMboxDir;  // --export-mbox: one mbox per folder or input

  bool Picks(std::uint64_t index) const {
    if (messages.empty()) return true;
    for (const auto& [from, to] : messages)
      if (index >= from && index <= to) return true;
    return false;
  }
};

// Reads the command line into opt. Returns -1 when maildump should go on; otherwise the
// help, the version or a usage error has been printed, and the value is 0 for the first
// two and positive for an error.
int ParseOptions(int argc, char** argv, Options& opt);
