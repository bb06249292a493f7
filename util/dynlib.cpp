/*
 * Opens the first loadable library of several names and looks up its functions.
 */
#include "util/dynlib.h"

#include <dlfcn.h>

namespace korvel {

void* OpenDynamicLibrary(std::initializer_list<const char*> names, std::string* error) {
  std::string why;
  for (const char* name : names) {
    if (void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return library;
    // Each failure overwrites the last, so the final name's reason is reported.
    if (const char* e = dlerror()) why = e;
  }
  if (error) *error = why.empty() ? "the library cannot be opened" : why;
  return nullptr;
}

void* DynamicSymbol(void* library, const char* name) { return dlsym(library, name); }

}  // namespace korvel
