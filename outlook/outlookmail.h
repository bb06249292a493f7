// An Outlook item as mail: the fields a reader of mail looks for, read from the item's
// properties, and the same as an Internet message (bytes that the MIME parser reads like
// any other file).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outlook/mapiobject.h"

namespace korvel::outlook {

struct TOutlookRecipient {
  enum TType { To = 1, Cc = 2, Bcc = 3 };
  int Type = To;
  std::string Name, Email, AddrType;  // UTF-8; Email as stored (an X.500 DN when AddrType is EX)
  std::string SmtpEmail;              // the SMTP address, when the item has one
};

struct TOutlookMessage;

struct TOutlookAttachment {
  std::string Name;      // long name, else short name, else display name, else made up
  std::string MimeType;  // PR_ATTACH_MIME_TAG, else from the name
  std::string ContentId;
  int Method = 0;
  std::optional<std::string> Data;  // the bytes; none for an attached message
  std::unique_ptr<TOutlookMessage> Embedded;
};

struct TOutlookMessage {
  std::string MessageClass;
  std::string Kind;  // message, contact, note, appointment, task, else the class itself
  std::string Subject;
  std::optional<std::string> FromName, FromEmail, FromAddrType;
  std::string FromSmtp;  // the SMTP address of the sender, when there is one
  std::vector<TOutlookRecipient> Recipients;
  std::optional<std::int64_t> Date;  // seconds since 1970, UTC
  std::string MessageId, InReplyTo;
  std::string TransportHeaders;
  int CodePage = 1252;
  std::optional<std::string> Text;  // PR_BODY (UTF-8), else the text of a plain RTF body
  bool TextFromRtf = false;
  std::optional<std::string> Html;  // PR_HTML, else the HTML carried by the RTF
  std::string HtmlCharset;          // of Html's bytes
  bool HasRtf = false;
  std::string Summary;  // contacts, appointments, tasks: their main fields as text
  std::vector<TOutlookAttachment> Attachments;
  std::vector<std::string> Warnings;
};

// Reads the mail fields of an item.
TOutlookMessage MapItem(const TMapiObject& item);

// The message as an Internet message: header fields from the item (or its transport
// headers), multipart/alternative for text and HTML, attachments in Base64 with RFC 2231
// names, attached messages as message/rfc822 parts named NAME.eml, and the reader's
// warnings as X-Outlook-Warning fields.
std::string ComposeMime(const TOutlookMessage& message);

// A .msg file's bytes as an Internet message; nullopt when the bytes are no .msg.
std::optional<std::string> MsgToMime(std::string_view bytes);

}  // namespace korvel::outlook
