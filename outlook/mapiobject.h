// An Outlook item as its properties: the message's own, one set per recipient, one per
// attachment (an attached message being an item of its own). A .msg file and each
// message of a .pst archive are read into this shape, and one mapping turns it into mail.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mapi/mapi.h"

namespace korvel::outlook {

struct TMapiObject;

struct TMapiAttachment {
  mapi::TPropertySet Props;
  std::unique_ptr<TMapiObject> Embedded;  // an attached message (method 5)
};

struct TMapiObject {
  mapi::TPropertySet Props;
  std::vector<mapi::TPropertySet> Recipients;
  std::vector<TMapiAttachment> Attachments;
  // What the reader had to cut or guess at.
  std::vector<std::string> Warnings;

  // Gives recipients and attachments the item's code page for their 8-bit strings.
  void SpreadCodePage();
};

// Property sets of the named properties that the mapping reads.
extern const mapi::TGuid kPsetidAddress;      // contacts' e-mail addresses
extern const mapi::TGuid kPsetidAppointment;  // start, end, location
extern const mapi::TGuid kPsetidTask;

// Adds a property as a container stores it: one value, its bytes as they stand.
void AddProperty(mapi::TPropertySet& set, std::uint16_t id, std::uint16_t type, std::string value);

}  // namespace korvel::outlook
