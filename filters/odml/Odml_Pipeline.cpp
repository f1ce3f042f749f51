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
    const OdmlFit stripes{p.WA, p.WB, p.WK, kResidual, 0.0};
    if (p.WP != 2) {
        // Both fits read the frame, which the cluster detection between them leaves alone, and the
        // detection reads neither the residual plane nor anything else the second fit writes: the
        // two fits run in one pass.
        RunLocalResidualPair(frame, OdmlFit{p.WPA, p.WPB, p.WPK, kThreshold, p.WPT}, stripes);
        RunClusterDetect(p.WPC, p.WPD, p.WPG != 0, p.WPF != 0, p.IsDual);
    } else {
        RunLocalResidual(frame, stripes.A, stripes.B, stripes.K, stripes.mode, stripes.T);
    }
    RunResidualStats(frame, p.WC, p.WD, p.WL, p.WP, p.IsDual);
}

void PassP(uint16_t* frame)
{
    OdmlState& st = Odml();
    const OdmlParams& p = st.Params;
    uint16_t* work = st.WorkFrame.data();
    RunLocalResidual(frame, p.PA[0], p.PB[0], p.PK[0], kResidual, 0.0);
    RunLineDetect(p.PF[0], p.PG[0], kClearMarks, p.IsDual, p.PT[0]);
    const OdmlFit second{p.PA[1], p.PB[1], p.PK[1], kResidual, 0.0};
    if (second.A == 0 && IsColumnFit(second)) {
        // A vertical fit reads only its own columns of WorkFrame: each part fits the columns it has
        // just copied.
        RunOdmlColumnParts(ColumnFitParts(second), [&](const OdmlPart& part) {
            CopyWithLineMaskColumns(work, frame, part.first, part.last);
            RunLocalResidualPart(work, second, st.ResidualPlane.data(), part);
        });
    } else {
        CopyWithLineMask(work, frame);
        RunLocalResidual(work, second.A, second.B, second.K, second.mode, second.T);
    }
    const OdmlFit third{p.PA[2], p.PB[2], p.PK[2], kResidual, 0.0};
    const bool thirdByRows = p.PP == 0 && !IsColumnFit(third) && third.A > 0;
    if (thirdByRows) {
        // A horizontal third fit splits by rows as the detection does: each part detects its rows
        // in the residual of the second fit and fits them into the spare plane, which then becomes
        // the residual plane.
        double* spare = st.SparePlane.data();
        RunOdmlParts(st.Height, [&](const OdmlPart& part) {
            LineDetectRows(p.PF[1], p.PG[1], kAddMarks, p.IsDual, p.PT[1], part);
            RunLocalResidualPart(frame, third, spare, part);
        });
        st.ResidualPlane.swap(st.SparePlane);
    } else {
        RunLineDetect(p.PF[1], p.PG[1], kAddMarks, p.IsDual, p.PT[1]);
    }
    if (p.PP == 0) {
        if (!thirdByRows) {
            RunLocalResidual(frame, third.A, third.B, third.K, third.mode, third.T);
        }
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
