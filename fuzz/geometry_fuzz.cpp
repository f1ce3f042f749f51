// Fuzzes the frame geometry: 192 size words into ImageSizeMode::Init, then every accessor and conversion. Any words
// must give a valid geometry or mode 0, with sizes and parts inside the frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "portable/core/ImageSizeMode.h"

namespace {

using vexa_calib_portable::ImageRectArea;
using vexa_calib_portable::ImageSizeMode;
using vexa_calib_portable::SizeParams;

// Calls abort directly instead of using assert, so the checks also hold in builds with NDEBUG.
void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SizeParams params;
    // Copies at most the size of the record: surplus input is ignored, and a short input sets only
    // the leading bytes.
    std::memcpy(params.words, data, size < sizeof params.words ? size : sizeof params.words);
    ImageSizeMode g;
    g.Init(&params, true, true, true);

    // Summing the results gives every accessor call a use, and this runs for invalid geometries
    // too.
    uint64_t sink = g.GetMode() + g.GetBinningMode() + g.GetZoomMode() + g.GetRoiX1() + g.GetRoiX2() + g.GetRoiY1() +
                    g.GetRoiY2() + g.GetRoiLeftBinned() + g.GetRoiTopBinned() + g.GetFullWidth() + g.GetFullHeight();
    if (g.IsValid()) {
        Check(g.GetWidth() != 0 && g.GetHeight() != 0 && g.GetBinnedFullWidth() != 0 && g.GetBinnedFullHeight() != 0);
        // Widened to 64 bits before multiplying, because 65536 x 65536 would wrap to 0 in 32 bits.
        Check(g.GetPixelCount() == uint64_t{g.GetWidth()} * g.GetHeight());
        // The key area always lies inside the output frame.
        const uint32_t x0 = params.words[24], y0 = params.words[25], x1 = params.words[26], y1 = params.words[27];
        // Three requests are resolved in place: the default area, all bits set, and corners taken
        // from the input, which may be reversed or far outside the frame. Each must come back
        // ordered with inclusive ends, so a width of 10 allows x1 up to 9.
        for (ImageRectArea r : {ImageRectArea(), ImageRectArea(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF),
                                ImageRectArea(x0, y0, x1, y1)}) {
            g.ResolveKeyArea(&r);
            Check(r.x0 <= r.x1 && r.x1 < g.GetWidth() && r.y0 <= r.y1 && r.y1 < g.GetHeight());
        }
    }
    ImageRectArea area;
    g.GetDummyArea(&area);
    g.GetInfoDummyArea(&area);
    g.ToOutputBordersRect(&area);
    uint32_t v = params.words[28];
    g.ToOutputX(v);
    g.ToOutputY(v);
    // The remainder keeps the selector in 0 to 2.
    g.ToOutputCoordinate(v, static_cast<int>(params.words[29] % 3));
    sink += v + area.x0 + area.y1;
    for (const auto* list :
         {&g.GetSeamColumns(), &g.GetSeamRows(), &g.GetFullSeamColumns(), &g.GetFullSeamRows(), &g.GetRowPartBegins(),
          &g.GetRowPartEnds(), &g.GetColumnPartBegins(), &g.GetColumnPartEnds()})
        for (uint32_t p : *list)
            sink += p;
    // Parts lie inside the full frame.
    for (uint32_t p : g.GetColumnPartEnds())
        Check(p < g.GetFullWidth() || !g.IsValid());
    // Part ends are inclusive, hence the strict comparison: a full height of 100 allows 99 at
    // most. An invalid geometry is exempt.
    for (uint32_t p : g.GetRowPartEnds())
        Check(p < g.GetFullHeight() || !g.IsValid());
    // The mask always yields 0, the normal libFuzzer result, while sink still counts as used.
    return static_cast<int>(sink & 0);
}
