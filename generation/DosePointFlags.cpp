/*
 * Computes how many selections a defect generation has, and sets or counts flag bytes within the
 * bounds of a vector that the caller has already sized.
 */
#include "generation/DosePointFlags.h"

#include <algorithm>

namespace generation {

int64_t DefectSelectionCount(int32_t doses, int32_t highestFrames, bool paired)
{
    if (doses < 1 || highestFrames < 1)
        return 0;
    // 5 doses and 3 highestFrames give 7 pairs, or 14 selections when paired.
    const int64_t pairs = int64_t{doses} - 1 + highestFrames;
    return paired ? pairs * 2 : pairs;
}

bool SetDosePointFlags(std::vector<uint8_t>& flags, int64_t first, int64_t count, uint8_t value)
{
    const auto size = static_cast<int64_t>(flags.size());
    // Comparing count with size - first avoids overflow in first + count.
    if (first < 0 || count < 1 || first > size || count > size - first)
        return false;
    std::fill_n(flags.begin() + first, count, value);
    return true;
}

int64_t CountDosePointFlags(const std::vector<uint8_t>& flags, int64_t count)
{
    const int64_t n = std::clamp<int64_t>(count, 0, static_cast<int64_t>(flags.size()));
    return std::count_if(flags.begin(), flags.begin() + n, [](uint8_t f) { return f != 0; });
}

} // namespace generation
