/*
 * Owns a read-only descriptor and reads byte ranges at explicit offsets, leaving the file position
 * alone.
 */
#include "util/fileread.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace korvel {

TFd::TFd(const std::string& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
  // Throwing here skips the destructor, so close never sees -1.
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), file);
}

TFd::~TFd() { ::close(fd_); }

std::size_t ReadAt(int fd, char* into, std::size_t size, std::uint64_t offset,
                   const std::string& file) {
  std::size_t done = 0;
  while (done < size) {
    // pread may return less than asked, so each pass continues after the bytes already read.
    const ssize_t n = ::pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), file);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace korvel
