#pragma once

// TK_ADDRESS_SANITIZER and TK_THREAD_SANITIZER are 1 in builds with that sanitizer, for GCC and
// clang alike: GCC defines __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__, clang 14 answers only
// __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define TK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TK_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define TK_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TK_THREAD_SANITIZER 1
#endif
#endif
