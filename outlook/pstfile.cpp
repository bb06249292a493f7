/*
 * Reads Outlook .pst/.ost archives through libpff and delivers messages as TMapiObject, the form
 * MapItem takes. Open walks the folder tree once, keeps a handle to each listed folder and numbers
 * the messages through all of them; ReadMessage turns such a number back into a folder and an
 * index within it. Properties, recipients and attachments are copied out as bytes, so the result
 * holds no libpff handle. Open has to succeed first, and a locked archive yields no message until
 * Unlock accepts the password. What cannot be read within a message mostly becomes a warning, and
 * the rest is still delivered.
 */
#include "outlook/pstfile.h"

#include <libpff.h>

#include <algorithm>
#include <array>
#include <cstring>
#include "util/dynlib.h"

// libpff is opened when it is first needed, not at every start (util/dynlib.h); the
// calls below go through the table.
#define KORVEL_PFF_FUNCTIONS(X) \
  X(libpff_attachment_data_read_buffer) \
  X(libpff_attachment_get_data_size) \
  X(libpff_attachment_get_item) \
  X(libpff_attachment_get_type) \
  X(libpff_error_free) \
  X(libpff_error_sprint) \
  X(libpff_file_close) \
  X(libpff_file_free) \
  X(libpff_file_get_message_store) \
  X(libpff_file_get_root_folder) \
  X(libpff_file_initialize) \
  X(libpff_file_open) \
  X(libpff_folder_get_number_of_sub_folders) \
  X(libpff_folder_get_number_of_sub_messages) \
  X(libpff_folder_get_sub_folder) \
  X(libpff_folder_get_sub_message) \
  X(libpff_folder_get_utf8_name) \
  X(libpff_folder_get_utf8_name_size) \
  X(libpff_item_free) \
  X(libpff_item_get_number_of_record_sets) \
  X(libpff_item_get_record_set_by_index) \
  X(libpff_message_get_attachment) \
  X(libpff_message_get_number_of_attachments) \
  X(libpff_message_get_recipients) \
  X(libpff_name_to_id_map_entry_get_guid) \
  X(libpff_name_to_id_map_entry_get_number) \
  X(libpff_name_to_id_map_entry_get_type) \
  X(libpff_name_to_id_map_entry_get_utf8_string) \
  X(libpff_name_to_id_map_entry_get_utf8_string_size) \
  X(libpff_record_entry_free) \
  X(libpff_record_entry_get_data) \
  X(libpff_record_entry_get_data_size) \
  X(libpff_record_entry_get_entry_type) \
  X(libpff_record_entry_get_name_to_id_map_entry) \
  X(libpff_record_entry_get_value_type) \
  X(libpff_record_set_free) \
  X(libpff_record_set_get_entry_by_index) \
  X(libpff_record_set_get_number_of_entries)
