// The host-facing interface: slot order of ICalibration and ICalibrationCallback, record names.
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "Trelvo.h"
#include "engine/calibration/CCalibration.h"

namespace {

// Vtable slot of a virtual member function (Itanium C++ ABI: the pointer holds 1 + the offset).
template <class F>
size_t SlotOf(F f)
{
    // The pointer is a pair of words, the function word and the adjustment of this. An ABI with
    // another layout stops the build here instead of giving wrong slot numbers.
    static_assert(sizeof(F) == 2 * sizeof(uintptr_t));
    uintptr_t words[2];
    std::memcpy(words, &f, sizeof words);
    // The offset counts bytes. With 8-byte pointers slot 5 lies at offset 40 and is stored as 41,
    // so (41 - 1) / 8 gives 5 again. The result means something for virtual members alone; for
    // others the word is a code address.
    return (words[0] - 1) / sizeof(void*);
}

using C = ICalibration;

// Itanium C++ ABI: a pointer to a virtual member holds 1 + its vtable offset (an odd word).
template <class F>
bool IsVirtual(F f)
{
    // As in SlotOf, F has to fill two words; memcpy reads them without a pointer cast that would
    // break the aliasing rules.
    uintptr_t words[2];
    std::memcpy(words, &f, sizeof words);
    return (words[0] & 1u) != 0;
}

} // namespace

// A host built separately calls through these positions, so a method moved or inserted shifts
// those behind it and such a host would call the wrong one. A virtual destructor declared first
// would take two slots and push Initialize to 2.
TEST(Interface, CalibrationSlotsInTheirFixedOrder)
{
    EXPECT_EQ(SlotOf(&C::Initialize), 0u);
    EXPECT_EQ(SlotOf(&C::SetLogLevel), 1u);
    EXPECT_EQ(SlotOf(&C::SetSize), 2u);
    EXPECT_EQ(SlotOf(&C::SwitchSubset), 3u);
    EXPECT_EQ(SlotOf(&C::PrepareCorrection), 4u);
    EXPECT_EQ(SlotOf(&C::PushImage), 5u);
    EXPECT_EQ(SlotOf(&C::PrepareGeneratePreOffsetTemplate), 6u);
    EXPECT_EQ(SlotOf(&C::GeneratePreOffsetTemplate), 7u);
    // The name is overloaded, so its address is ambiguous until the cast picks a signature. Both
    // overloads have a slot of their own, the longer one first.
    EXPECT_EQ(SlotOf(static_cast<int (C::*)(wchar_t*, int32_t)>(&C::GetPreOffsetTemplatePath)), 8u);
    EXPECT_EQ(SlotOf(static_cast<int (C::*)(wchar_t*)>(&C::GetPreOffsetTemplatePath)), 9u);
    EXPECT_EQ(SlotOf(&C::PrepareGenerateGainTemplate), 10u);
    EXPECT_EQ(SlotOf(&C::SelectLatelyFrameForGain), 11u);
    EXPECT_EQ(SlotOf(&C::ClearDosePoint), 12u);
    EXPECT_EQ(SlotOf(&C::GenerateGainTemplate), 13u);
    EXPECT_EQ(SlotOf(static_cast<int (C::*)(wchar_t*, int32_t)>(&C::GetGainTemplatePath)), 14u);
    EXPECT_EQ(SlotOf(static_cast<int (C::*)(wchar_t*)>(&C::GetGainTemplatePath)), 15u);
    EXPECT_EQ(SlotOf(&C::PrepareGenerateDefectTemplate), 16u);
    EXPECT_EQ(SlotOf(&C::LoadTemporaryDefectData), 17u);
    EXPECT_EQ(SlotOf(&C::SelectLatelyFrameForDefect), 18u);
    EXPECT_EQ(SlotOf(&C::GenerateDefectTemplate), 19u);
    EXPECT_EQ(SlotOf(static_cast<int (C::*)(wchar_t*, int32_t)>(&C::GetDefectTemplatePath)), 20u);
    EXPECT_EQ(SlotOf(static_cast<int (C::*)(wchar_t*)>(&C::GetDefectTemplatePath)), 21u);
    EXPECT_EQ(SlotOf(&C::GetDefectTemporaryFilePath), 22u);
    EXPECT_EQ(SlotOf(&C::MergeDefectTemplates), 23u);
    EXPECT_EQ(SlotOf(&C::PrepareGenerateLagTemplate), 24u);
    EXPECT_EQ(SlotOf(&C::SelectLastFrameForLag), 25u);
    EXPECT_EQ(SlotOf(&C::GenerateLagTemplate), 26u);
    EXPECT_EQ(SlotOf(&C::GetMostGainTemplatePath), 27u);
    EXPECT_EQ(SlotOf(&C::PrepareGenerateGridTemplate), 28u);
    EXPECT_EQ(SlotOf(&C::GenerateGridTemplate), 29u);
    EXPECT_EQ(SlotOf(&C::GetGridTemplatePath), 30u);
    EXPECT_EQ(SlotOf(&C::AbortGeneration), 31u);
    // Placeholders count too: dropping this one would move slots 33 to 46 down by one.
    EXPECT_EQ(SlotOf(&C::ReservedOperation), 32u);
    EXPECT_EQ(SlotOf(&C::ApplyDefectOnDemand), 33u);
    EXPECT_EQ(SlotOf(&C::UnsupportedOperation34), 34u);
    EXPECT_EQ(SlotOf(&C::AbortOperation), 35u);
    EXPECT_EQ(SlotOf(&C::ClearLightFrameHeld), 36u);
    EXPECT_EQ(SlotOf(&C::PrepareGeneration), 37u);
    EXPECT_EQ(SlotOf(&C::SelectLastImage), 38u);
    EXPECT_EQ(SlotOf(&C::UnselectImageGroup), 39u);
    EXPECT_EQ(SlotOf(&C::LoadExistImageFile), 40u);
    EXPECT_EQ(SlotOf(&C::GenerateTemplate), 41u);
    EXPECT_EQ(SlotOf(static_cast<int (C::*)(C::TemplatePathQuery*, int32_t)>(&C::GetTemplateNameOrPath)), 42u);
    EXPECT_EQ(SlotOf(static_cast<int (C::*)(C::TemplatePathQuery*, const C::FpdParams*, const C::SizeParams*)>(
                  &C::GetTemplateNameOrPath)),
              43u);
    EXPECT_EQ(SlotOf(&C::GetTemporaryDataPath), 44u);
    EXPECT_EQ(SlotOf(&C::ProcessImage), 45u);
    // This is the last slot checked. A method appended behind it goes unnoticed here until it gets
    // a line of its own.
    EXPECT_EQ(SlotOf(&C::UnsupportedOperation46), 46u);
}

