// Counts the process's heap allocations for tessarn-duelo's `medir` (a frame that
// allocates shows as a count above zero). glibc only, and not under a sanitizer,
// which has its own allocator.
#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" {
void *__libc_malloc(size_t n);
void *__libc_calloc(size_t n, size_t t);
void *__libc_realloc(void *p, size_t n);

static std::atomic<uint64_t> reservas{0};

void *malloc(size_t n) {
    reservas.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t t) {
    reservas.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, t);
}
void *realloc(void *p, size_t n) {
    reservas.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
uint64_t tessarn_reservas(void) { return reservas.load(std::memory_order_relaxed); }
}
