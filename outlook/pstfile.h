// Outlook .pst and .ost archives, read-only: their folder tree and each folder's messages,
// every message read into the same shape as a .msg and so mapped to mail the same way.
// libpff does the reading; no other part of the product sees it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "outlook/mapiobject.h"

namespace korvel::outlook {

struct TPstFolder {
  std::string Path;  // folder names below the root joined with '/'
  int Depth = 0;     // 1 for the root's own sub-folders
  std::size_t FirstMessage = 0;  // index of its first message in the archive
  std::size_t MessageCount = 0;
};

// Whether the bytes start like a .pst or .ost file ("!BDN").
bool IsPstFile(std::string_view bytes);

// The check value a .pst keeps of its password (its PR_PST_PASSWORD): the file's own
// CRC-32 (reflected polynomial 0xEDB88320, starting at 0, no final inversion).
std::uint32_t PstPasswordCrc(std::string_view password);

class TPstFile {
 public:
  TPstFile();
  ~TPstFile();
  TPstFile(const TPstFile&) = delete;
  TPstFile& operator=(const TPstFile&) = delete;

  // Opens the archive and reads its folder tree; false with error set when it cannot.
  bool Open(const std::string& path, std::string& error);

  // Outlook's password: a check value only, the data is not enciphered with it. A
  // protected archive shows nothing until Unlock is given the right password.
  bool PasswordProtected() const { return passwordCrc_ != 0; }
  bool Unlock(std::string_view password);
  bool Locked() const { return PasswordProtected() && !unlocked_; }

  // Folders in tree order (a folder before its sub-folders), with their messages
  // numbered from 0 across the whole archive in that order.
  const std::vector<TPstFolder>& Folders() const { return folders_; }
  std::size_t MessageCount() const { return messageCount_; }
  std::size_t FolderOf(std::size_t message) const;

  // One message, read into item; false (with a warning in item) when the archive
  // cannot give it. Nothing is read while Locked().
  bool ReadMessage(std::size_t message, TMapiObject& item);

  // What the folder walk had to skip.
  const std::vector<std::string>& Warnings() const { return warnings_; }

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
  std::vector<TPstFolder> folders_;
  std::size_t messageCount_ = 0;
  std::uint32_t passwordCrc_ = 0;
  bool unlocked_ = false;
  std::vector<std::string> warnings_;
};

}  // namespace korvel::outlook