// Here the calls run the other way, from the engine into the host's object. The reserved entries
// keep the positions of their neighbours, such as GetParameter at 2.
TEST(Interface, CallbackSlotsInTheirFixedOrder)
{
    using H = ICalibrationCallback;
    EXPECT_EQ(SlotOf(&H::OnCorrectFinished), 0u);
    EXPECT_EQ(SlotOf(&H::Reserved1), 1u);
    EXPECT_EQ(SlotOf(&H::GetParameter), 2u);
    EXPECT_EQ(SlotOf(&H::Reserved3), 3u);
    EXPECT_EQ(SlotOf(&H::OnImageHeld), 4u);
    EXPECT_EQ(SlotOf(&H::SetParameter), 5u);
    EXPECT_EQ(SlotOf(&H::GetFloatParameters), 6u);
}

// The codes are given as numbers because the test pins the number together with its name. A number
// without a name, such as 4, yields a readable text and not null.
TEST(Interface, ErrorCodeNames)
{
    EXPECT_STREQ(EngineErrorName(ErrOk), "ErrOk");
    EXPECT_STREQ(EngineErrorName(5), "ErrWrongState");
    EXPECT_STREQ(EngineErrorName(7), "ErrNotSupported");
    EXPECT_STREQ(EngineErrorName(20), "ErrInvalidArgument");
    EXPECT_STREQ(EngineErrorName(3006), "ErrTooSoon");
    EXPECT_STREQ(EngineErrorName(5000), "ErrPortableRange");
    EXPECT_STREQ(EngineErrorName(4), "unknown");
}

// Virtual calls let a derived engine replace these operations even where the engine calls them
// itself. Their slot numbers are not pinned, so a reordering passes, while a lost virtual fails.
TEST(Interface, EngineOperationsTheEngineCallsOnItselfAreVirtual)
{
    using E = CCalibration;
    EXPECT_TRUE(IsVirtual(&E::Uninitialize));
    EXPECT_TRUE(IsVirtual(&E::Abort));
    EXPECT_TRUE(IsVirtual(&E::GetParam));
    EXPECT_TRUE(IsVirtual(&E::GetParamString));
    EXPECT_TRUE(IsVirtual(&E::SetParam));
    EXPECT_TRUE(IsVirtual(&E::GetProductSerialText));
    EXPECT_TRUE(IsVirtual(&E::UpdateAcquisitionMode));
    EXPECT_TRUE(IsVirtual(&E::ResetDefectDefaults));
    EXPECT_TRUE(IsVirtual(&E::LoadConfiguration));
    EXPECT_TRUE(IsVirtual(&E::LoadDefectConfiguration));
    EXPECT_TRUE(IsVirtual(&E::SelectModeValues));
    EXPECT_TRUE(IsVirtual(&E::AddTimeStatistic));
    EXPECT_TRUE(IsVirtual(&E::ResetTimeStatistic));
    EXPECT_TRUE(IsVirtual(&E::ResetTimeStatisticsExcept));
    EXPECT_TRUE(IsVirtual(&E::GetSpliceBoundary));
    EXPECT_TRUE(IsVirtual(&E::FreeFrameBuffers));
}
