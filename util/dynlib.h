// Shared libraries opened when first needed instead of at every start. Most runs read
// plain mail; the readers of calendars, signatures, Outlook archives and the search index
// load their libraries (and what those pull in, ICU among them) only when mail asks.
//
// A user declares the functions it calls in an X-macro list and gets a table of them:
//
//   #define KORVEL_FOO_FUNCTIONS(X) X(foo_open) X(foo_close)
//   KORVEL_DYNAMIC_API(TFooApi, KORVEL_FOO_FUNCTIONS)
//   const TFooApi* api = LoadDynamicApi<TFooApi>({"libfoo.so.1"});  // null when missing
#pragma once

#include <initializer_list>
#include <string>

namespace korvel {

// The first library of names that opens, kept open for the life of the process; null
// when none does. *error says why.
void* OpenDynamicLibrary(std::initializer_list<const char*> names, std::string* error);
// A function of an open library; null when it has none of that name.
void* DynamicSymbol(void* library, const char* name);

#define KORVEL_DYNAMIC_MEMBER(name) decltype(&::name) name = nullptr;
#define KORVEL_DYNAMIC_BIND(name)                                                \
  api.name = reinterpret_cast<decltype(&::name)>(DynamicSymbol(library, #name)); \
  if (!api.name) return false;
// A table of the functions LIST names, with the types the library's header gives them.
#define KORVEL_DYNAMIC_API(Type, LIST)                  \
  struct Type {                                         \
    LIST(KORVEL_DYNAMIC_MEMBER)                         \
    static bool Bind(void* library, Type& api) {        \
      LIST(KORVEL_DYNAMIC_BIND)                         \
      return true;                                      \
    }                                                   \
  };

// The table of Api, bound once from the first of names that opens and has every
// function; null (and *error set, when given) otherwise. Thread-safe.
template <class Api>
const Api* LoadDynamicApi(std::initializer_list<const char*> names, std::string* error = nullptr) {
  struct TLoaded {
    Api api;
    bool ok = false;
    std::string why;
  };
  static const TLoaded loaded = [&] {
    TLoaded l;
    if (void* library = OpenDynamicLibrary(names, &l.why)) {
      l.ok = Api::Bind(library, l.api);
      if (!l.ok) l.why = "a function is missing from the library";
    }
    return l;
  }();
  if (!loaded.ok && error) *error = loaded.why;
  return loaded.ok ? &loaded.api : nullptr;
}

}  // namespace korvel
