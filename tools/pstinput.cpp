/*
 * Tells an Outlook archive by its first four bytes, opens it and composes single messages from it.
 * OpenPst unlocks a protected archive before handing it over, so PstMessage needs no password.
 * Failure shows as a null pointer with error set, or as an empty message.
 */
#include "pstinput.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "outlook/outlookmail.h"

namespace maildump {

namespace {

// Overwrites a password before its memory is let go.
void Wipe(std::string& s) {
  // Writing through volatile keeps the compiler from dropping stores to memory that is not read
  // again.
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// Reads one line from the terminal with echo off; false when there is no terminal.
bool AskOnTerminal(const std::string& path, std::string& password) {
  FILE* tty = std::fopen("/dev/tty", "r+");
  if (!tty) return false;
  const int fd = fileno(tty);
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    std::fclose(tty);
    return false;
  }
  std::fprintf(tty, "Password for %s: ", path.c_str());
  std::fflush(tty);
  termios quiet = saved;
  // Only ECHO is cleared, so the terminal still handles line editing; the saved settings are put
  // back before it is closed.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(fd, TCSAFLUSH, &quiet);
  int c;
  while ((c = std::fgetc(tty)) != EOF && c != '\n') password += static_cast<char>(c);
  tcsetattr(fd, TCSAFLUSH, &saved);
  std::fputc('\n', tty);
  std::fclose(tty);
  return true;
}

}  // namespace

bool IsPstInput(const std::string& path) {
  // Plain reads: a stream here would set up the C++ locale in every run, for four bytes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[4] = {};
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  return n == 4 && korvel::outlook::IsPstFile(std::string_view(head, 4));
}

std::unique_ptr<korvel::outlook::TPstFile> OpenPst(const std::string& path, std::string& error) {
  auto pst = std::make_unique<korvel::outlook::TPstFile>();
  if (!pst->Open(path, error)) return nullptr;
  if (!pst->Locked()) return pst;
  std::string password;
  // An empty variable counts as unset, and the terminal is asked instead.
  if (const char* env = std::getenv("MAILDUMP_PST_PASSWORD"); env && *env) {
    password = env;
  } else if (!AskOnTerminal(path, password)) {
    error = "the archive is password-protected: give its password on a terminal or in "
            "MAILDUMP_PST_PASSWORD";
    return nullptr;
  }
  const bool ok = pst->Unlock(password);
  // Wiped before ok is tested, so it happens on both outcomes.
  Wipe(password);
  if (!ok) {
    error = "the archive is password-protected, and the password given is not its password";
    return nullptr;
  }
  return pst;
}

std::string PstMessage(korvel::outlook::TPstFile& pst, std::size_t index) {
  korvel::outlook::TMapiObject item;
  if (!pst.ReadMessage(index, item)) return {};
  return korvel::outlook::ComposeMime(korvel::outlook::MapItem(item));
}

}  // namespace maildump
