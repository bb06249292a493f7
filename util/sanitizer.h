// Whether the build runs under AddressSanitizer or ThreadSanitizer, for GCC and clang alike
// (clang says so only through __has_feature).
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVEL_SANITIZED 1
#endif
#endif
