#pragma once
// The q-quantile (0 <= q <= 1) of per-iteration timings: the value at the nearest rank of the sorted
// copy; 0 for none.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

inline double Quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

} // namespace bench
