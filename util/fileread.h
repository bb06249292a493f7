// Reading a file by offset: an owned descriptor, and pread until the range is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvel {

// Opens file read-only; throws std::system_error naming it when that fails.
class TFd {
 public:
  explicit TFd(const std::string& file);
  ~TFd();
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// Reads up to size bytes at offset; fewer only at the end of the file. Throws
// std::system_error naming file on a read error.
std::size_t ReadAt(int fd, char* into, std::size_t size, std::uint64_t offset,
                   const std::string& file);

}  // namespace korvel
