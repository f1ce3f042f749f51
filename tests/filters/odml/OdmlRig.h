#pragma once
// Sets the process-wide filter up for one region for the length of a test and gives the stage
// tests its state; the planes and masks are indexed (row, column).
#include <gtest/gtest.h>

#include <cstdint>

#include "filters/odml/Odml.h"
#include "filters/odml/OdmlState.h"
#include "tests/support/TestFrame.h"

// The configuration's defaults (both passes, P first, parity-keeping mode).
inline OdmlParams ConfiguredParams()
{
    OdmlParams p;
    p.SetDefaults();
    return p;
}

// All zero: no pass, plain mode; the stage tests call the stages themselves.
inline OdmlParams PlainParams()
{
    return OdmlParams{};
}

class OdmlRig {
public:
    OdmlRig(const OdmlParams& p, int width, int height) : w_(width)
    {
        EXPECT_EQ(InitOdml(&p, width, height), kOdmlInitReady);
    }
    ~OdmlRig() { ReleaseOdml(); }
    OdmlRig(const OdmlRig&) = delete;
    OdmlRig& operator=(const OdmlRig&) = delete;

    OdmlState& st() { return Odml(); }
    const OdmlParams& params() { return Odml().Params; }
    size_t At(int y, int x) const { return static_cast<size_t>(y) * w_ + x; }
    double& residual(int y, int x) { return Odml().ResidualPlane[At(y, x)]; }
    uint8_t& line(int y, int x) { return Odml().LineMask[At(y, x)]; }
    uint8_t& above(int y, int x) { return Odml().AboveMask[At(y, x)]; }
    uint8_t& below(int y, int x) { return Odml().BelowMask[At(y, x)]; }
    uint8_t& cluster(int y, int x) { return Odml().ClusterMask[At(y, x)]; }

private:
    int w_;
};
