/*
 * Keeps the planner lock and plan count shared by all FftPlan types.
 */
#include "filters/gridremoval/FftwPlan.h"

#include <atomic>

namespace {
std::atomic<int64_t> g_plansMade{0};
}

std::mutex& FftwPlannerMutex()
{
    // Constructed on first call, so static initialisers can lock it too.
    static std::mutex m;
    return m;
}

int64_t FftwPlansMade()
{
    return g_plansMade.load();
}

void fftw_detail::NotePlanMade()
{
    g_plansMade.fetch_add(1);
}
