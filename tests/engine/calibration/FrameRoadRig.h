#pragma once
// An engine of the template rig whose frames are pushed through ICalibration: calib.ini lines, the
// correction options of a preparation (also served as host 5022), frames and their records.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "algolib/PhysicalLibrary.h"
#include "tests/engine/calibration/TemplateRig.h"
#include "tests/standin/StandinControl.h"

namespace enginetest {

struct FrameRoadRig : TemplateRig {
    explicit FrameRoadRig(int32_t productCode = 49) : TemplateRig(productCode) {}

    // calib.ini from section lines ("[clipping]\nCfg_EnableClipping=1\n...").
    void Calib(const std::string& text) { WriteCalib(text); }
    // Initialise (when not yet) and prepare with mask; host 5022 reports the mask.
    int Prepare(uint32_t mask)
    {
        if (engine->State == StateUninitialized && Init() != ErrOk)
            return ErrFailed;
        host.Set(HostParamId::FrameCorrectOption, static_cast<int32_t>(mask));
        return engine->PrepareCorrection(mask, 0, false);
    }
    // The stand-in algorithm library in place of the one the engine looked for.
    bool UseStandinLibrary()
    {
        auto library = std::make_unique<vexa_calib_portable::PhysicalLibrary>();
        if (!library->Load(STANDIN_FULL_DIR, &engine->Log))
            return false;
        engine->Library = std::move(library);
        return true;
    }
    static ImageInfo Info(uint32_t type = 0, uint32_t tag = 0)
    {
        ImageInfo info{};
        info.ImageType = type;
        info.HostTag = tag;
        info.FreeSyncExpStatus = 255;
        return info;
    }
    void Push(std::vector<uint16_t>& frame, ImageInfo info)
    {
        engine->PushImage(frame.data(), static_cast<uint32_t>(frame.size() * 2), &info);
    }
    const testsupport::FakeHost::Delivery& Last() const { return host.Deliveries().back(); }
    size_t Delivered() const { return host.Deliveries().size(); }
};

// The rig with the stand-in algorithm library bound in place of the engine's own, its records cleared.
struct StandinRoadRig : FrameRoadRig {
    standin::Control standin{STANDIN_FULL_DIR};

    explicit StandinRoadRig(int32_t productCode = 49) : FrameRoadRig(productCode) {}
    // calib.ini text (when given), Initialize and the stand-in bound.
    void Start(const std::string& calib = "")
    {
        if (!calib.empty())
            Calib(calib);
        ASSERT_EQ(Init(), ErrOk);
        ASSERT_TRUE(UseStandinLibrary());
        ASSERT_TRUE(standin.Ok()) << standin.Error();
        standin.Reset();
    }
};

} // namespace enginetest
