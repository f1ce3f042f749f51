// Defect-frame files: names, halves saved one at a time, and the checks of the loader.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "portable/core/PortableResult.h"
#include "portable/files/DataFileWithHeaderBySdkTemplate.h"
#include "portable/files/DefectFrameFiles.h"
#include "portable/files/FrameFileHeader.h"
#include "portable/core/MultiplePartImageBuf.h"
#include "tests/portable/ApplierRig.h"

namespace {

using namespace vexa_calib_portable;
using appliertest::ApplierRig;

// Saves light and dark defect frames and loads them back, with the rig supplying detector values,
// geometry and a directory. The pair number, factory flag, subset and energy bits choose the file,
// so saving and loading must agree on them. The halves of a pair may come in separate calls, and
// the later one has to keep what the earlier one stored. The loader compares header and block size
// with the request before it copies, so a refusal leaves the destination as it was.
const PixelTypeInfo kU16(kPixelU16, 16);

// A frame of parts whose pixels count up from first.
void Fill(MultiplePartImageBuf& frame, uint32_t parts, uint32_t pixels, uint16_t first)
{
    ASSERT_TRUE(frame.Allocate(pixels * 2ull, parts, true, false));
    std::vector<uint16_t> part(pixels);
    for (uint32_t p = 0; p < parts; ++p) {
        // The value tells part and position as long as a part has at most 100 pixels: two parts of
        // 4 from 500 read 500 to 503 and 600 to 603.
        for (uint32_t i = 0; i < pixels; ++i)
            part[i] = static_cast<uint16_t>(first + p * 100 + i);
        frame.CopyPartFrom(part.data(), p);
    }
}

TEST(DefectFrameFiles, NamesCarryFactoryAndEnergyTags)
{
    ApplierRig rig(4, 3);
    rig.fpd.values[FpdParams::kEnergyType] = 0x1;
    std::string path;
    DefectFrameFilePath(&path, 0, true, &rig.fpd);
    EXPECT_EQ(path, rig.dir.Str() + "/Correct/Default/dftframes-fac_t1/1.dff");
    rig.fpd.texts[FpdParams::kSubset] = "S1";
    // Two energy bits are set here, so the directory gets no energy tag.
    rig.fpd.values[FpdParams::kEnergyType] = 0x6;
    DefectFrameFilePath(&path, 12, false, &rig.fpd);
    EXPECT_EQ(path, rig.dir.Str() + "/Correct/S1/dftframes/13.dff");
    // The tag number is the position of the single set bit, counted from 1: 0x4 is bit 2 and gives
    // 3.
    EXPECT_EQ(EnergyTag(0x4), "_t3");
    EXPECT_EQ(EnergyTag(0), "");
    EXPECT_EQ(EnergyTag(0x80000000u), "_t32");
}

TEST(DefectFrameFiles, HalvesSavedApartMeetInOneFile)
{
    ApplierRig rig(4, 3);
    MultiplePartImageBuf light, dark;
    Fill(light, 1, 12, 1000);
    Fill(dark, 1, 12, 100);
    // With neither half there is nothing to save, and the call says so instead of writing an empty
    // file.
    EXPECT_EQ(SaveDefectFrames(nullptr, nullptr, 1, false, &rig.fpd, &rig.geometry, &kU16), kPortableNotReady);
    ASSERT_EQ(SaveDefectFrames(&light, nullptr, 1, false, &rig.fpd, &rig.geometry, &kU16), kPortableOk);
    ASSERT_EQ(SaveDefectFrames(nullptr, &dark, 1, false, &rig.fpd, &rig.geometry, &kU16), kPortableOk);

    std::vector<uint16_t> l(12), d(12);
    // 24 is the size of one half in bytes: 12 pixels of 2 bytes. Both halves must be there, though
    // each was saved without the other.
    ASSERT_EQ(LoadDefectFrames(l.data(), d.data(), 1, false, &rig.fpd, &rig.geometry, 24), kPortableOk);
    EXPECT_EQ(l[0], 1000);
    EXPECT_EQ(l[11], 1011);
    EXPECT_EQ(d[0], 100);
    EXPECT_EQ(d[11], 111);

    // The header ties the file to the detector.
    std::string path;
    DefectFrameFilePath(&path, 1, false, &rig.fpd);
    DataFileWithHeaderBySdkTemplate file;
    ASSERT_TRUE(file.Create(5) && file.Open(path));
    EXPECT_EQ(file.GetU16(1), appliertest::kProduct);
    EXPECT_EQ(file.GetU16(3), 4);
    EXPECT_EQ(file.GetU16(4), 3);
}

TEST(DefectFrameFiles, TwoPartFramesKeepPartOrder)
{
    ApplierRig rig(2, 2);
    rig.fpd.values[FpdParams::kEnergyType] = 0x3;
    MultiplePartImageBuf light, dark;
    Fill(light, 2, 4, 500);
    Fill(dark, 2, 4, 50);
    ASSERT_EQ(SaveDefectFrames(&light, &dark, 0, true, &rig.fpd, &rig.geometry, &kU16), kPortableOk);
    // The parts are loaded back to back: 4 pixels of part 0, then 4 of part 1, 16 bytes in all.
    // Index 3 is the last pixel of the first part and index 4 the first of the second, 500 + 100.
    std::vector<uint16_t> l(8, 0);
    ASSERT_EQ(LoadDefectFrames(l.data(), nullptr, 0, true, &rig.fpd, &rig.geometry, 16), kPortableOk);
    EXPECT_EQ(l[3], 503);
    EXPECT_EQ(l[4], 600);

    // Another set of energies in the same directory.
    rig.fpd.values[FpdParams::kEnergyType] = 0x5;
    // 0x3 and 0x5 both have two bits set, so neither adds a tag and the same file is found. The
    // path cannot tell them apart; the loader has to notice from the file's content.
    EXPECT_EQ(LoadDefectFrames(l.data(), nullptr, 0, true, &rig.fpd, &rig.geometry, 16), kPortableFileMismatch);
}

TEST(DefectFrameFiles, LoaderRefusesWhatItCannotCopyWhole)
{
    ApplierRig rig(4, 3);
    MultiplePartImageBuf light;
    Fill(light, 1, 12, 1000);
    ASSERT_EQ(SaveDefectFrames(&light, nullptr, 0, false, &rig.fpd, &rig.geometry, &kU16), kPortableOk);

    struct Case {
        const char* name;
        uint32_t pair;
        uint32_t product;
        uint32_t width;
        uint64_t bytes;
        bool wantDark;
        uint32_t code;
    };
    // Pair 0 holds a light half of 24 bytes. Each row differs from a valid request in one thing,
    // so the code returned belongs to that check.
    const Case cases[] = {
        {"no file of the pair", 4, appliertest::kProduct, 4, 24, false, kPortableTemplateMissing},
        {"another product", 0, 7, 4, 24, false, kPortableFileMismatch},
        {"another width", 0, appliertest::kProduct, 5, 24, false, kPortableFileMismatch},
        {"destination larger than the block", 0, appliertest::kProduct, 4, 26, false, kPortableFileMismatch},
        {"destination smaller than the block", 0, appliertest::kProduct, 4, 22, false, kPortableFileMismatch},
        {"dark half never saved", 0, appliertest::kProduct, 4, 24, true, kPortableFileMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApplierRig other(c.width, 3);
        // The copied parameters lead to the directory of the first rig, while the geometry keeps
        // the width of the case. The loader therefore finds the file and must refuse it for its
        // content.
        other.fpd = rig.fpd;
        other.fpd.values[FpdParams::kProductNo] = c.product;
        // 13 pixels are enough for the largest request, 26 bytes.
        std::vector<uint16_t> l(13, 7), d(13, 7);
        EXPECT_EQ(LoadDefectFrames(l.data(), c.wantDark ? d.data() : nullptr, c.pair, false, &other.fpd,
                                   &other.geometry, c.bytes),
                  c.code);
        EXPECT_EQ(l[0], 7); // untouched
        EXPECT_EQ(d[0], 7);
    }
    EXPECT_EQ(LoadDefectFrames(nullptr, nullptr, 0, false, &rig.fpd, &rig.geometry, 24), kPortableNotReady);
}

} // namespace