namespace korvel::outlook {
namespace {
// A libpff function newly used below needs an entry in the list above, a #define after this point
// and an #undef at the end of the file.
KORVEL_DYNAMIC_API(TPffApi, KORVEL_PFF_FUNCTIONS)
// Null when the library cannot be loaded; *why says why.
const TPffApi* Pff(std::string* why = nullptr) {
  return LoadDynamicApi<TPffApi>({"libpff.so.1", "libpff.so"}, why);
}
}  // namespace
}  // namespace korvel::outlook
// From here on a libpff name expands to a call through the table, without a null check, which is
// why Open tests Pff() before anything else. The defines must follow both the libpff header and
// the table's declaration, whose names they would otherwise rewrite. A macro is not expanded again
// inside itself, so the member name at the end of each one stays intact.
#define libpff_attachment_data_read_buffer (::korvel::outlook::Pff()->libpff_attachment_data_read_buffer)
#define libpff_attachment_get_data_size (::korvel::outlook::Pff()->libpff_attachment_get_data_size)
#define libpff_attachment_get_item (::korvel::outlook::Pff()->libpff_attachment_get_item)
#define libpff_attachment_get_type (::korvel::outlook::Pff()->libpff_attachment_get_type)
#define libpff_error_free (::korvel::outlook::Pff()->libpff_error_free)
#define libpff_error_sprint (::korvel::outlook::Pff()->libpff_error_sprint)
#define libpff_file_close (::korvel::outlook::Pff()->libpff_file_close)
#define libpff_file_free (::korvel::outlook::Pff()->libpff_file_free)
#define libpff_file_get_message_store (::korvel::outlook::Pff()->libpff_file_get_message_store)
#define libpff_file_get_root_folder (::korvel::outlook::Pff()->libpff_file_get_root_folder)
#define libpff_file_initialize (::korvel::outlook::Pff()->libpff_file_initialize)
#define libpff_file_open (::korvel::outlook::Pff()->libpff_file_open)
#define libpff_folder_get_number_of_sub_folders (::korvel::outlook::Pff()->libpff_folder_get_number_of_sub_folders)
#define libpff_folder_get_number_of_sub_messages (::korvel::outlook::Pff()->libpff_folder_get_number_of_sub_messages)
#define libpff_folder_get_sub_folder (::korvel::outlook::Pff()->libpff_folder_get_sub_folder)
#define libpff_folder_get_sub_message (::korvel::outlook::Pff()->libpff_folder_get_sub_message)
#define libpff_folder_get_utf8_name (::korvel::outlook::Pff()->libpff_folder_get_utf8_name)
#define libpff_folder_get_utf8_name_size (::korvel::outlook::Pff()->libpff_folder_get_utf8_name_size)
#define libpff_item_free (::korvel::outlook::Pff()->libpff_item_free)
#define libpff_item_get_number_of_record_sets (::korvel::outlook::Pff()->libpff_item_get_number_of_record_sets)
#define libpff_item_get_record_set_by_index (::korvel::outlook::Pff()->libpff_item_get_record_set_by_index)
#define libpff_message_get_attachment (::korvel::outlook::Pff()->libpff_message_get_attachment)
#define libpff_message_get_number_of_attachments (::korvel::outlook::Pff()->libpff_message_get_number_of_attachments)
#define libpff_message_get_recipients (::korvel::outlook::Pff()->libpff_message_get_recipients)
#define libpff_name_to_id_map_entry_get_guid (::korvel::outlook::Pff()->libpff_name_to_id_map_entry_get_guid)
#define libpff_name_to_id_map_entry_get_number (::korvel::outlook::Pff()->libpff_name_to_id_map_entry_get_number)
#define libpff_name_to_id_map_entry_get_type (::korvel::outlook::Pff()->libpff_name_to_id_map_entry_get_type)
#define libpff_name_to_id_map_entry_get_utf8_string (::korvel::outlook::Pff()->libpff_name_to_id_map_entry_get_utf8_string)
#define libpff_name_to_id_map_entry_get_utf8_string_size (::korvel::outlook::Pff()->libpff_name_to_id_map_entry_get_utf8_string_size)
#define libpff_record_entry_free (::korvel::outlook::Pff()->libpff_record_entry_free)
#define libpff_record_entry_get_data (::korvel::outlook::Pff()->libpff_record_entry_get_data)
#define libpff_record_entry_get_data_size (::korvel::outlook::Pff()->libpff_record_entry_get_data_size)
#define libpff_record_entry_get_entry_type (::korvel::outlook::Pff()->libpff_record_entry_get_entry_type)
#define libpff_record_entry_get_name_to_id_map_entry (::korvel::outlook::Pff()->libpff_record_entry_get_name_to_id_map_entry)
#define libpff_record_entry_get_value_type (::korvel::outlook::Pff()->libpff_record_entry_get_value_type)
#define libpff_record_set_free (::korvel::outlook::Pff()->libpff_record_set_free)
#define libpff_record_set_get_entry_by_index (::korvel::outlook::Pff()->libpff_record_set_get_entry_by_index)
#define libpff_record_set_get_number_of_entries (::korvel::outlook::Pff()->libpff_record_set_get_number_of_entries)


