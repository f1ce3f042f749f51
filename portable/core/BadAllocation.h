#pragma once
// The allocation failure of the portable core: a std::bad_alloc whose text is "bad allocation".
#include <new>

namespace vexa_calib_portable {

class BadAllocation : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "bad allocation"; }
};

[[noreturn]] inline void ThrowBadAllocation()
{
    throw BadAllocation();
}

} // namespace vexa_calib_portable
