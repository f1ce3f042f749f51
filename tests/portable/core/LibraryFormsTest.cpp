// The library operations in the portable records' terms hand the stand-in the record their P-form takes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "portable/core/ImageRectArea.h"
#include "portable/core/ImageSizeMode.h"
#include "portable/core/LibraryForms.h"
#include "tests/standin/StandinControl.h"

namespace {

using namespace vexa_calib_portable;

// A field of the packed record as a value.
template <class T>
T V(T value)
{
    // The copy is what matters: EXPECT_EQ binds its arguments to references, and a field of a
    // packed record cannot be bound to one.
    return value;
}

// Keeps the record each P-form receives, with its address, and passes it on to the loaded library.
class CapturingLibrary : public PhysicalLibrary {
public:
    // A copy, so the test can still read the record after the form has returned and its own record
    // may be gone.
    AlgoParams last;
    // Serves only to compare addresses after the call; it must not be dereferenced, since the
    // record it points to may no longer exist.
    const AlgoParams* lastAddress = nullptr;
    void Keep(const AlgoParams& p)
    {
        last = p;
        lastAddress = &p;
    }
    int DynamicOffsetFitInit(const AlgoParams& p) override
    {
        Keep(p);
        return PhysicalLibrary::DynamicOffsetFitInit(p);
    }
    int OriginalImageCorrectionInit2(const AlgoParams& p, const void* planes, const u16* targets, u32 count,
                                     const std::string& path) override
    {
        Keep(p);
        return PhysicalLibrary::OriginalImageCorrectionInit2(p, planes, targets, count, path);
    }
    int GainGeneration(const AlgoParams& p, void* planes, void* targets, u32 groups, u32 images,
                       const std::string& pattern) override
    {
        Keep(p);
        return PhysicalLibrary::GainGeneration(p, planes, targets, groups, images, pattern);
    }
    int GenerateClassicGainByFactoryGain(const AlgoParams& p, void* plane, void* target, const void* planes,
                                         const u16* targets, const void* light, const void* dark) override
    {
        Keep(p);
        return PhysicalLibrary::GenerateClassicGainByFactoryGain(p, plane, target, planes, targets, light, dark);
    }
    int OffsetGenerateDefectMap(const AlgoParams& p, u8* map, const void* frame, u32 count) override
    {
        Keep(p);
        return PhysicalLibrary::OffsetGenerateDefectMap(p, map, frame, count);
    }
    int DynamicOffsetFitGeneration(const AlgoParams& p, const void* averages, const std::vector<u32>& values,
                                   void* model) override
    {
        Keep(p);
        return PhysicalLibrary::DynamicOffsetFitGeneration(p, averages, values, model);
    }
};

class LibraryFormsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(control_.Ok()) << control_.Error();
        control_.Reset();
        ASSERT_TRUE(library_.Load(STANDIN_FULL_DIR, nullptr));
        // A 64 x 32 frame with binning 1 gives the 32 x 16 output size that the tests expect in
        // the records.
        size_[SizeParams::kFullImageWidth] = 64;
        size_[SizeParams::kFullImageHeight] = 32;
        size_[SizeParams::kBinningMode] = 1;
        size_[SizeParams::kColumnPartWidth] = 16;
        geometry_.Init(&size_, true, true, true);
        fpd_.texts[FpdParams::kWorkDir] = "/work/";
        fpd_.values[FpdParams::kProductNo] = 60;
    }
    void TearDown() override
    {
        // The reset comes after the unload, so nothing recorded up to that point reaches the next
        // test.
        library_.Unload();
        control_.Reset();
    }
    // The record the stand-in received is the one the P-form got, filled as FillAlgoParams fills it.
    void ExpectRecord(const char* entry, uint32_t width, uint32_t height, const ImageRectArea* rect)
    {
        // Expects exactly one call, so the counters must be reset before each form that is
        // checked.
        EXPECT_EQ(control_.Calls(entry), 1) << entry;
        EXPECT_EQ(control_.Arg(entry, 0), reinterpret_cast<uint64_t>(library_.lastAddress)) << entry;
        AlgoParams want;
        // The offset 100.0 is fixed here, so a form checked by this helper must be called with the
        // same value.
        FillAlgoParams(&want, &fpd_, geometry_.GetSizeParams(), width, height, 100.0, rect);
        AlgoParams got = library_.last;
        // The comparison is byte for byte, and a text pointer would differ by address alone. It is
        // cleared in the copy, which leaves the captured record as it was.
        got.extraText = nullptr;
        EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0) << entry;
    }

    // Declared before the library, so it is built first and destroyed last. Likewise size_
    // precedes geometry_, whose Init receives its address.
    standin::Control control_{STANDIN_FULL_DIR};
    CapturingLibrary library_;
    SizeParams size_;
    ImageSizeMode geometry_;
    FpdParams fpd_;
};

