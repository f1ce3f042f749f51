#pragma once
// A correction-methods object set up for a small frame, with the template data filled directly,
// a fake algorithm library and a fake portable gain applier.
#include <cstdint>
#include <memory>
#include <vector>

#include "algolib/PhysicalLibrary.h"
#include "engine/methods/CCalibrationMethods.h"
#include "PortableRecords.h"
#include "portable/corrections/TemplateApplyingOfGainFactoryAndShading.h"

namespace drivertest {

using Frame = std::vector<uint16_t>;

class FakeLibrary : public vexa_calib_portable::PhysicalLibrary {
public:
    bool loaded = true;
    int fitResult = 0;
    int gainResult = 0;
    int fitCalls = 0;
    int gainCalls = 0;
    uint32_t lastInterval = 0;
    const void* lastModel = nullptr;

    bool IsLoaded() const override { return loaded; }
    int DynamicOffsetFitDo(void* image, u32 interval, const void* model) override
    {
        ++fitCalls;
        lastInterval = interval;
        lastModel = model;
        static_cast<uint16_t*>(image)[0] = 4321; // shows that the library ran on the frame
        return fitResult;
    }
    int OriginalImageCorrectionDo(void* image) override
    {
        ++gainCalls;
        static_cast<uint16_t*>(image)[0] = 1234;
        return gainResult;
    }
    void DynamicOffsetFitUninit() override {}
    void OriginalImageCorrectionUninit() override {}
    int DefectCorrectionUninit() override { return 0; }
};

// Adds 1 to every pixel of the frame it is given and records the argument record.
class FakeGainApplier : public vexa_calib_portable::TemplateApplyingOfGainFactoryAndShading {
public:
    explicit FakeGainApplier(size_t pixels) : pixels_(pixels) {}
    uint32_t result = 0;
    int calls = 0;
    bool argsAllZero = true;

    uint32_t Load(const vexa_calib_portable::TemplateApplyingArgs*) override { return 0; }
    void Release() override {}
    uint32_t Apply(void* frame, const vexa_calib_portable::ApplyTemplateArgs* args) override
    {
        ++calls;
        argsAllZero = argsAllZero && args != nullptr && args->partIndex == 0 && args->firstFlag == 0 &&
                      args->usePreClipping == 0 && args->clippingOn == 0 && args->result == nullptr &&
                      args->info == nullptr;
        auto* p = static_cast<uint16_t*>(frame);
        for (size_t i = 0; i < pixels_; ++i)
            p[i] = static_cast<uint16_t>(p[i] + 1);
        return result;
    }

private:
    size_t pixels_;
};

struct Rig {
    FakeLibrary library; // outlives the methods object, which releases through it
    vexa_calib_portable::FpdParams fpd;
    CCalibrationMethods m{nullptr};
    int32_t w;
    int32_t h;

    Rig(int32_t width, int32_t height, int32_t bitDepth = 14, int32_t product = 6) : w(width), h(height)
    {
        m.InitCalibrationMethods(0, 0, w, h, w, h, product, 0, L"/tmp/", 0, 'G', 0, nullptr);
        m.BitDepth = bitDepth;
        m.Fpd = &fpd;
        cfg().Base = 0;
        library.loaded = false;
    }

    CalibrationConfig& cfg() { return *m.Config(); }
    size_t n() const { return static_cast<size_t>(w) * static_cast<size_t>(h); }
    Frame Filled(uint16_t v) const { return Frame(n(), v); }

    void UseLibrary(bool loaded = true)
    {
        library.loaded = loaded;
        m.Library = &library;
    }
    void SetPreOffset(uint16_t v) { m.PreOffsetFrame.assign(n(), v); }
    // Gain record with one plane per target, each plane filled with its value.
    void SetGain(const std::vector<uint16_t>& targets, const std::vector<uint16_t>& planeValues)
    {
        auto g = std::make_unique<GainRecord>();
        g->PointCount = static_cast<uint16_t>(targets.size());
        g->PlaneValues = planeValues;
        g->TargetLevels = targets;
        for (uint16_t v : planeValues)
            g->Planes.insert(g->Planes.end(), n(), v);
        m.Gain = std::move(g);
    }
    // Installs the fake portable applier and enables factory templates.
    FakeGainApplier* UsePortableGain(uint32_t result = 0)
    {
        auto* fake = new FakeGainApplier(n());
        fake->result = result;
        m.PortableGain.reset(fake);
        fpd.flags[vexa_calib_portable::FpdParams::kFactoryTemplate] = 1;
        return fake;
    }
    void SetLanes(bool autoLanes, int32_t lanes)
    {
        for (ParallelLanesPair* p :
             {&cfg().ParallelLanes.Offset, &cfg().ParallelLanes.Gain, &cfg().ParallelLanes.OffsetAndGain,
              &cfg().ParallelLanes.Ghost, &cfg().ParallelLanes.Clipping}) {
            p->Auto = autoLanes;
            p->Lanes = lanes;
        }
    }
};

// Ostrel parameters of the power model: factor (A x T^B + C) x K = (2 x 4^0.5 + 1) x K = 5K.
inline CCalibrationMethods::OstrelParams PowerModel(uint16_t* residual, double k = 0.1)
{
    CCalibrationMethods::OstrelParams p;
    p.ResidualFrame = residual;
    p.Model = 1;
    p.SmoothRadius = 1;
    p.T = 4.0;
    p.A = 2.0;
    p.B = 0.5;
    p.C = 1.0;
    p.K = k;
    return p;
}

} // namespace drivertest