namespace korvel::outlook {

namespace {

// Attached messages nested deeper than this are left out.
constexpr int kMaxArchiveDepth = 32;
// No single value is believed bigger than this.
constexpr std::size_t kMaxValue = std::size_t{1} << 30;

// Takes the error by reference because it also frees it: the pointer is null afterwards and can
// serve the next call.
std::string ErrorText(libpff_error_t*& error) {
  if (!error) return "unknown error";
  char buf[512];
  buf[0] = '\0';
  libpff_error_sprint(error, buf, sizeof buf);
  libpff_error_free(&error);
  std::string text = buf;
  // libpff's message is several lines, the first of which names the failing call.
  auto nl = text.rfind('\n', text.size() > 1 ? text.size() - 2 : 0);
  // Keeps the last line only. The search starts before a final line break, so "a: x.\nb: y.\n"
  // gives "b: y" once the trailing characters are trimmed.
  if (nl != std::string::npos && nl + 1 < text.size()) text = text.substr(nl + 1);
  while (!text.empty() && (text.back() == '\n' || text.back() == '.')) text.pop_back();
  return text;
}

// For failures that are not reported: frees the error so that the next call does not start with an
// old one.
void Clear(libpff_error_t*& error) {
  if (error) libpff_error_free(&error);
}

// Frees a libpff item when it goes out of scope.
struct TItem {
  // Open to callers because libpff fills it through its address. It should still be null at that
  // time, or the item already held would be lost.
  libpff_item_t* p = nullptr;
  TItem() = default;
  TItem(const TItem&) = delete;
  TItem& operator=(const TItem&) = delete;
  // Leaves the source null so that an item is freed once. Copying is deleted for the same reason,
  // and the vectors of folders depend on the move.
  TItem(TItem&& o) noexcept : p(o.p) { o.p = nullptr; }
  ~TItem() {
    if (p) libpff_item_free(&p, nullptr);
  }
};

// The entries of one record set, as the property sets of the product.
void ReadRecordSet(libpff_record_set_t* set, mapi::TPropertySet& props, bool skipAttachData,
                   std::vector<std::string>& warnings) {
  // Appends to props. An entry that cannot be opened is skipped with a warning, and the remaining
  // ones are still read.
  libpff_error_t* error = nullptr;
  int count = 0;
  if (libpff_record_set_get_number_of_entries(set, &count, &error) != 1) {
    warnings.push_back("property list unreadable: " + ErrorText(error));
    return;
  }
  for (int i = 0; i < count; ++i) {
    libpff_record_entry_t* entry = nullptr;
    if (libpff_record_set_get_entry_by_index(set, i, &entry, &error) != 1) {
      warnings.push_back("property unreadable: " + ErrorText(error));
      continue;
    }
    std::uint32_t id = 0, type = 0;
    std::size_t size = 0;
    // If the id or type cannot be read it stays 0, and the entry is kept all the same.
    libpff_record_entry_get_entry_type(entry, &id, &error);
    Clear(error);
    libpff_record_entry_get_value_type(entry, &type, &error);
    Clear(error);
    // ReadMessageItem fetches attachment data through libpff's attachment calls and adds the
    // property itself; copying it here too would hold the bytes twice. The entry must be freed
    // before moving on.
    if (skipAttachData && id == mapi::pidAttachDataBinary) {
      libpff_record_entry_free(&entry, nullptr);
      continue;
    }
    std::string value;
    // A value that is empty or reaches 1 GiB is not fetched. Its property is still added, with an
    // empty value, so that its id and type remain visible.
    if (libpff_record_entry_get_data_size(entry, &size, &error) == 1 && size > 0 && size < kMaxValue) {
      value.resize(size);
      if (libpff_record_entry_get_data(entry, reinterpret_cast<std::uint8_t*>(value.data()), size, &error) != 1) {
        warnings.push_back("property value unreadable: " + ErrorText(error));
        value.clear();
      }
    }
    Clear(error);
    mapi::TProperty p;
    p.Id = static_cast<std::uint16_t>(id);
    p.Type = static_cast<std::uint16_t>(type);
    // Named properties are found by set and name or number, not by id, so both halves are copied
    // along with the value.
    libpff_name_to_id_map_entry_t* named = nullptr;
    if (libpff_record_entry_get_name_to_id_map_entry(entry, &named, &error) == 1 && named) {
      std::uint8_t kind = 0;
      libpff_name_to_id_map_entry_get_type(named, &kind, nullptr);
      p.Named = true;
      libpff_name_to_id_map_entry_get_guid(named, p.Name.Set.data(), p.Name.Set.size(), nullptr);
      if (kind == LIBPFF_NAME_TO_ID_MAP_ENTRY_TYPE_STRING) {
        p.Name.IsString = true;
        std::size_t n = 0;
        // The size counts the terminating NUL: "Color" is reported as 6, and cutting at the first
        // NUL brings it back to 5. A name of 4096 bytes or more is left empty.
        if (libpff_name_to_id_map_entry_get_utf8_string_size(named, &n, nullptr) == 1 && n > 0 && n < 4096) {
          std::string s(n, '\0');
          libpff_name_to_id_map_entry_get_utf8_string(named, reinterpret_cast<std::uint8_t*>(s.data()), n, nullptr);
          s.resize(std::strlen(s.c_str()));
          p.Name.Name = s;
        }
      } else {
        libpff_name_to_id_map_entry_get_number(named, &p.Name.Number, nullptr);
      }
    }
    Clear(error);
    // Pushed even when empty: TMapper reads Values[0] without checking the count, so a property
    // must never go without a value.
    p.Values.push_back(std::move(value));
    props.Items.push_back(std::move(p));
    libpff_record_entry_free(&entry, nullptr);
  }
}

// The first record set of an item.
void ReadItemProps(libpff_item_t* item, mapi::TPropertySet& props, bool skipAttachData,
                   std::vector<std::string>& warnings) {
  // Takes record set 0 alone, which holds an item's own properties. The recipients item has one
  // set per recipient and is walked by ReadMessageItem instead.
  libpff_error_t* error = nullptr;
  libpff_record_set_t* set = nullptr;
  if (libpff_item_get_record_set_by_index(item, 0, &set, &error) != 1) {
    warnings.push_back("properties unreadable: " + ErrorText(error));
    return;
  }
  ReadRecordSet(set, props, skipAttachData, warnings);
  libpff_record_set_free(&set, nullptr);
}

// Fills the item from a libpff message: properties, recipients, attachments, and last the shared
// code page. Calls itself for attached messages, with depth counting the levels from 0 at the
// outermost one.
void ReadMessageItem(libpff_item_t* message, TMapiObject& item, int depth) {
  libpff_error_t* error = nullptr;
  ReadItemProps(message, item.Props, false, item.Warnings);
  TItem recipients;
  // A message without recipients is ordinary, so a failure here is cleared without a warning.
  if (libpff_message_get_recipients(message, &recipients.p, &error) == 1 && recipients.p) {
    int sets = 0;
    libpff_item_get_number_of_record_sets(recipients.p, &sets, &error);
    Clear(error);
    for (int i = 0; i < sets; ++i) {
      libpff_record_set_t* set = nullptr;
      if (libpff_item_get_record_set_by_index(recipients.p, i, &set, &error) != 1) {
        item.Warnings.push_back("recipient unreadable: " + ErrorText(error));
        continue;
      }
      // Added only once its record set is open, so an unreadable recipient leaves no blank entry
      // behind.
      item.Recipients.emplace_back();
      ReadRecordSet(set, item.Recipients.back(), false, item.Warnings);
      libpff_record_set_free(&set, nullptr);
    }
  }
  Clear(error);
  int attachments = 0;
  // A failing count is treated as no attachments, and the message is still returned with what has
  // been read so far.
  if (libpff_message_get_number_of_attachments(message, &attachments, &error) != 1) {
    Clear(error);
    attachments = 0;
  }
  for (int i = 0; i < attachments; ++i) {
    // Declared inside the loop so that the handle is released at the end of each round, also when
    // the round is cut short by continue.
    TItem att;
    if (libpff_message_get_attachment(message, i, &att.p, &error) != 1) {
      item.Warnings.push_back("attachment unreadable: " + ErrorText(error));
      continue;
    }
    TMapiAttachment a;
    ReadItemProps(att.p, a.Props, true, item.Warnings);
    int kind = 0;
    // A type other than data or item, such as a reference, matches neither branch below and keeps
    // only its properties.
    libpff_attachment_get_type(att.p, &kind, &error);
    Clear(error);
    if (kind == LIBPFF_ATTACHMENT_TYPE_DATA) {
      size64_t size = 0;
      std::string data;
      if (libpff_attachment_get_data_size(att.p, &size, &error) == 1 && size < kMaxValue) {
        data.resize(static_cast<std::size_t>(size));
        // An empty attachment is not read at all, since there is no buffer to fill.
        ssize_t got = size ? libpff_attachment_data_read_buffer(att.p, reinterpret_cast<std::uint8_t*>(data.data()),
                                                               data.size(), &error)
                           : 0;
        if (got < 0) {
          item.Warnings.push_back("attachment data unreadable: " + ErrorText(error));
          got = 0;
        }
        // Cuts the buffer to what was really delivered: if 600 of 1000 bytes arrive, the
        // attachment is 600 bytes long and has no tail of zeros.
        data.resize(static_cast<std::size_t>(got));
      }
      Clear(error);
      // Added after a failed read too, then with empty data. The attachment stays in the message
      // under its name, and the warning tells of the failure.
      AddProperty(a.Props, mapi::pidAttachDataBinary, mapi::ptBinary, std::move(data));
    } else if (kind == LIBPFF_ATTACHMENT_TYPE_ITEM) {
      TItem embedded;
      // The outermost message has depth 0, so attached messages are read down to level 32, and
      // those attached to that one are refused. This bounds the recursion in MapItem and TComposer
      // as well, which have no limit of their own.
      if (depth >= kMaxArchiveDepth) {
        item.Warnings.push_back("attached messages nested too deep; the deepest left out");
      } else if (libpff_attachment_get_item(att.p, &embedded.p, &error) == 1 && embedded.p) {
        a.Embedded = std::make_unique<TMapiObject>();
        ReadMessageItem(embedded.p, *a.Embedded, depth + 1);
        // Moves the warnings up one level at each return, so they all reach the outermost item.
        // Clearing the inner list keeps the moved-out strings from showing up as empty warnings.
        for (auto& w : a.Embedded->Warnings) item.Warnings.push_back(std::move(w));
        a.Embedded->Warnings.clear();
      } else {
        item.Warnings.push_back("attached message unreadable: " + ErrorText(error));
      }
      Clear(error);
    }
    // Reached even if the attached message could not be opened, so its name and other properties
    // are not lost.
    item.Attachments.push_back(std::move(a));
  }
  // Has to come last, when the recipients and attachments exist. Attached messages have already
  // done this in their own call.
  item.SpreadCodePage();
}

// Gives an empty name when it is unreadable or longer than 4096 bytes; Open still lists such a
// folder, with an empty last piece in its path. The size includes the NUL, which the final resize
// removes.
std::string FolderName(libpff_item_t* folder) {
  std::size_t size = 0;
  if (libpff_folder_get_utf8_name_size(folder, &size, nullptr) != 1 || size == 0 || size > 4096) return {};
  std::string name(size, '\0');
  if (libpff_folder_get_utf8_name(folder, reinterpret_cast<std::uint8_t*>(name.data()), size, nullptr) != 1) return {};
  name.resize(std::strlen(name.c_str()));
  return name;
}

}  // namespace

// Input shorter than four bytes just compares unequal, as substr from position 0 cannot go out of
// range.
bool IsPstFile(std::string_view bytes) { return bytes.substr(0, 4) == "!BDN"; }

// The table-driven CRC-32 with the usual reflected polynomial, but starting from 0 and without the
// final inversion. A stock crc32 such as zlib's inverts at both ends and would give other values.
// The bytes are taken as passed, so the caller's encoding of the password matters.
std::uint32_t PstPasswordCrc(std::string_view password) {
  // Built on the first call and kept; initialising a local static is thread-safe in C++.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0;
  for (char ch : password) crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
  return crc;
}

// Keeps the libpff types out of the class's header. It owns the open file and the folder handles
// that ReadMessage uses later.
struct TPstFile::TImpl {
  libpff_file_t* file = nullptr;
  std::vector<TItem> folders;  // parallel to Folders()
  ~TImpl() {
    // The folder items belong to the open file and must be freed before it is closed. Members are
    // destroyed only after this body has run, which would be too late, hence the explicit clear.
    folders.clear();
    if (file) {
      libpff_file_close(file, nullptr);
      libpff_file_free(&file, nullptr);
    }
  }
};

// impl_ is never null from here on, so ReadMessage can test impl_->file even if Open was never
// called.
TPstFile::TPstFile() : impl_(std::make_unique<TImpl>()) {}
// Defined here because unique_ptr needs the complete TImpl to destroy it.
TPstFile::~TPstFile() = default;

bool TPstFile::Open(const std::string& path, std::string& error) {
  // Closes an archive opened earlier. The counters are reset along with it, so after a failed Open
  // the message count is 0 and ReadMessage refuses any number.
  impl_ = std::make_unique<TImpl>();
  folders_.clear();
  warnings_.clear();
  messageCount_ = 0;
  passwordCrc_ = 0;
  unlocked_ = false;
  // Has to precede the first libpff call, because the macros above go through the table without
  // checking that the library was loaded.
  if (std::string why; !Pff(&why)) {
    error = ".pst/.ost archives cannot be read here: libpff: " + why;
    return false;
  }
  libpff_error_t* err = nullptr;
  if (libpff_file_initialize(&impl_->file, &err) != 1) {
    error = ErrorText(err);
    return false;
  }
  if (libpff_file_open(impl_->file, path.c_str(), LIBPFF_OPEN_READ, &err) != 1) {
    error = "not a readable .pst/.ost archive (" + ErrorText(err) + ")";
    // The file never opened, so it is freed without a close. This also nulls the pointer, and
    // ~TImpl then leaves it alone.
    libpff_file_free(&impl_->file, nullptr);
    return false;
  }
  {
    // The password's checksum is a property of the message store. A store that cannot be read does
    // not stop Open: passwordCrc_ keeps its 0, and the warnings are dropped.
    TItem store;
    if (libpff_file_get_message_store(impl_->file, &store.p, &err) == 1 && store.p) {
      mapi::TPropertySet props;
      std::vector<std::string> ignored;
      ReadItemProps(store.p, props, true, ignored);
      if (auto crc = props.Integer(mapi::pidPstPassword)) passwordCrc_ = static_cast<std::uint32_t>(*crc);
    }
    Clear(err);
  }
  TItem root;
  if (libpff_file_get_root_folder(impl_->file, &root.p, &err) != 1 || !root.p) {
    error = "archive without a readable folder tree (" + ErrorText(err) + ")";
    return false;
  }
  // Depth first, a folder before its sub-folders, iteratively: a looping tree ends at the
  // depth limit.
  struct TPending {
    // Owns the folder's handle while it waits on the stack; it later moves on to impl_->folders.
    TItem Folder;
    std::string Path;
    int Depth;
  };
  std::vector<TPending> stack;
  // Puts the direct sub-folders of one folder on the stack. An unreadable one is left out with a
  // warning, and its siblings are still taken.
  auto pushChildren = [&](libpff_item_t* folder, const std::string& path, int depth) {
    int n = 0;
    if (libpff_folder_get_number_of_sub_folders(folder, &n, &err) != 1) {
      warnings_.push_back("sub-folders of " + (path.empty() ? std::string("the root") : path) +
                          " unreadable: " + ErrorText(err));
      return;
    }
    if (depth > 64) {
      warnings_.push_back("folders nested deeper than 64 levels left out");
      return;
    }
    std::vector<TPending> children;
    for (int i = 0; i < n; ++i) {
      TItem sub;
      if (libpff_folder_get_sub_folder(folder, i, &sub.p, &err) != 1) {
        warnings_.push_back("folder unreadable: " + ErrorText(err));
        continue;
      }
      std::string name = FolderName(sub.p);
      // Paths leave out the root's name: a folder "Inbox" inside "Top" is listed as "Top/Inbox",
      // with depth 2.
      children.push_back({std::move(sub), path.empty() ? name : path + "/" + name, depth + 1});
    }
    // Pushed in reverse because the stack hands back the last one first. For A and B, A is popped
    // first, then whatever lies below A, and only then B.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  };
  // Only the folders below the root are listed; the root itself gets no entry, and messages lying
  // directly in it are not counted.
  pushChildren(root.p, "", 0);
  while (!stack.empty()) {
    TPending f = std::move(stack.back());
    stack.pop_back();
    int messages = 0;
    if (libpff_folder_get_number_of_sub_messages(f.Folder.p, &messages, &err) != 1) {
      warnings_.push_back("messages of " + f.Path + " unreadable: " + ErrorText(err));
      // The folder is still listed, as an empty one, so that folders_ and impl_->folders keep
      // matching indexes.
      messages = 0;
    }
    // FirstMessage is the running total so far. Folders with 3, 0 and 2 messages start at 0, 3 and
    // 3, and the archive has 5. The order of folders_ therefore also sorts it by FirstMessage,
    // which FolderOf needs.
    folders_.push_back({f.Path, f.Depth, messageCount_, static_cast<std::size_t>(std::max(messages, 0))});
    messageCount_ += folders_.back().MessageCount;
    // Saved before the move, which leaves f.Folder.p null. The item itself stays where it is, so
    // the pointer is still good for pushChildren.
    libpff_item_t* item = f.Folder.p;
    impl_->folders.push_back(std::move(f.Folder));
    pushChildren(item, f.Path, f.Depth);
  }
  return true;
}

// An archive without a password is accepted whatever is passed. A wrong password also locks an
// archive that had been unlocked before.
bool TPstFile::Unlock(std::string_view password) {
  if (!PasswordProtected()) return true;
  unlocked_ = PstPasswordCrc(password) == passwordCrc_;
  return unlocked_;
}

// Finds the first folder that starts after the message and goes one back. With starts 0, 3, 3 and
// counts 3, 0, 2, message 3 gives index 2, passing over the empty folder at 1. The caller has to
// check the number beforehand, as one that fits nowhere gives 0.
std::size_t TPstFile::FolderOf(std::size_t message) const {
  auto it = std::upper_bound(folders_.begin(), folders_.end(), message,
                             [](std::size_t m, const TPstFolder& f) { return m < f.FirstMessage; });
  // Empty folders share their FirstMessage with the next: step back to the one that holds it.
  std::size_t i = static_cast<std::size_t>(it - folders_.begin());
  while (i > 0 && !(message >= folders_[i - 1].FirstMessage &&
                    message < folders_[i - 1].FirstMessage + folders_[i - 1].MessageCount))
    --i;
  return i > 0 ? i - 1 : 0;
}

// A locked archive, a number out of range or an archive that is not open gives false with no
// warning; a message that libpff cannot open also leaves one in the item. Values are appended, so
// the item passed in should be fresh.
bool TPstFile::ReadMessage(std::size_t message, TMapiObject& item) {
  if (Locked() || message >= messageCount_ || !impl_->file) return false;
  std::size_t f = FolderOf(message);
  libpff_error_t* err = nullptr;
  TItem m;
  // libpff counts within the folder: message 4 in a folder that starts at 3 is its index 1.
  if (libpff_folder_get_sub_message(impl_->folders[f].p, static_cast<int>(message - folders_[f].FirstMessage),
                                    &m.p, &err) != 1 || !m.p) {
    item.Warnings.push_back("message unreadable: " + ErrorText(err));
    return false;
  }
  ReadMessageItem(m.p, item, 0);
  // True means that the message was opened; recipients or attachments that failed are found in the
  // item's warnings.
  return true;
}

}  // namespace korvel::outlook

#undef libpff_attachment_data_read_buffer
#undef libpff_attachment_get_data_size
#undef libpff_attachment_get_item
#undef libpff_attachment_get_type
#undef libpff_error_free
#undef libpff_error_sprint
#undef libpff_file_close
#undef libpff_file_free
#undef libpff_file_get_message_store
#undef libpff_file_get_root_folder
#undef libpff_file_initialize
#undef libpff_file_open
#undef libpff_folder_get_number_of_sub_folders
#undef libpff_folder_get_number_of_sub_messages
#undef libpff_folder_get_sub_folder
#undef libpff_folder_get_sub_message
#undef libpff_folder_get_utf8_name
#undef libpff_folder_get_utf8_name_size
#undef libpff_item_free
#undef libpff_item_get_number_of_record_sets
#undef libpff_item_get_record_set_by_index
#undef libpff_message_get_attachment
#undef libpff_message_get_number_of_attachments
#undef libpff_message_get_recipients
#undef libpff_name_to_id_map_entry_get_guid
#undef libpff_name_to_id_map_entry_get_number
#undef libpff_name_to_id_map_entry_get_type
#undef libpff_name_to_id_map_entry_get_utf8_string
#undef libpff_name_to_id_map_entry_get_utf8_string_size
#undef libpff_record_entry_free
#undef libpff_record_entry_get_data
#undef libpff_record_entry_get_data_size
#undef libpff_record_entry_get_entry_type
#undef libpff_record_entry_get_name_to_id_map_entry
#undef libpff_record_entry_get_value_type
#undef libpff_record_set_free
#undef libpff_record_set_get_entry_by_index
#undef libpff_record_set_get_number_of_entries
#undef KORVEL_PFF_FUNCTIONS
