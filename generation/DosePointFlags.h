#pragma once
// Dose-point flags of a defect generation: one byte per selection index, 0 while its frame is
// missing, 1 once it is stored or loaded.
#include <cstdint>
#include <vector>

namespace generation {

// The selections of a defect generation: doses - 1 + highestFrames pairs, each taken as two
// selections (light, dark) with paired frames. 0 when either count is below 1.
int64_t DefectSelectionCount(int32_t doses, int32_t highestFrames, bool paired);

// Flags [first, first + count) become value. false, nothing changed, when the range is empty or
// leaves the flags.
bool SetDosePointFlags(std::vector<uint8_t>& flags, int64_t first, int64_t count, uint8_t value);

// Set flags among the first `count` (at most the flags held).
int64_t CountDosePointFlags(const std::vector<uint8_t>& flags, int64_t count);

} // namespace generation
