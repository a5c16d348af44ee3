// Whether this binary was built under a sanitizer that keeps freed memory (quarantine, shadow),
// so resident-memory figures say nothing. GCC defines __SANITIZE_*__; clang answers __has_feature.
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
