// Whether this binary was built under a sanitizer. Such a runtime keeps freed memory (quarantine,
// shadow), so resident-memory figures say nothing, and it needs descriptors of its own (its
// checks open pipes), so a test that uses up every descriptor cannot run under it. GCC defines
// __SANITIZE_*__; clang answers __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVLIO_MEMORY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVLIO_MEMORY_SANITIZED 1
#endif
#endif
#ifndef TAVLIO_MEMORY_SANITIZED
#define TAVLIO_MEMORY_SANITIZED 0
#endif

// TAVLIO_SANITIZER_BUILD comes from the build (any -DTAVLIO_SANITIZE=..., or the fuzzing build).
#if TAVLIO_MEMORY_SANITIZED || defined(TAVLIO_SANITIZER_BUILD)
#define TAVLIO_SANITIZED 1
#else
#define TAVLIO_SANITIZED 0
#endif
