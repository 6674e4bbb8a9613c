#include "heap_count.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QORTECH_HEAP_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QORTECH_HEAP_ASAN 1
#endif

#if defined(QORTECH_HEAP_ASAN)

// The sanitizer run time's count of the bytes its allocator handed out
// (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();

namespace qortool {
std::size_t HeapBytesInUse() { return __sanitizer_get_current_allocated_bytes(); }
} // namespace qortool

#else

#include <atomic>
#include <cerrno>
#include <cstdint>

#include <malloc.h>
#include <unistd.h>

// glibc's allocator under the names it exports for programs that replace
// malloc; every block is counted by its usable size when it is handed out
// and when it comes back.
extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* p);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<std::int64_t> g_held{0};

void* Counted(void* p)
{
    if (p)
        g_held.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}

void Released(void* p)
{
    if (p)
        g_held.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}

bool PowerOfTwo(std::size_t x) { return x && !(x & (x - 1)); }

} // namespace

extern "C" {

void* malloc(std::size_t size) { return Counted(__libc_malloc(size)); }
void free(void* p)
{
    Released(p);
    __libc_free(p);
}
void* calloc(std::size_t count, std::size_t size) { return Counted(__libc_calloc(count, size)); }
void* realloc(void* p, std::size_t size)
{
    const std::size_t before = p ? malloc_usable_size(p) : 0;
    void* q = __libc_realloc(p, size);
    if (q || size == 0) // moved, resized or freed
        g_held.fetch_sub(static_cast<std::int64_t>(before), std::memory_order_relaxed);
    return Counted(q);
}
void* reallocarray(void* p, std::size_t count, std::size_t size)
{
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(p, bytes);
}
void* memalign(std::size_t alignment, std::size_t size) { return Counted(__libc_memalign(alignment, size)); }
void* aligned_alloc(std::size_t alignment, std::size_t size) { return Counted(__libc_memalign(alignment, size)); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    if (!PowerOfTwo(alignment) || alignment % sizeof(void*) != 0)
        return EINVAL;
    void* p = Counted(__libc_memalign(alignment, size));
    if (!p && size)
        return ENOMEM;
    *out = p;
    return 0;
}
void* valloc(std::size_t size)
{
    return Counted(__libc_memalign(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), size));
}
void* pvalloc(std::size_t size)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return Counted(__libc_memalign(page, (size + page - 1) / page * page));
}

} // extern "C"

namespace qortool {
std::size_t HeapBytesInUse()
{
    const std::int64_t held = g_held.load(std::memory_order_relaxed);
    return held > 0 ? static_cast<std::size_t>(held) : 0;
}
} // namespace qortool

#endif
