// Protected values: a fixed value an earlier correction wrote into the frame (such as the clipping
// level) comes back exactly, and no pixel is lifted above it.
#include "filters/odml/OdmlState.h"

namespace {

// The first candidate value that fills a uniform probe block, searched in flat pixel order; 0 when
// none does. Bounds are signed 64-bit, so a block larger than the frame searches nothing.
uint16_t FindProtectedValue(const OdmlState& st, const uint16_t* frame)
{
    const OdmlParams& p = st.Params;
    uint16_t candidates[4] = {p.Pro[0], p.Pro[1], 0, 0};
    int count = 2;
    if (p.Pro[2] != 0) {
        candidates[count++] = p.Pro[2];
        if (p.Pro[3] != 0) {
            candidates[count++] = p.Pro[3];
        }
    }
    const int64_t w = st.Width;
    const int64_t h = st.Height;
    // Probe block: cols pixels in flat order from each of rows pixels W apart.
    const int64_t rows = p.ProY >= 2 ? p.ProY : 1;
    const int64_t cols = p.ProX >= 2 ? p.ProX : (p.ProY >= 2 ? 1 : 4);
    const int64_t limit = (h - rows + 1) * w - cols + 1;
    if (limit <= 0) {
        return 0;
    }
    // Each part finds the first qualifying position of its stretch; the first part with one wins.
    uint16_t found[kOdmlMaxParts] = {};
    RunOdmlParts(static_cast<int32_t>(limit), [&](const OdmlPart& part) {
        for (int64_t i = part.first; i < part.last; ++i) {
            const uint16_t v = frame[i];
            bool candidate = false;
            for (int k = 0; k < count; ++k) {
                candidate = candidate || v == candidates[k];
            }
            if (!candidate) {
                continue;
            }
            bool uniform = true;
            for (int64_t r = 0; r < rows && uniform; ++r) {
                const uint16_t* run = frame + i + r * w;
                for (int64_t c = 0; c < cols && uniform; ++c) {
                    uniform = run[c] == v;
                }
            }
            if (uniform) {
                found[part.index] = v;
                return;
            }
        }
    });
    for (const uint16_t v : found) {
        if (v != 0) {
            return v;
        }
    }
    return 0;
}

} // namespace

void MaskProtectedValues(const uint16_t* frame)
{
    OdmlState& st = Odml();
    st.ProtectedValue = 0;
    const OdmlParams& p = st.Params;
    if (p.Pro[0] == 0) {
        return;
    }
    const uint16_t value = p.Pro[1] == 0 ? p.Pro[0] : FindProtectedValue(st, frame);
    if (value == 0) {
        return;
    }
    st.ProtectedValue = value;
    uint8_t* mask = st.ProtectedMask.data();
    RunOdmlParts(st.PixelCount, [&](int32_t, int32_t first, int32_t last) {
        for (int32_t i = first; i < last; ++i) {
            mask[i] = frame[i] >= value ? 1 : 0;
        }
    });
}

void RestoreProtectedValues(uint16_t* frame)
{
    const OdmlState& st = Odml();
    const uint16_t value = st.ProtectedValue;
    if (value == 0) {
        return;
    }
    const uint8_t* mask = st.ProtectedMask.data();
    RunOdmlParts(st.PixelCount, [&](int32_t, int32_t first, int32_t last) {
        for (int32_t i = first; i < last; ++i) {
            if (mask[i] != 0 || frame[i] > value) {
                frame[i] = value;
            }
        }
    });
}
