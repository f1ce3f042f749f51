// The reusable buffer, the multi-part image buffer, the image groups and the accumulators.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "portable/core/PortableResult.h"
#include "portable/core/ImageAccumulatorGroup.h"
#include "portable/core/ImageGroup.h"

// A failed allocation must be seen as a null result here, also under AddressSanitizer.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    // The sanitizer runtime calls this function by name at start-up. Nothing in the program refers
    // to it, which is why it needs C linkage, default visibility and the used attribute.
    return "allocator_may_return_null=1";
}

namespace {

using namespace vexa_calib_portable;

const PixelTypeInfo kU16(kPixelU16, 16);

// Asking for the current size again keeps the block, its bytes and the filled flag. A new size
// drops the flag, so callers must fill the buffer again.
TEST(AutomaticRecyclingData, ReallocatesOnlyOnANewSize)
{
    AutomaticRecyclingData b;
    EXPECT_TRUE(b.Allocate(0, true, false));
    EXPECT_EQ(b.Data(), nullptr);
    ASSERT_TRUE(b.Allocate(16, true, false));
    const uint8_t* data = b.Data();
    // Byte 3 is a marker: it has to survive the Allocate of the same size and be zeroed by Clear,
    // which keeps the block itself.
    b.Data()[3] = 7;
    b.SetFilled(true);
    EXPECT_TRUE(b.Allocate(16, true, false));
    EXPECT_EQ(b.Data(), data);
    EXPECT_EQ(b.Data()[3], 7);
    EXPECT_TRUE(b.IsFilled());
    b.Clear();
    EXPECT_EQ(b.Data(), data);
    EXPECT_EQ(b.Data()[3], 0);
    EXPECT_FALSE(b.IsFilled());
    b.SetFilled(true);
    ASSERT_TRUE(b.Allocate(32, true, false));
    EXPECT_FALSE(b.IsFilled());
    EXPECT_EQ(b.Size(), 32u);
}

TEST(AutomaticRecyclingData, FailedAllocationLeavesItEmpty)
{
    AutomaticRecyclingData b;
    ASSERT_TRUE(b.Allocate(16, false, false));
    // 2^62 bytes is more than a process can get, so this fails. The earlier 16-byte block is gone
    // too, and size 0 goes with the null pointer.
    EXPECT_FALSE(b.Allocate(uint64_t{1} << 62, false, false));
    EXPECT_EQ(b.Data(), nullptr);
    EXPECT_EQ(b.Size(), 0u);
    // The next allocation of that size is tried again instead of answering true with no data.
    EXPECT_FALSE(b.Allocate(uint64_t{1} << 62, false, false));
    b.Clear(); // writes nothing through null
    b.CopyFrom("x");
    try {
        // With the last argument true, a failure throws instead of returning false.
        b.Allocate(uint64_t{1} << 62, false, true);
        FAIL() << "no exception";
    } catch (const std::bad_alloc& e) {
        // In libstdc++ a plain std::bad_alloc reports "std::bad_alloc", so the thrown object has
        // to bring its own text.
        EXPECT_STREQ(e.what(), "bad allocation");
    }
}

TEST(MultiplePartImageBuf, PartsAndFilledFlag)
{
    MultiplePartImageBuf b;
    // Unlike the single buffer, which accepts size 0, this one refuses a zero part size or a zero
    // part count and stays without parts.
    EXPECT_FALSE(b.Allocate(0, 2, true, false));
    EXPECT_FALSE(b.Allocate(4, 0, true, false));
    EXPECT_EQ(b.GetPartCount(), 0u);
    ASSERT_TRUE(b.Allocate(4, 2, true, false));
    const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    b.CopyPartFrom(src, 0);
    EXPECT_FALSE(b.IsFilled());
    // One part of two does not set the filled flag; it turns on once part 1 has followed part 0.
    // CopyFrom below fills both parts at once and sets it directly.
    b.CopyPartFrom(src + 4, 1);
    EXPECT_TRUE(b.IsFilled());
    EXPECT_EQ(b.GetPartData(1)[0], 5);
    b.CopyPartFrom(src, 2); // out of range: nothing
    EXPECT_EQ(b.GetPartData(2), nullptr);
    const uint8_t* memory = b.GetPartData(0);
    b.Clear();
    EXPECT_FALSE(b.IsFilled());
    EXPECT_EQ(b.GetPartData(0), memory);
    EXPECT_EQ(b.GetPartData(0)[1], 0);
    b.CopyFrom(src);
    EXPECT_TRUE(b.IsFilled());
    EXPECT_EQ(b.GetPartData(1)[3], 8);
}

// Integer averages drop the fraction towards zero: 5 / 3 gives 1 and -5 / 2 gives -2, not -3.
// Float keeps it, so 3 / 2 gives 1.5.
TEST(ImageAccumulatorGroup, AveragesInTheSourceType)
{
    ImageAccumulatorGroup u;
    ASSERT_TRUE(u.Init(&kU16, 1, 3, 1, false));
    for (uint16_t v : {1, 2, 2})
        u.Accumulate(&v, false, false);
    uint16_t out = 0;
    u.Average(&out, 0, nullptr, nullptr, false);
    EXPECT_EQ(out, 1);
    EXPECT_TRUE(u.IsComplete(true, true, false));

    const PixelTypeInfo i16(kPixelI16, 16);
    ImageAccumulatorGroup s;
    ASSERT_TRUE(s.Init(&i16, 1, 2, 1, false));
    for (int16_t v : {-3, -2})
        s.Accumulate(&v, false, false);
    int16_t sout = 0;
    s.Average(&sout, 0, nullptr, nullptr, false);
    EXPECT_EQ(sout, -2);

    const PixelTypeInfo f(kPixelFloat, 0);
    ImageAccumulatorGroup g;
    ASSERT_TRUE(g.Init(&f, 1, 2, 1, false));
    for (float v : {1.0f, 2.0f})
        g.Accumulate(&v, false, false);
    float fout = 0;
    g.Average(&fout, 0, nullptr, nullptr, false);
    EXPECT_EQ(fout, 1.5f);
}

TEST(ImageAccumulatorGroup, CountsSeriesAndCompleteness)
{
    ImageAccumulatorGroup a;
    ASSERT_TRUE(a.Init(&kU16, 2, 2, 2, true));
    const uint16_t frame[4] = {10, 20, 30, 40}; // two parts of two pixels
    a.Accumulate(frame, false, false);
    EXPECT_FALSE(a.IsComplete(true, true, false));
    // With the first argument false, one frame is enough. The last argument asks about darks, and
    // none has arrived.
    EXPECT_TRUE(a.IsComplete(false, true, false));
    EXPECT_FALSE(a.IsComplete(false, true, true));
    a.Accumulate(frame, false, false);
    a.Accumulate(frame, false, false);
    // Complete means exactly the planned number of frames. The count runs on past the plan of 2,
    // so a third frame makes the series incomplete again.
    EXPECT_FALSE(a.IsComplete(true, true, false)); // one too many
    EXPECT_EQ(a.GetCount(true, false), 3u);
    // The second argument starts the series over before adding, so the count is 1 and the averages
    // below come from this frame alone.
    a.Accumulate(frame, true, false); // reset first
    EXPECT_EQ(a.GetCount(true, true), 1u);
    uint16_t out[2] = {};
    a.Average(out, 1, nullptr, nullptr, false);
    EXPECT_EQ(out[0], 30);
    EXPECT_EQ(out[1], 40);
    a.Average(out, 2, nullptr, nullptr, false); // no such part: nothing written
    EXPECT_EQ(out[0], 30);
    EXPECT_EQ(a.GetPartSums(2, false), nullptr);

    // Count 0 leaves the output, apart from the raise.
    ImageAccumulatorGroup e;
    ASSERT_TRUE(e.Init(&kU16, 1, 1, 1, false));
    uint16_t keep = 5;
    const double base = 7;
    e.Average(&keep, 0, &base, nullptr, false);
    // The raise lifts a pixel that is not above the base to base + 1: 5 is below 7 and becomes 8.
    // It applies even with no frames accumulated.
    EXPECT_EQ(keep, 8);
}

TEST(ImageAccumulatorGroup, LightMinusDark)
{
    ImageAccumulatorGroup a;
    ASSERT_TRUE(a.Init(&kU16, 1, 1, 1, true));
    const uint16_t light = 600, dark = 100;
    a.Accumulate(&light, false, false);
    a.Accumulate(&dark, false, true);
    uint16_t out = 0;
    a.AverageMinusDark(&out, nullptr, 100.0, 0, nullptr, nullptr);
    // The result is light - dark + base: 600 - 100 + 100 = 600. A dark image passed in replaces
    // the accumulated one, so the second call gives 600 - 550 + 100 = 150.
    EXPECT_EQ(out, 600);
    const uint16_t other = 550;
    a.AverageMinusDark(&out, &other, 100.0, 0, nullptr, nullptr);
    EXPECT_EQ(out, 150);
}

// The number of frames is limited by the width of the sum. For 8-bit pixels, 257 * 255 = 65535
// just fits 16 bits, while 258 * 255 = 65790 does not.
TEST(ImageAccumulatorGroup, RefusesCountsTheSumCannotHold)
{
    const PixelTypeInfo u8(kPixelU8, 8);
    ImageAccumulatorGroup a;
    EXPECT_FALSE(a.Init(&u8, 1, 258, 1, false));
    ASSERT_TRUE(a.Init(&u8, 1, 257, 1, false));
    const uint8_t full = 255;
    for (int i = 0; i < 300; ++i)
        a.Accumulate(&full, false, false);
    // The cap here is the limit of the sum, not the planned count, which a series may exceed.
    // Without it the 16-bit sum would wrap and the average would no longer be 255.
    EXPECT_EQ(a.GetCount(true, false), 257u); // the frames beyond are ignored
    uint8_t out = 0;
    a.Average(&out, 0, nullptr, nullptr, false);
    EXPECT_EQ(out, 255);

    // The 16-bit types follow the same rule with a 32-bit sum: 65537 * 65535 = 2^32 - 1. The
    // signed limits come from the negative end: 65536 * -32768 = -2^31 and 256 * -128 = -32768.
    const struct {
        uint32_t type, limit;
    } limits[] = {{kPixelU16, 65537}, {kPixelI16, 65536}, {kPixelU8, 257}, {kPixelI8, 256}};
    for (const auto& l : limits) {
        const PixelTypeInfo t(l.type, 16);
        ImageAccumulatorGroup g;
        EXPECT_TRUE(g.Init(&t, 1, l.limit, 1, false)) << l.type;
        EXPECT_FALSE(g.Init(&t, 1, l.limit + 1, 1, false)) << l.type;
    }
    const PixelTypeInfo unknown(kPixelU64, 0);
    EXPECT_FALSE(a.Init(&unknown, 1, 1, 1, false));
}

// The output holds the groups one after another, and each pixel must exceed the same pixel of the
// group before. Group 1 turns 100 into 101 above 100, and group 2 turns 200 into 301 above 300.
TEST(ImageAccumulatorGroupArray, ChainRaisesEachLevelAboveThePrevious)
{
    ImageAccumulatorGroupArray arr;
    ASSERT_TRUE(arr.Init(&kU16, 3, 1, 2, 1, false));
    const uint16_t g0[2] = {100, 100}, g1[2] = {100, 300}, g2[2] = {200, 200};
    arr.Accumulate(0, g0, false, false);
    arr.Accumulate(1, g1, false, false);
    arr.Accumulate(2, g2, false, false);
    arr.Accumulate(7, g2, false, false); // no such group
    uint16_t out[6] = {};
    arr.AverageChain(out, 0, nullptr, false);
    EXPECT_EQ(std::vector<uint16_t>(out, out + 6), (std::vector<uint16_t>{100, 100, 101, 300, 200, 301}));
    EXPECT_EQ(arr.GetGroup(3), nullptr);
    EXPECT_EQ(arr.GetPartSums(3, 0, false), nullptr);
    EXPECT_TRUE(arr.IsComplete(true, true, false));
}

TEST(ImageGroup, FilledSlotsAndIndices)
{
    ImageGroup g;
    ASSERT_TRUE(g.Init(&kU16, 3, 2, 1, true));
    // Neither lights nor darks are asked for, so there is nothing to fail and the answer is true
    // even for an empty group.
    EXPECT_TRUE(g.HasFilledFrames(true, false, false));
    EXPECT_FALSE(g.HasFilledFrames(false, true, false));
    const uint16_t f[2] = {1, 2};
    g.CopyFrame(0, f, false);
    g.CopyFrame(5, f, false); // no such slot
    EXPECT_TRUE(g.HasFilledFrames(false, true, false));
    EXPECT_FALSE(g.HasFilledFrames(true, true, false));
    EXPECT_TRUE(g.IsFrameFilled(0, true, false));
    EXPECT_FALSE(g.IsFrameFilled(0, true, true));
    EXPECT_FALSE(g.IsFrameFilled(9, true, false));
    EXPECT_EQ(g.CountFilled(true, true), 1u);
    // This counts slots, filled or not: 3 light and 3 dark.
    EXPECT_EQ(g.GetFrameCount(true, true), 6u);
    EXPECT_EQ(g.GetFramePart(0, 1, false), nullptr);
    EXPECT_EQ(g.GetFramePart(3, 0, false), nullptr);
    g.ClearFrame(0, true, false);
    EXPECT_EQ(g.CountFilled(true, false), 0u);

    ImageGroup single;
    ASSERT_TRUE(single.Init(&kU16, 0, 2, 1, false));
    EXPECT_TRUE(single.HasFilledFrames(true, true, false)); // no slots: passes with all
    EXPECT_FALSE(single.HasFilledFrames(false, true, false));
    EXPECT_EQ(single.GetFrame(0, true), nullptr);
}

TEST(ImageGroup, AveragesOfStoredFrames)
{
    ImageGroup g;
    ASSERT_TRUE(g.Init(&kU16, 3, 1, 1, true));
    // The third slot stays empty and must not count: 1300 / 2 = 650, where dividing by 3 slots
    // would give 433.
    for (uint16_t v : {600, 700})
        g.CopyFrame(v == 600 ? 0 : 1, &v, false);
    const uint16_t dark = 100;
    g.CopyFrame(0, &dark, true);
    uint16_t out = 0;
    g.AverageMinusDark(&out, nullptr, 100.0, 0, nullptr, nullptr);
    // The base equals the dark value, so 650 - 100 + 100 matches the plain average below.
    EXPECT_EQ(out, 650);
    g.Average(&out, 0, nullptr, nullptr, false);
    EXPECT_EQ(out, 650);
    uint16_t frames[1] = {};
    g.GetFrameMinusDark(frames, nullptr, 100.0, 0);
    EXPECT_EQ(frames[0], 600);

    ImageGroup empty;
    ASSERT_TRUE(empty.Init(&kU16, 2, 1, 1, false));
    uint16_t keep = 9;
    const double base = 20;
    empty.Average(&keep, 0, &base, nullptr, false);
    EXPECT_EQ(keep, 21);
}

// Records what it was handed and adds 1 to each frame.
struct CountingProcessor : ImageFrameProcessor {
    // Holds the current pixel of each call and, for calls after the first, the previous frame's
    // pixel after it.
    std::vector<uint16_t> seen;
    std::vector<bool> firsts;
    // Compared with the number of entries in seen, not with calls; a later call adds two entries.
    // 0 turns failing off.
    uint32_t failAt = 0;
    // Looks at the first pixel only and takes it as 16-bit. previous is not read on the first
    // call, and a failing call returns before changing the frame.
    uint32_t Process(void* frame, const void* previous, bool first) override
    {
        auto* f = static_cast<uint16_t*>(frame);
        seen.push_back(*f);
        firsts.push_back(first);
        if (!first)
            seen.push_back(*static_cast<const uint16_t*>(previous));
        if (failAt != 0 && seen.size() >= failAt)
            return 77;
        *f = static_cast<uint16_t>(*f + 1);
        return 0;
    }
};

TEST(ImageGroup, ProcessedDarkSubtractedAverageStartsAtTheFirstDark)
{
    ImageGroup g;
    ASSERT_TRUE(g.Init(&kU16, 4, 1, 1, true));
    for (uint32_t i = 0; i < 4; ++i) {
        const uint16_t light = static_cast<uint16_t>(1000 + 100 * i);
        g.CopyFrame(i, &light, false);
    }
    const uint16_t dark = 200;
    // Slots 0 and 1 come before the first filled dark and are left out. Slot 3 has no dark of its
    // own but still has 200 subtracted: 1300 - 200 + 100 = 1200.
    g.CopyFrame(2, &dark, true); // only the third dark slot is filled
    CountingProcessor p;
    uint16_t out = 0;
    EXPECT_EQ(g.AverageMinusDarkProcessed(&out, nullptr, 100.0, &p, 0, nullptr, nullptr), 0u);
    // Slots 2 and 3 only: 1100 and 1200, each + 1 by the processor; slot 3 sees slot 2 before processing.
    EXPECT_EQ(p.seen, (std::vector<uint16_t>{1100, 1200, 1100}));
    EXPECT_EQ(p.firsts, (std::vector<bool>{true, false}));
    // (1101 + 1201) / 2, so the average uses the frames as the processor left them.
    EXPECT_EQ(out, 1151);

    CountingProcessor failing;
    failing.failAt = 1;
    // The processor's own non-zero result is passed back unchanged.
    EXPECT_EQ(g.AverageMinusDarkProcessed(&out, nullptr, 100.0, &failing, 0, nullptr, nullptr), 77u);

    const PixelTypeInfo u32(kPixelU32, 32);
    ImageGroup wide;
    ASSERT_TRUE(wide.Init(&u32, 1, 1, 1, false));
    uint32_t o = 0;
    EXPECT_EQ(wide.AverageProcessed(&o, &p, 0, nullptr, nullptr, false), uint32_t{kPortableEntryMissing});
}

// The comparison uses the previous group's raised output, not its stored frame: 100 becomes 501,
// and 300 becomes 502 although it is above the stored 100.
TEST(ImageGroupArray, ChainComparesWithThePreviousGroup)
{
    ImageGroupArray arr;
    ASSERT_TRUE(arr.Init(&kU16, 3, 1, 1, 1, false));
    const uint16_t v[3] = {500, 100, 300};
    for (uint32_t i = 0; i < 3; ++i)
        arr.CopyFrame(i, 0, &v[i], false);
    arr.CopyFrame(3, 0, &v[0], false); // no such group
    uint16_t out[3] = {};
    arr.AverageChain(out, 0, nullptr, false);
    EXPECT_EQ(std::vector<uint16_t>(out, out + 3), (std::vector<uint16_t>{500, 501, 502}));
    EXPECT_EQ(arr.GetFrame(3, 0, false), nullptr);
    EXPECT_FALSE(arr.IsFrameFilled(3, 0, true, false));
    EXPECT_TRUE(arr.HasFilledFrames(true, true, false));
    uint16_t frames[3] = {};
    arr.GetFramesMinusDark(frames, nullptr, 0.0, 0);
    // With no darks and base 0 the stored values come back as they were, so the raise in
    // AverageChain did not touch the frames.
    EXPECT_EQ(std::vector<uint16_t>(frames, frames + 3), (std::vector<uint16_t>{500, 100, 300}));
}

} // namespace
