// One frame through the OD_ML stages: pass P (line segments in three stages, then their repair)
// and pass W (clusters, then row stripes), in the order the parameters select.
#include <atomic>

#include "filters/odml/OdmlState.h"

namespace {

std::atomic<bool> g_keepEveryResidual{false};

// Residual mode and threshold mode of the fit.
constexpr int kResidual = 0;
constexpr int kThreshold = 1;
// Line detection clears LineMask first (stage 1) or adds to it (stage 2).
constexpr int kClearMarks = 1;
constexpr int kAddMarks = 10;

// True when the fit writes anything (a fit with no window leaves every plane as it was).
bool Writes(const OdmlFit& fit)
{
    return fit.A != 0 || fit.B != 0;
}

// The stripe fit of pass W, which replaces ResidualPlane whole whenever pass W runs.
OdmlFit StripeFit(const OdmlParams& p)
{
    return OdmlFit{p.WA, p.WB, p.WK, kResidual, 0.0};
}

void Repair(uint16_t* frame)
{
    OdmlState& st = Odml();
    CopyWithLineMask(st.WorkFrame.data(), frame);
    RepairMaskedPixels(frame, st.WorkFrame.data(), st.Params.PS, st.Params.IsDual);
}

void PassW(uint16_t* frame)
{
    const OdmlParams& p = Odml().Params;
    const OdmlFit stripes = StripeFit(p);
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
    const uint8_t* hits = st.HitPlane.data();
    const bool fuse = !g_keepEveryResidual.load(std::memory_order_relaxed);
    const bool stripesReplace = fuse && p.EnableW && Writes(StripeFit(p));
    const OdmlFit first{p.PA[0], p.PB[0], p.PK[0], kResidual, 0.0};
    const OdmlFit second{p.PA[1], p.PB[1], p.PK[1], kResidual, 0.0};
    const OdmlFit third{p.PA[2], p.PB[2], p.PK[2], kResidual, 0.0};
    const OdmlFit fourth{p.PA[3], p.PB[3], p.PK[3], kResidual, 0.0};
    // A residual that a later fit replaces before anything but its detection reads it is not
    // kept: a column-split fit then hands the detection the line hits alone. The first fit's
    // residual goes with the second fit (or the one that replaces the second's), the second's
    // with the third fit, or without stage 3 with the stripe fit of pass W, and the fourth's
    // with the stripe fit.
    if (fuse && IsColumnFit(first) && Writes(second)) {
        RunLocalHits(frame, first, p.PT[0]);
        RunLineDetect(p.PF[0], p.PG[0], kClearMarks, p.IsDual, p.PT[0], hits);
    } else {
        RunLocalResidual(frame, first.A, first.B, first.K, kResidual, 0.0);
        RunLineDetect(p.PF[0], p.PG[0], kClearMarks, p.IsDual, p.PT[0]);
    }
    const bool secondHits = fuse && IsColumnFit(second) && (p.PP == 0 ? Writes(third) : stripesReplace);
    if (second.A == 0 && IsColumnFit(second)) {
        // A vertical fit reads only its own columns of WorkFrame: each part fits the columns it has
        // just copied.
        RunOdmlColumnParts(ColumnFitParts(second), [&](const OdmlPart& part) {
            CopyWithLineMaskColumns(work, frame, part.first, part.last);
            if (secondHits) {
                RunLocalHitsPart(work, second, p.PT[1], part);
            } else {
                RunLocalResidualPart(work, second, st.ResidualPlane.data(), part);
            }
        });
    } else {
        CopyWithLineMask(work, frame);
        if (secondHits) {
            RunLocalHits(work, second, p.PT[1]);
        } else {
            RunLocalResidual(work, second.A, second.B, second.K, second.mode, second.T);
        }
    }
    const uint8_t* secondHitRows = secondHits ? hits : nullptr;
    const bool thirdByRows = p.PP == 0 && !IsColumnFit(third) && third.A > 0;
    if (thirdByRows) {
        // A horizontal third fit splits by rows as the detection does: each part detects its rows
        // in the residual of the second fit and fits them into the spare plane, which then becomes
        // the residual plane.
        double* spare = st.SparePlane.data();
        RunOdmlParts(st.Height, [&](const OdmlPart& part) {
            LineDetectRows(p.PF[1], p.PG[1], kAddMarks, p.IsDual, p.PT[1], part, secondHitRows);
            RunLocalResidualPart(frame, third, spare, part);
        });
        st.ResidualPlane.swap(st.SparePlane);
    } else {
        RunLineDetect(p.PF[1], p.PG[1], kAddMarks, p.IsDual, p.PT[1], secondHitRows);
    }
    if (p.PP == 0) {
        if (!thirdByRows) {
            RunLocalResidual(frame, third.A, third.B, third.K, third.mode, third.T);
        }
        if (IsColumnFit(fourth) && stripesReplace) {
            RunLocalHitsF64(fourth, p.PT[2]);
            RunLineBlockDetect(p.PF[2], p.PG[2], p.PPA, p.PPB, p.IsDual, p.PT[2], hits);
        } else {
            RunLocalResidualF64(fourth.A, fourth.B, fourth.K);
            RunLineBlockDetect(p.PF[2], p.PG[2], p.PPA, p.PPB, p.IsDual, p.PT[2]);
        }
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

namespace odml_testing {

void SetKeepEveryResidual(bool on)
{
    g_keepEveryResidual.store(on);
}

} // namespace odml_testing
