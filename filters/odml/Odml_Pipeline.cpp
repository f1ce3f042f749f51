// One frame through the OD_ML stages: pass P (line segments in three stages, then their repair)
// and pass W (clusters, then row stripes), in the order the parameters select.
#include "filters/odml/OdmlState.h"

namespace {

// Residual mode and threshold mode of the fit.
constexpr int kResidual = 0;
constexpr int kThreshold = 1;
// Line detection clears LineMask first (stage 1) or adds to it (stage 2).
constexpr int kClearMarks = 1;
constexpr int kAddMarks = 10;

void Repair(uint16_t* frame)
{
    OdmlState& st = Odml();
    CopyWithLineMask(st.WorkFrame.data(), frame);
    RepairMaskedPixels(frame, st.WorkFrame.data(), st.Params.PS, st.Params.IsDual);
}

void PassW(uint16_t* frame)
{
    const OdmlParams& p = Odml().Params;
    if (p.WP != 2) {
        RunLocalResidual(frame, p.WPA, p.WPB, p.WPK, kThreshold, p.WPT);
        RunClusterDetect(p.WPC, p.WPD, p.WPG != 0, p.WPF != 0, p.IsDual);
    }
    RunLocalResidual(frame, p.WA, p.WB, p.WK, kResidual, 0.0);
    RunResidualStats(frame, p.WC, p.WD, p.WL, p.WP, p.IsDual);
}

void PassP(uint16_t* frame)
{
    OdmlState& st = Odml();
    const OdmlParams& p = st.Params;
    uint16_t* work = st.WorkFrame.data();
    RunLocalResidual(frame, p.PA[0], p.PB[0], p.PK[0], kResidual, 0.0);
    RunLineDetect(p.PF[0], p.PG[0], kClearMarks, p.IsDual, p.PT[0]);
    CopyWithLineMask(work, frame);
    RunLocalResidual(work, p.PA[1], p.PB[1], p.PK[1], kResidual, 0.0);
    RunLineDetect(p.PF[1], p.PG[1], kAddMarks, p.IsDual, p.PT[1]);
    if (p.PP == 0) {
        RunLocalResidual(frame, p.PA[2], p.PB[2], p.PK[2], kResidual, 0.0);
        RunLocalResidualF64(p.PA[3], p.PB[3], p.PK[3]);
        RunLineBlockDetect(p.PF[2], p.PG[2], p.PPA, p.PPB, p.IsDual, p.PT[2]);
    }
}

} // namespace

void RunOdmlPipeline(uint16_t* frame, bool protect)
{
    const OdmlParams& p = Odml().Params;
    if (!p.EnableP && !p.EnableW) {
        return;
    }
    if (protect) {
        MaskProtectedValues(frame);
    }
    if (p.EnableP) {
        PassP(frame);
        if (p.EnableW && p.IsFirstP) {
            Repair(frame);
            PassW(frame);
        } else if (p.EnableW) {
            PassW(frame);
            Repair(frame);
        } else {
            Repair(frame);
        }
    } else {
        PassW(frame);
    }
    if (protect) {
        RestoreProtectedValues(frame);
    }
}
