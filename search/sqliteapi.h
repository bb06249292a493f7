// SQLite's functions for searchindex.cpp alone, called through a table that is filled when
// SQLite is first needed. Included once, after SQLite's own header; sqliteapi_end.h takes the
// names back at the end of the file (batched builds compile files together).
#include "util/dynlib.h"

#define KORVEL_SQLITE_FUNCTIONS(X) \
  X(sqlite3_bind_blob) \
  X(sqlite3_bind_int64) \
  X(sqlite3_bind_text) \
  X(sqlite3_close) \
  X(sqlite3_column_blob) \
  X(sqlite3_column_bytes) \
  X(sqlite3_column_int64) \
  X(sqlite3_column_text) \
  X(sqlite3_errmsg) \
  X(sqlite3_exec) \
  X(sqlite3_finalize) \
  X(sqlite3_free) \
  X(sqlite3_interrupt) \
  X(sqlite3_open_v2) \
  X(sqlite3_prepare_v2) \
  X(sqlite3_reset) \
  X(sqlite3_step)
namespace korvel::search {
namespace {
KORVEL_DYNAMIC_API(TSqliteApi, KORVEL_SQLITE_FUNCTIONS)
// Null when the library cannot be loaded; *why says why.
const TSqliteApi* Sqlite(std::string* why = nullptr) {
  return LoadDynamicApi<TSqliteApi>({"libsqlite3.so.0", "libsqlite3.so"}, why);
}
}  // namespace
}  // namespace korvel::search
#define sqlite3_bind_blob (::korvel::search::Sqlite()->sqlite3_bind_blob)
#define sqlite3_bind_int64 (::korvel::search::Sqlite()->sqlite3_bind_int64)
#define sqlite3_bind_text (::korvel::search::Sqlite()->sqlite3_bind_text)
#define sqlite3_close (::korvel::search::Sqlite()->sqlite3_close)
#define sqlite3_column_blob (::korvel::search::Sqlite()->sqlite3_column_blob)
#define sqlite3_column_bytes (::korvel::search::Sqlite()->sqlite3_column_bytes)
#define sqlite3_column_int64 (::korvel::search::Sqlite()->sqlite3_column_int64)
#define sqlite3_column_text (::korvel::search::Sqlite()->sqlite3_column_text)
#define sqlite3_errmsg (::korvel::search::Sqlite()->sqlite3_errmsg)
#define sqlite3_exec (::korvel::search::Sqlite()->sqlite3_exec)
#define sqlite3_finalize (::korvel::search::Sqlite()->sqlite3_finalize)
#define sqlite3_free (::korvel::search::Sqlite()->sqlite3_free)
#define sqlite3_interrupt (::korvel::search::Sqlite()->sqlite3_interrupt)
#define sqlite3_open_v2 (::korvel::search::Sqlite()->sqlite3_open_v2)
#define sqlite3_prepare_v2 (::korvel::search::Sqlite()->sqlite3_prepare_v2)
#define sqlite3_reset (::korvel::search::Sqlite()->sqlite3_reset)
#define sqlite3_step (::korvel::search::Sqlite()->sqlite3_step)
