// The process's allocations, counted for benchmarks and allocation checks (not under
// the sanitizer, which owns malloc). Included by one file of each program.
#pragma once
#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define CON_SANITIZADOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CON_SANITIZADOR 1
#endif
#endif
#ifndef CON_SANITIZADOR
#define CON_SANITIZADOR 0
#endif

static std::atomic<long> asignaciones;
#if !CON_SANITIZADOR
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void *malloc(size_t n) {
    asignaciones++;
    return __libc_malloc(n);
}
extern "C" void *realloc(void *p, size_t n) {
    asignaciones++;
    return __libc_realloc(p, n);
}
#endif
