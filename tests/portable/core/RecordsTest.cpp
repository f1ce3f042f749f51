// The portable records, the result translation and the normalisation of a generation request.
#include <gtest/gtest.h>

#include <cstring>

#include "PortableRecords.h"
#include "portable/core/GenerationRequest.h"
#include "portable/core/PixelTypeInfo.h"
#include "portable/core/PortableImageInfo.h"
#include "portable/core/PortableResult.h"
#include "portable/core/TemplateKinds.h"

namespace {

using namespace vexa_calib_portable;

// A field of a packed record as a value (gtest binds references, which the packing misaligns).
template <class T>
T V(T value)
{
    return value;
}

// Codes from 10000 to 19999 share one SDK code, and the cases sit on both edges: 10000 and 19999
// are inside, 9999 and 20000 are not. Codes without an entry of their own, such as 1 and 30, end
// in ErrPortableOther.
TEST(ToSdkErrorCode, TranslatesTheWholeTable)
{
    const struct {
        PortableResult in;
        int32_t out;
    } cases[] = {
        {0, ErrOk},
        {2, ErrWrongState},
        {4, ErrInvalidArgument},
        {5, ErrOutOfResources},
        {10, ErrFileNotExist},
        {11, ErrFileNotMatch},
        {12, ErrOtherProduct},
        {20, ErrGenerationIncomplete},
        {40, ErrFileOpen},
        {50, ErrLibraryNotLoaded},
        {51, ErrNotSupported},
        {60, ErrConfigMissing},
        {10000, ErrPortableRange},
        {15000, ErrPortableRange},
        {19999, ErrPortableRange},
        {9999, ErrPortableOther},
        {20000, ErrPortableOther},
        {30, ErrPortableOther},
        {1, ErrPortableOther},
        {static_cast<PortableResult>(-1), ErrPortableOther},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToSdkErrorCode(c.in), c.out) << c.in;
    // A negative library result reaches the translation as a large unsigned value.
    const int libraryResult = -10000;
    // The conversion to unsigned wraps: in 32 bits -10000 becomes 4294957296, far above 19999, so
    // it must not be taken for a code of the 10000 range.
    EXPECT_EQ(ToSdkErrorCode(libraryResult), ErrPortableOther);
}

TEST(PixelTypeInfo, DescribesEachType)
{
    // The bit depth matters for kPixelU16 only at 14, where the maximum is 2^14 - 1 = 16383; depth
    // 12 still gives the full 65535. A signed type has the offset that lifts its lowest value to
    // zero, 32768 for 16 bits. The last two rows are types without a description: they get zero
    // sizes and a double accumulator, so bytesPerPixel must not be used as a divisor unchecked.
    const struct {
        uint32_t type, depth, acc, bytes, accBytes;
        double max, offset;
    } cases[] = {
        {kPixelU16, 14, kPixelU32, 2, 4, 16383.0, 0.0},
        {kPixelU16, 12, kPixelU32, 2, 4, 65535.0, 0.0},
        {kPixelU16, 16, kPixelU32, 2, 4, 65535.0, 0.0},
        {kPixelI16, 16, kPixelI32, 2, 4, 32767.0, 32768.0},
        {kPixelU8, 8, kPixelU16, 1, 2, 255.0, 0.0},
        {kPixelI8, 8, kPixelI16, 1, 2, 127.0, 128.0},
        {kPixelU32, 32, kPixelU64, 4, 8, 4294967295.0, 0.0},
        {kPixelI32, 32, kPixelI64, 4, 8, 2147483647.0, 2147483648.0},
        {kPixelFloat, 0, kPixelDouble, 4, 8, 0.0, 0.0},
        {kPixelDouble, 0, kPixelDouble, 8, 8, 0.0, 0.0},
        {kPixelU64, 0, kPixelDouble, 0, 0, 0.0, 0.0},
        {77, 16, kPixelDouble, 0, 0, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        PixelTypeInfo info(kPixelI8, 3); // Set overwrites every field
        info.Set(c.type, c.depth);
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.bitDepth, c.depth);
        EXPECT_EQ(info.accumulatorType, c.acc) << c.type;
        EXPECT_EQ(info.bytesPerPixel, c.bytes) << c.type;
        EXPECT_EQ(info.accumulatorBytesPerPixel, c.accBytes) << c.type;
        EXPECT_EQ(info.maxValue, c.max) << c.type;
        EXPECT_EQ(info.signedOffset, c.offset) << c.type;
    }
}

TEST(FpdParams, EqualityIgnoresTheExtraBytesOnly)
{
    FpdParams a;
    FpdParams b;
    // Bytes in extra take no part in the comparison, so two records can be equal and still differ
    // there.
    b.extra[100] = 7;
    EXPECT_TRUE(a == b);
    b.texts[6] = "/lib/";
    EXPECT_FALSE(a == b);
    // Assigning a again undoes the previous change, so each inequality below comes from a single
    // field. The indices 63 and 255 reach far into their arrays, which a comparison of the first
    // entries alone would miss.
    b = a;
    b.wideTexts[63] = L"x";
    EXPECT_FALSE(a == b);
    b = a;
    b.values[255] = 1;
    EXPECT_FALSE(a == b);
    FpdParams copy(b);
    EXPECT_TRUE(copy == b);
    copy.Clear();
    // Since a was never changed after construction, this shows that Clear goes back to the state
    // of a new record, as far as equality can see.
    EXPECT_TRUE(copy == a);
}

TEST(SizeParams, EqualityComparesTheFirst128Words)
{
    SizeParams a;
    SizeParams b;
    // Words 128 and 191 lie behind the compared part, while word 127 below is its last word;
    // together they fix the boundary at exactly 128.
    b[128] = 5;
    b[191] = 5;
    EXPECT_TRUE(a == b);
    b[127] = 1;
    EXPECT_FALSE(a == b);
}

TEST(GenerationParams, NewRecordAndCopy)
{
    GenerationParams a;
    EXPECT_EQ(a.template_routine, 0u);
    EXPECT_EQ(a.image_series, 1u);
    a.group_values = {1, 2, 3};
    a.apply_template_items = 0x90;
    a.reserved[54] = 9;
    GenerationParams b;
    // The destination comes first. The reserved entries must travel with the named fields, which
    // is why one of them is set above.
    CopyGenerationParams(&b, &a);
    EXPECT_EQ(b.group_values, a.group_values);
    EXPECT_EQ(b.apply_template_items, 0x90u);
    EXPECT_EQ(b.reserved[54], 9);
    a.group_values[0] = 99; // the list is copied by value
    EXPECT_EQ(b.group_values[0], 1u);
}

TEST(TemplatePathQuery, ConstructorZeroesTheVariants)
{
    std::string out;
    const TemplatePathQuery q(&out, kTemplateGain, 2, 1, 0, 1);
    // The query keeps the caller's pointer and not a string of its own, so the string must outlive
    // the query.
    EXPECT_EQ(q.result, &out);
    EXPECT_EQ(q.kind, 2u);
    EXPECT_EQ(q.energy_index, 2);
    EXPECT_EQ(q.name_only, 1);
    EXPECT_EQ(q.size_directory, 0);
    EXPECT_EQ(q.no_fallback, 1);
    EXPECT_EQ(q.gain_variant + q.defect_variant + q.offset_variant, 0u);
}

ImageInfo HostInfo()
{
    ImageInfo in;
    // Zeroing gives the fields that are not set below a known value. This is valid only while
    // ImageInfo stays a plain record without members that need construction.
    std::memset(&in, 0, sizeof in);
    in.ImageType = ImageTypePairDark;
    in.TftIndex = 1;
    in.FrameIndexInGroup = 7;
    in.FramesInterval = 33;
    in.FreeSyncExpLine = 1200;
    in.FreeSyncExpStatus = 3;
    return in;
}

TEST(ToPortableImageInfo, MapsTheHostFields)
{
    ImageInfo in = HostInfo();
    PortableImageInfo out;
    ToPortableImageInfo(&out, &in);
    EXPECT_EQ(V(out.imageType), uint32_t{kPortableImagePairDark});
    // The host's TftIndex of 1 arrives as energy index 2, so the two sides do not count from the
    // same start.
    EXPECT_EQ(out.energyIndex, 2);
    EXPECT_EQ(V(out.frameIndexInGroup), 7u);
    EXPECT_EQ(V(out.framesInterval), 33u);
    EXPECT_EQ(V(out.freeSyncExpLine), 1200u);
    EXPECT_EQ(out.freeSyncExpStatus, 3);

    const struct {
        uint32_t host, portable;
    } types[] = {{0xAB21, 1}, {0xAB23, 2}, {0xABAB, 3}, {0xAB33, 4}, {0xAB22, 0}, {0, 0}};
    for (const auto& t : types) {
        in.ImageType = t.host;
        ToPortableImageInfo(&out, &in);
        EXPECT_EQ(V(out.imageType), t.portable) << t.host;
    }
}

TEST(ToPortableImageInfo, StatusNoneGivesNoLine)
{
    ImageInfo in = HostInfo();
    in.FreeSyncExpStatus = 255;
    in.FreeSyncExpLine = 1200;
    PortableImageInfo out;
    out.freeSyncExpLine = 5;
    out.freeSyncExpStatus = 5;
    ToPortableImageInfo(&out, &in);
    EXPECT_EQ(V(out.freeSyncExpLine), 0xFFFFFFFFu);
    EXPECT_EQ(out.freeSyncExpStatus, 255);
}

TEST(FromPortableImageInfo, WritesMeansAndCorrectionBits)
{
    ImageInfo out = HostInfo();
    out.ActualCorrectOption = 0xFFFFFFFF;
    PortableImageResult r;
    // The host means keep the low 16 bits only: 0x12345 is cut to 0x2345 and 0x10002 to 0x0002,
    // with no clamping to 65535.
    r.averageValue = 0x12345;
    r.centreAverageValue = 0x10002;
    r.appliedCorrections = kAppliedGain;
    FromPortableImageInfo(&out, &r);
    EXPECT_EQ(out.AvgVal, 0x2345);
    EXPECT_EQ(out.CenterAvgVal, 0x0002);
    // The three bits together are 0x130000, so the result is 0xFFECFFFF: corrections that were not
    // applied are cleared even if the host had set them, and the other bits stay.
    EXPECT_EQ(out.ActualCorrectOption, 0xFFFFFFFFu & ~(0x10000u | 0x20000u | 0x100000u));

    // The opposite direction: starting from 0x1, the three bits are added and the foreign bit
    // survives, giving 0x130001.
    out.ActualCorrectOption = 0x1;
    r.appliedCorrections = kAppliedOffset | kAppliedDefect;
    r.secondOffsetFlag = 1;
    FromPortableImageInfo(&out, &r);
    EXPECT_EQ(out.ActualCorrectOption, 0x1u | 0x10000u | 0x20000u | 0x100000u);
}

// The cases fill this by position: first the request and the flag, then the expected values from
// wantRoutine on. A new field in the middle shifts every case.
struct NormaliseCase {
    const char* name;
    uint32_t routine, gainType, defectType, frames, groups;
    bool atBt;
    uint32_t wantRoutine, wantGain, wantDefect, wantOffset;
    uint8_t wantWhole;
};

TEST(NormaliseGenerationParams, AppliesTheFiveSteps)
{
    // Factory routines 3 and 4 turn into routines 2 and 5 with their own gain or defect type,
    // offset type 1 and whole groups. Routine 9 gets gain type 4 only with two frames, one group,
    // gain type 0 and the flag off. With the flag on, gain type 2 falls to 0, but the factory gain
    // keeps its type 1, so the order of the steps matters.
    const NormaliseCase cases[] = {
        {"factory gain routine", 3, 0, 0, 5, 3, false, 2, 1, 0, 1, 1},
        {"factory defect routine", 4, 0, 0, 5, 3, false, 5, 0, 3, 1, 1},
        {"concise two frames one group", 9, 0, 0, 2, 1, false, 9, 4, 0, 0, 0},
        {"concise two frames at bt", 9, 0, 0, 2, 1, true, 9, 0, 0, 0, 0},
        {"concise with a gain type", 9, 2, 0, 2, 1, false, 9, 2, 0, 0, 0},
        {"concise three frames", 9, 0, 0, 3, 1, false, 9, 0, 0, 0, 0},
        {"plain gain at bt keeps 0", 2, 0, 0, 5, 3, true, 2, 0, 0, 0, 0},
        {"gain type 2 at bt becomes 0", 2, 2, 0, 5, 3, true, 2, 0, 0, 0, 0},
        {"factory gain at bt stays", 3, 0, 0, 5, 3, true, 2, 1, 0, 1, 1},
        {"offset untouched", 1, 0, 0, 5, 3, false, 1, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // A new record for each case, because the call rewrites the request in place and a changed
        // routine would leak into the next case.
        GenerationParams r;
        r.template_routine = c.routine;
        r.gain_type = c.gainType;
        r.defect_type = c.defectType;
        r.image_count_of_group = c.frames;
        r.group_count_of_data = c.groups;
        FpdParams fpd;
        fpd.flags[FpdParams::kFactoryAtBt] = c.atBt ? 1 : 0;
        NormaliseGenerationParams(&r, &fpd);
        EXPECT_EQ(r.template_routine, c.wantRoutine) << c.name;
        EXPECT_EQ(r.gain_type, c.wantGain) << c.name;
        EXPECT_EQ(r.defect_type, c.wantDefect) << c.name;
        EXPECT_EQ(r.offset_type, c.wantOffset) << c.name;
        EXPECT_EQ(r.must_whole_images_every_group, c.wantWhole) << c.name;
    }
    NormaliseGenerationParams(nullptr, nullptr); // nothing happens
}

} // namespace
