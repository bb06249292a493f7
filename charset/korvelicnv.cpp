#include "charset/korvelicnv.h"

#include "charset/korvelchar_detail.h"
#include "util/ascii.h"

#include <dlfcn.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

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

}  // namespace

// One loaded library file with its entries and its pool of idle descriptors. Whoever
// holds a descriptor from it holds a reference, so it is unloaded only after the binding
// has let go of it and the last of its descriptors is closed.
struct TConverterLibrary {
  void* file = nullptr;
  OpenEntry open = nullptr;
  ConvertEntry convert = nullptr;
  CloseEntry close = nullptr;

  std::mutex poolLock;
  std::vector<PooledDescriptor> pool;

  TConverterLibrary() = default;
  TConverterLibrary(const TConverterLibrary&) = delete;
  TConverterLibrary& operator=(const TConverterLibrary&) = delete;
  ~TConverterLibrary() {
    // No descriptor is busy: each busy one would have kept this library alive.
    if (close)
      for (const PooledDescriptor& d : pool) close(reinterpret_cast<void*>(d.handle));
    if (file) dlclose(file);
  }
};

namespace {

struct Binding {
  std::mutex lock;  // load, unload, the file list
  std::vector<std::string> files;
  std::shared_ptr<TConverterLibrary> library;  // the loaded one; guarded by `lock`
  std::atomic<bool> loaded{false};
  std::atomic<std::uint64_t> generation{0};

  // Handles given out by ConverterOpen and the library each came from.
  std::mutex handlesLock;
  std::unordered_map<TConverterHandle, std::shared_ptr<TConverterLibrary>> handles;

  ~Binding() {
    std::lock_guard<std::mutex> g(lock);
    Unload();
  }

