#pragma once
// Counts the calls of the global operator new, on every thread, while a counting window is open.
//
// Replaces every global operator new and delete with forms over malloc/free, so it must be
// included by exactly one .cpp of a test executable. All forms are replaced together: under
// AddressSanitizer a block must be freed by the allocator family that made it, and the sanitizer's
// own operator new would otherwise serve the forms left out. Defined with default visibility so
// that the shared C++ runtime binds to them too.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace alloc_count {

inline std::atomic<bool> g_counting{false};
inline std::atomic<int64_t> g_allocations{0};

inline void Note()
{
    if (g_counting.load(std::memory_order_relaxed)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

inline void* Allocate(std::size_t size)
{
    Note();
    return std::malloc(size == 0 ? 1 : size);
}

inline void* AllocateAligned(std::size_t size, std::align_val_t align)
{
    Note();
    void* p = nullptr;
    const auto a = static_cast<std::size_t>(align) < sizeof(void*) ? sizeof(void*) : static_cast<std::size_t>(align);
    return posix_memalign(&p, a, size == 0 ? 1 : size) == 0 ? p : nullptr;
}

// Allocations made, on any thread, between construction and Count().
class Window {
public:
    Window()
    {
        g_allocations.store(0);
        g_counting.store(true);
    }
    ~Window() { g_counting.store(false); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    int64_t Count()
    {
        g_counting.store(false);
        return g_allocations.load();
    }
};

} // namespace alloc_count

#define ALLOC_COUNT_API __attribute__((visibility("default")))

ALLOC_COUNT_API void* operator new(std::size_t size)
{
    if (void* p = alloc_count::Allocate(size)) {
        return p;
    }
    throw std::bad_alloc();
}
ALLOC_COUNT_API void* operator new[](std::size_t size)
{
    if (void* p = alloc_count::Allocate(size)) {
        return p;
    }
    throw std::bad_alloc();
}
ALLOC_COUNT_API void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return alloc_count::Allocate(size);
}
ALLOC_COUNT_API void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return alloc_count::Allocate(size);
}
ALLOC_COUNT_API void* operator new(std::size_t size, std::align_val_t align)
{
    if (void* p = alloc_count::AllocateAligned(size, align)) {
        return p;
    }
    throw std::bad_alloc();
}
ALLOC_COUNT_API void* operator new[](std::size_t size, std::align_val_t align)
{
    if (void* p = alloc_count::AllocateAligned(size, align)) {
        return p;
    }
    throw std::bad_alloc();
}
ALLOC_COUNT_API void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return alloc_count::AllocateAligned(size, align);
}
ALLOC_COUNT_API void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return alloc_count::AllocateAligned(size, align);
}

// Once a delete form is inlined, g++ sees free() of a block from operator new and warns; here every
// form of both is malloc and free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
ALLOC_COUNT_API void operator delete(void* p) noexcept
{
    std::free(p);
}
ALLOC_COUNT_API void operator delete[](void* p) noexcept
{
    std::free(p);
}
ALLOC_COUNT_API void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
ALLOC_COUNT_API void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
ALLOC_COUNT_API void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
ALLOC_COUNT_API void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
ALLOC_COUNT_API void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
ALLOC_COUNT_API void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
ALLOC_COUNT_API void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(p);
}
ALLOC_COUNT_API void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(p);
}
ALLOC_COUNT_API void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
ALLOC_COUNT_API void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

#undef ALLOC_COUNT_API
