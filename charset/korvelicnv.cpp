#include "charset/korvelicnv.h"

#include "charset/korvelchar_detail.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

namespace korvel {

namespace {

using OpenEntry = void* (*)(const char* target, const char* source);
using ConvertEntry = std::size_t (*)(void* cd, char** in, std::size_t* inLeft, char** out,
                                     std::size_t* outLeft);
using CloseEntry = int (*)(void* cd);

// An empty file name stands for the running program and the C library it links.
const char* const kDefaultLibraries[] = {"libiconv.so.2", ""};

// Opening a descriptor means parsing names and loading conversion modules; every encoded
// word and every body converts, so descriptors are kept for reuse. A reset brings a
// descriptor back to its initial shift state, but some converters keep more than that
// across a reset (a byte order learned from a mark, a header already written), so only
// names whose conversions carry no such state are pooled.
constexpr std::size_t kPoolLimit = 16;

struct PooledDescriptor {
  std::string key;  // target, NUL, source
  TConverterHandle handle;
  bool busy;
};

struct Binding {
  std::mutex lock;  // load and unload
  std::vector<std::string> files;
  void* library = nullptr;
  std::atomic<bool> loaded{false};
  std::atomic<OpenEntry> open{nullptr};
  std::atomic<ConvertEntry> convert{nullptr};
  std::atomic<CloseEntry> close{nullptr};
  std::atomic<std::uint64_t> generation{0};

  std::mutex poolLock;
  std::vector<PooledDescriptor> pool;

  ~Binding() {
    std::lock_guard<std::mutex> g(lock);
    Unload();
  }

  // Caller holds `lock`.
  void Unload() {
    loaded = false;
    ++generation;
    {
      std::lock_guard<std::mutex> g(poolLock);
      CloseEntry closeEntry = close.load();
      for (const PooledDescriptor& d : pool) {
        // A descriptor in use is left to its holder, who closes it through the library.
        if (!d.busy && closeEntry) closeEntry(reinterpret_cast<void*>(d.handle));
      }
      pool.clear();
    }
    if (library) {
      dlclose(library);
      library = nullptr;
    }
    open = nullptr;
    convert = nullptr;
    close = nullptr;
  }
};

Binding& State() {
  static Binding binding;
  return binding;
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < word.size()) {
      char c = text[i + k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != word[k]) break;
      ++k;
    }
    if (k == word.size()) return true;
  }
  return false;
}

// Whether a descriptor for this charset name (suffixes allowed) behaves after a reset
// exactly as a freshly opened one.
bool ResetsCleanly(std::string_view name) {
  std::string_view base = name.substr(0, name.find('/'));
  if (base == "UCS-2BE") return true;
  static const char* const kStateful[] = {"UTF-16", "UTF-32", "UTF16", "UTF32", "UCS-2",
                                          "UCS-4",  "UCS2",   "UCS4",  "UNICODE", "UTF-7",
                                          "UTF7",   "2022",   "HZ"};
  for (const char* word : kStateful) {
    if (ContainsNoCase(base, word)) return false;
  }
  return true;
}

std::string PoolKey(std::string_view target, std::string_view source) {
  std::string key;
  key.reserve(target.size() + 1 + source.size());
  key.append(target).push_back('\0');
  key.append(source);
  return key;
}

TConverterHandle TakeFromPool(Binding& b, const std::string& key) {
  std::lock_guard<std::mutex> g(b.poolLock);
  for (auto it = b.pool.begin(); it != b.pool.end(); ++it) {
    if (!it->busy && it->key == key) {
      it->busy = true;
      const TConverterHandle handle = it->handle;
      // The most recently used go last, so eviction takes the least recently used.
      std::rotate(it, it + 1, b.pool.end());
      return handle;
    }
  }
  return -1;
}

}  // namespace

bool ConverterLoad() {
  Binding& b = State();
  std::lock_guard<std::mutex> g(b.lock);
  if (ConverterAvailable()) return true;

  std::vector<std::string> files = b.files;
  if (files.empty()) files.assign(std::begin(kDefaultLibraries), std::end(kDefaultLibraries));
  for (const std::string& file : files) {
    void* library = dlopen(file.empty() ? nullptr : file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) continue;
    // GNU libiconv names its entries with a prefix; the C library's carry none.
    const bool prefixed = dlsym(library, "libiconv_open") != nullptr;
    b.open = reinterpret_cast<OpenEntry>(dlsym(library, prefixed ? "libiconv_open" : "iconv_open"));
    b.convert = reinterpret_cast<ConvertEntry>(dlsym(library, prefixed ? "libiconv" : "iconv"));
    b.close = reinterpret_cast<CloseEntry>(dlsym(library, prefixed ? "libiconv_close" : "iconv_close"));
    b.library = library;
    ++b.generation;
    b.loaded = true;
    return true;
  }
  return false;
}