  // Caller holds `lock`.
  void Unload() {
    loaded = false;
    ++generation;
    library.reset();
  }
};

Binding& State() {
  static Binding binding;
  return binding;
}

// The loaded library, loading it first when needed; null when no file loads.
std::shared_ptr<TConverterLibrary> Acquire() {
  Binding& b = State();
  std::lock_guard<std::mutex> g(b.lock);
  if (b.library) return b.library;

  std::vector<std::string> files = b.files;
  if (files.empty()) files.assign(std::begin(kDefaultLibraries), std::end(kDefaultLibraries));
  for (const std::string& name : files) {
    void* file = dlopen(name.empty() ? nullptr : name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!file) continue;
    auto library = std::make_shared<TConverterLibrary>();
    library->file = file;
    // GNU libiconv names its entries with a prefix; the C library's carry none.
    const bool prefixed = dlsym(file, "libiconv_open") != nullptr;
    library->open = reinterpret_cast<OpenEntry>(dlsym(file, prefixed ? "libiconv_open" : "iconv_open"));
    library->convert = reinterpret_cast<ConvertEntry>(dlsym(file, prefixed ? "libiconv" : "iconv"));
    library->close = reinterpret_cast<CloseEntry>(dlsym(file, prefixed ? "libiconv_close" : "iconv_close"));
    b.library = std::move(library);
    ++b.generation;
    b.loaded = true;
    return b.library;
  }
  return nullptr;
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < word.size()) {
      if (ToUpperAscii(text[i + k]) != word[k]) break;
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

TConverterHandle TakeFromPool(TConverterLibrary& lib, const std::string& key) {
  std::lock_guard<std::mutex> g(lib.poolLock);
  for (auto it = lib.pool.begin(); it != lib.pool.end(); ++it) {
    if (!it->busy && it->key == key) {
      it->busy = true;
      const TConverterHandle handle = it->handle;
      // The most recently used go last, so eviction takes the least recently used.
      std::rotate(it, it + 1, lib.pool.end());
      return handle;
    }
  }
  return -1;
}

TConverterHandle OpenOn(TConverterLibrary& lib, std::string_view target,
                        std::string_view source) {
  if (!lib.open) return -1;
  // Only poolable names ever enter the pool, so a hit needs no check of the names.
  std::string key;
  if (lib.convert && lib.close) {
    key = PoolKey(target, source);
    const TConverterHandle handle = TakeFromPool(lib, key);
    if (handle != -1) {
      lib.convert(reinterpret_cast<void*>(handle), nullptr, nullptr, nullptr, nullptr);
      return handle;
    }
  }
  const bool poolable = !key.empty() && ResetsCleanly(target) && ResetsCleanly(source);

  const std::string targetZ(target), sourceZ(source);
  const TConverterHandle handle =
      reinterpret_cast<TConverterHandle>(lib.open(targetZ.c_str(), sourceZ.c_str()));
  if (poolable && handle != -1) {
    TConverterHandle evicted = -1;
    {
      std::lock_guard<std::mutex> g(lib.poolLock);
      if (lib.pool.size() < kPoolLimit) {
        lib.pool.push_back({std::move(key), handle, true});
      } else {
        // Make room by dropping the oldest idle descriptor; a pool of busy ones stays.
        for (auto it = lib.pool.begin(); it != lib.pool.end(); ++it) {
          if (!it->busy) {
            evicted = it->handle;
            lib.pool.erase(it);
            lib.pool.push_back({std::move(key), handle, true});
            break;
          }
        }
      }
    }
    if (evicted != -1) lib.close(reinterpret_cast<void*>(evicted));
  }
  return handle;
}

std::size_t RunOn(const TConverterLibrary& lib, TConverterHandle handle, std::string_view input,
                  std::string& output) {
  output.clear();
  // -1 is no descriptor; handing it to the library would crash it.
  if (!lib.convert || handle == -1) return 0;

  const std::size_t capacity = input.size() * 4;
  // Left uninitialised: only the pages the library writes are ever touched.
  std::unique_ptr<char[]> buffer(new char[capacity ? capacity : 1]);
  static char empty = 0;
  char* in = input.empty() ? &empty : const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  char* out = buffer.get();
  std::size_t outLeft = capacity;
  lib.convert(reinterpret_cast<void*>(handle), &in, &inLeft, &out, &outLeft);
  // Converters that compose characters hold the last one back until they see the next,
  // and stateful targets owe the return to their initial state: without this flush the
  // final letter of a Windows-1255 or -1258 text would be lost.
  lib.convert(reinterpret_cast<void*>(handle), nullptr, nullptr, &out, &outLeft);
  output.assign(buffer.get(), capacity - outLeft);
  return input.size() - inLeft;
}

int CloseOn(TConverterLibrary& lib, TConverterHandle handle) {
  {
    std::lock_guard<std::mutex> g(lib.poolLock);
    for (PooledDescriptor& d : lib.pool) {
      if (d.busy && d.handle == handle) {
        d.busy = false;
        return 0;
      }
    }
  }
  return lib.close ? lib.close(reinterpret_cast<void*>(handle)) : -1;
}

std::string WithSuffix(std::string_view target, std::string_view suffix) {
  std::string name(target);
  name += suffix;
  return name;
}

}  // namespace

bool ConverterLoad() { return Acquire() != nullptr; }

std::uint64_t detail::ConverterGeneration() { return State().generation.load(); }

bool ConverterAvailable() { return State().loaded.load(); }

bool ConverterUnload() {
  Binding& b = State();
  std::lock_guard<std::mutex> g(b.lock);
  b.Unload();
  return true;
}

TConverterHandle ConverterOpen(std::string_view target, std::string_view source) {
  std::shared_ptr<TConverterLibrary> library = Acquire();
  if (!library) return -1;
  const TConverterHandle handle = OpenOn(*library, target, source);
  if (handle != -1) {
    Binding& b = State();
    std::lock_guard<std::mutex> g(b.handlesLock);
    b.handles[handle] = std::move(library);
  }
  return handle;
}

TConverterHandle ConverterOpenTranslit(std::string_view target, std::string_view source) {
  return ConverterOpen(WithSuffix(target, "//IGNORE//TRANSLIT"), source);
}

TConverterHandle ConverterOpenIgnore(std::string_view target, std::string_view source) {
  return ConverterOpen(WithSuffix(target, "//IGNORE"), source);
}

std::size_t ConverterRun(TConverterHandle handle, std::string_view input, std::string& output) {
  output.clear();
  std::shared_ptr<TConverterLibrary> library;
  {
    Binding& b = State();
    std::lock_guard<std::mutex> g(b.handlesLock);
    const auto it = b.handles.find(handle);
    if (it != b.handles.end()) library = it->second;
  }
  return library ? RunOn(*library, handle, input, output) : 0;
}

int ConverterClose(TConverterHandle& handle) {
  if (handle == -1) return 0;
  std::shared_ptr<TConverterLibrary> library;
  {
    Binding& b = State();
    std::lock_guard<std::mutex> g(b.handlesLock);
    const auto it = b.handles.find(handle);
    if (it != b.handles.end()) {
      library = std::move(it->second);
      b.handles.erase(it);
    }
  }
  const TConverterHandle closing = handle;
  handle = -1;
  // A handle this binding never gave out is not the library's to close.
  return library ? CloseOn(*library, closing) : -1;
}

void ConverterSetLibraries(const std::vector<std::string>& files) {
  Binding& b = State();
  std::lock_guard<std::mutex> g(b.lock);
  b.Unload();
  b.files = files;
}

// ---- TConverter ------------------------------------------------------------------------

TConverter TConverter::Open(std::string_view target, std::string_view source) {
  std::shared_ptr<TConverterLibrary> library = Acquire();
  if (!library) return {};
  const TConverterHandle handle = OpenOn(*library, target, source);
  if (handle == -1) return {};
  return TConverter(std::move(library), handle);
}

TConverter TConverter::OpenIgnore(std::string_view target, std::string_view source) {
  return Open(WithSuffix(target, "//IGNORE"), source);
}

TConverter TConverter::OpenTranslit(std::string_view target, std::string_view source) {
  return Open(WithSuffix(target, "//IGNORE//TRANSLIT"), source);
}

TConverter::TConverter(TConverter&& other) noexcept
    : library_(std::move(other.library_)), handle_(std::exchange(other.handle_, -1)) {}

TConverter& TConverter::operator=(TConverter&& other) noexcept {
  if (this != &other) {
    Close();
    library_ = std::move(other.library_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

std::size_t TConverter::Run(std::string_view input, std::string& output) const {
  if (!library_) {
    output.clear();
    return 0;
  }
  return RunOn(*library_, handle_, input, output);
}

void TConverter::RunReplacing(
    std::string_view input, std::string& output, std::string_view source,
    const std::function<std::size_t(const unsigned char*, std::size_t)>& invalidLength) const {
  output.clear();
  if (!library_ || !library_->convert || handle_ == -1) return;
  const ConvertEntry convert = library_->convert;
  void* const cd = reinterpret_cast<void*>(handle_);
  // Four bytes of UCS-2 per input byte is more than any converter writes for one byte.
  // Left uninitialised, as in RunOn: only the pages the library writes are touched.
  const std::size_t capacity = input.size() * 4 + 2;
  std::unique_ptr<char[]> buffer(new char[capacity]);
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  char* const start = buffer.get();
  char* out = start;
  std::size_t outLeft = capacity;
  TConverter wide;
  auto replace = [&] {
    if (outLeft < 2) return;
    *out++ = static_cast<char>(0xFF);
    *out++ = static_cast<char>(0xFD);
    outLeft -= 2;
  };
  while (inLeft > 0) {
    if (convert(cd, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1)) break;
    const int error = errno;
    if (error == EINVAL) {  // a character cut off by the end of the text
      replace();
      break;
    }
    if (error != EILSEQ || inLeft == 0) break;
    // Refused: either malformed here, or a character beyond the working form. A wide
    // descriptor, opened only now as errors are rare, reads one character to tell which.
    if (!wide.IsOpen()) wide = Open("UCS-4BE", source);
    std::size_t skip = 1;
    if (wide.IsOpen()) {
      char probe[4];
      char* probeIn = in;
      std::size_t probeLeft = std::min<std::size_t>(inLeft, 16);
      char* probeOut = probe;
      std::size_t probeRoom = sizeof probe;
      wide.library_->convert(reinterpret_cast<void*>(wide.handle_), nullptr, nullptr, nullptr, nullptr);
      wide.library_->convert(reinterpret_cast<void*>(wide.handle_), &probeIn, &probeLeft, &probeOut,
                        &probeRoom);
      if (probeOut != probe && probeIn > in) {
        skip = static_cast<std::size_t>(probeIn - in);
      } else {
        replace();
        if (invalidLength) skip = invalidLength(reinterpret_cast<const unsigned char*>(in), inLeft);
      }
    } else {
      replace();
      if (invalidLength) skip = invalidLength(reinterpret_cast<const unsigned char*>(in), inLeft);
    }
    in += skip;
    inLeft -= skip;
  }
  convert(cd, nullptr, nullptr, &out, &outLeft);
  output.assign(start, static_cast<std::size_t>(out - start));
}

int TConverter::Close() {
  if (handle_ == -1) return 0;
  const int result = CloseOn(*library_, handle_);
  handle_ = -1;
  library_.reset();
  return result;
}

}  // namespace korvel
