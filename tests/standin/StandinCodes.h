#pragma once
// Error results of the stand-in algorithm library itself.

namespace standin {

inline constexpr int kBadArgument = 10001;
inline constexpr int kBadHandle = 10002;

} // namespace standin