std::uint64_t detail::ConverterGeneration() { return State().generation.load(); }

bool ConverterAvailable() { return State().loaded.load(); }

bool ConverterUnload() {
  Binding& b = State();
  std::lock_guard<std::mutex> g(b.lock);
  b.Unload();
  return true;
}

TConverterHandle ConverterOpen(std::string_view target, std::string_view source) {
  if (!ConverterLoad()) return -1;
  Binding& b = State();
  OpenEntry open = b.open.load();
  if (!open) return -1;

  const bool poolable = b.convert.load() && b.close.load() && ResetsCleanly(target) &&
                        ResetsCleanly(source);
  std::string key;
  if (poolable) {
    key = PoolKey(target, source);
    TConverterHandle handle = TakeFromPool(b, key);
    if (handle != -1) {
      ConvertEntry convert = b.convert.load();
      if (convert) convert(reinterpret_cast<void*>(handle), nullptr, nullptr, nullptr, nullptr);
      return handle;
    }
  }

  const std::string targetZ(target), sourceZ(source);
  const TConverterHandle handle =
      reinterpret_cast<TConverterHandle>(open(targetZ.c_str(), sourceZ.c_str()));
  if (poolable && handle != -1) {
    TConverterHandle evicted = -1;
    {
      std::lock_guard<std::mutex> g(b.poolLock);
      if (b.pool.size() < kPoolLimit) {
        b.pool.push_back({std::move(key), handle, true});
      } else {
        // Make room by dropping the oldest idle descriptor; a pool of busy ones stays.
        for (auto it = b.pool.begin(); it != b.pool.end(); ++it) {
          if (!it->busy) {
            evicted = it->handle;
            b.pool.erase(it);
            b.pool.push_back({std::move(key), handle, true});
            break;
          }
        }
      }
    }
    if (evicted != -1) {
      if (CloseEntry close = b.close.load()) close(reinterpret_cast<void*>(evicted));
    }
  }
  return handle;
}

TConverterHandle ConverterOpenTranslit(std::string_view target, std::string_view source) {
  std::string name(target);
  name += "//IGNORE//TRANSLIT";
  return ConverterOpen(name, source);
}

TConverterHandle ConverterOpenIgnore(std::string_view target, std::string_view source) {
  std::string name(target);
  name += "//IGNORE";
  return ConverterOpen(name, source);
}

std::size_t ConverterRun(TConverterHandle handle, std::string_view input, std::string& output) {
  output.clear();
  if (!ConverterLoad()) return 0;
  ConvertEntry convert = State().convert.load();
  // -1 is no descriptor; handing it to the library would crash it.
  if (!convert || handle == -1) return 0;

  const std::size_t capacity = input.size() * 4;
  // Left uninitialised: only the pages the library writes are ever touched.
  std::unique_ptr<char[]> buffer(new char[capacity ? capacity : 1]);
  static char empty = 0;
  char* in = input.empty() ? &empty : const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  char* out = buffer.get();
  std::size_t outLeft = capacity;
  convert(reinterpret_cast<void*>(handle), &in, &inLeft, &out, &outLeft);
  // Converters that compose characters hold the last one back until they see the next,
  // and stateful targets owe the return to their initial state: without this flush the
  // final letter of a Windows-1255 or -1258 text would be lost.
  convert(reinterpret_cast<void*>(handle), nullptr, nullptr, &out, &outLeft);
  output.assign(buffer.get(), capacity - outLeft);
  return input.size() - inLeft;
}

int ConverterClose(TConverterHandle& handle) {
  if (handle == -1) return 0;
  int result = -1;
  if (ConverterLoad()) {
    Binding& b = State();
    bool pooled = false;
    {
      std::lock_guard<std::mutex> g(b.poolLock);
      for (PooledDescriptor& d : b.pool) {
        if (d.busy && d.handle == handle) {
          d.busy = false;
          pooled = true;
          break;
        }
      }
    }
    if (pooled) {
      result = 0;
    } else if (CloseEntry close = b.close.load()) {
      result = close(reinterpret_cast<void*>(handle));
    }
  }
  handle = -1;
  return result;
}

void ConverterSetLibraries(const std::vector<std::string>& files) {
  Binding& b = State();
  std::lock_guard<std::mutex> g(b.lock);
  b.Unload();
  b.files = files;
}

}  // namespace korvel
