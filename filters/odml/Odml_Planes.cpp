// The planes' memory: cache-line aligned, and in huge pages where the system gives them.
#include <cstddef>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "filters/odml/OdmlState.h"

namespace {

constexpr size_t kHuge = size_t{2} << 20;
constexpr std::align_val_t kLine{64};

} // namespace

void* AllocateOdmlPlane(size_t bytes)
{
    if (bytes < kHuge) {
        return ::operator new(bytes, kLine);
    }
    const size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    void* p = ::operator new (rounded, std::align_val_t{kHuge});
#if defined(__linux__)
    madvise(p, rounded, MADV_HUGEPAGE); // a hint: without huge pages the plane is the same
#endif
    return p;
}

void FreeOdmlPlane(void* p, size_t bytes) noexcept
{
    ::operator delete (p, bytes < kHuge ? kLine : std::align_val_t{kHuge});
}