TEST_F(LibraryFormsTest, FillWithoutRectangleIsTheWholeFullImage)
{
    SizeParams full;
    full[SizeParams::kFullImageWidth] = 3072;
    full[SizeParams::kFullImageHeight] = 3072;
    AlgoParams p;
    // Without a rectangle the area runs from 0 to size - 1, so 3072 gives 3071. The offset 100.9
    // is cut to 100, not rounded.
    FillAlgoParams(&p, &fpd_, &full, 3072, 3072, 100.9, nullptr);
    EXPECT_EQ(V(p.rectBeginX), 0);
    EXPECT_EQ(V(p.rectBeginY), 0);
    EXPECT_EQ(V(p.rectEndX), 3071);
    EXPECT_EQ(V(p.rectEndY), 3071);
    EXPECT_EQ(V(p.offsetBase), 100);
    const ImageRectArea key(10, 20, 30, 40);
    FillAlgoParams(&p, &fpd_, &full, 3072, 3072, 100, &key);
    EXPECT_EQ(V(p.rectBeginY), 20);
    EXPECT_EQ(V(p.rectEndX), 30);
}

TEST_F(LibraryFormsTest, EachFormPassesItsRecord)
{
    // This form takes the size record itself and the output size from the caller, not a geometry.
    // Its record is compared with extraText left in, so the form must not set it.
    EXPECT_EQ(DynamicOffsetFitInit(library_, &fpd_, &size_, 32, 16, 100.0), 0);
    {
        AlgoParams want;
        FillAlgoParams(&want, &fpd_, &size_, 32, 16, 100.0, nullptr);
        EXPECT_EQ(std::memcmp(&library_.last, &want, sizeof want), 0);
        EXPECT_EQ(control_.Calls("VEXA_ALGO_DynamicOffsetFit_Init"), 1);
    }
    // Two planes of 32 x 16, as many as the two values {10, 20} given to
    // DynamicOffsetFitGeneration below.
    const std::vector<uint16_t> planes(32 * 16 * 2, 1);
    const uint16_t targets[2] = {1000, 2000};
    // Uninit goes before the reset, so that the counters read next hold only what the init form
    // causes.
    library_.OriginalImageCorrectionUninit2();
    control_.Reset();
    OriginalImageCorrectionInit2(library_, &fpd_, &size_, 32, 16, 100.0, planes.data(), targets, 1, "/d/defect.dft");
    EXPECT_EQ(control_.Calls("VEXA_ALGO_OriginalImageCorrection_Init"), 1);
    EXPECT_EQ(library_.last.width, 32u);
    EXPECT_STREQ(control_.Text("VEXA_ALGO_OriginalImageCorrection_Init"), "/d/defect.dft");

    // The key area reaches column 60, past the 32 output columns but within the 64 of the frame,
    // so it is given in full-frame pixels.
    const ImageRectArea key(1, 2, 60, 30);
    std::vector<uint16_t> out(32 * 16 * 2);
    uint16_t target = 0;
    control_.Reset();
    // No size is passed here: the form takes 32 x 16 from the geometry, and ExpectRecord checks
    // those numbers.
    GainGeneration(library_, out.data(), &target, 2, 3, "/g/%d.gnf", &fpd_, &geometry_, 100.0, &key);
    ExpectRecord("VEXA_ALGO_GainGeneration", 32, 16, &key);
    control_.Reset();
    GenerateClassicGainByFactoryGain(library_, out.data(), &target, planes.data(), targets, planes.data(), nullptr,
                                     &fpd_, &geometry_, 100.0, &key);
    ExpectRecord("VEXA_ALGO_GenerateClassicGainByFactoryGain", 32, 16, &key);
    std::vector<uint8_t> map(32 * 16);
    control_.Reset();
    OffsetGenerateDefectMap(library_, map.data(), planes.data(), 1, &fpd_, &geometry_, 100.0);
    // The form has no rectangle parameter, so the record must describe the whole image.
    ExpectRecord("VEXA_ALGO_OffsetGenerateDefectMap", 32, 16, nullptr);
    std::vector<uint8_t> model(1 * 32 * 16 * 8 + 128);
    control_.Reset();
    DynamicOffsetFitGeneration(library_, planes.data(), {10, 20}, model.data(), &fpd_, &geometry_, 100.0);
    // The entry name differs from the method name: DynamicOffsetFitGeneration ends in
    // VEXA_ALGO_OffsetDynamicGeneration.
    ExpectRecord("VEXA_ALGO_OffsetDynamicGeneration", 32, 16, nullptr);

    // With a null geometry or a null size record these forms return 4.
    EXPECT_EQ(OffsetGenerateDefectMap(library_, map.data(), planes.data(), 1, &fpd_, nullptr, 100.0), 4);
    EXPECT_EQ(DynamicOffsetFitInit(library_, &fpd_, nullptr, 32, 16, 100.0), 4);
}

} // namespace
