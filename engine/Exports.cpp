// The two functions the library exports.
#include <new>

#include "engine/calibration/CCalibration.h"

// Creates and destroys the engine behind a C interface, turning an exception during creation into
// a null result.
extern "C" ICalibration* CreateFpdCalibrationObj()
{
    try {
        return new CCalibration();
    } catch (...) {
        return nullptr;
    }
}

extern "C" void DestroyFpdCalibrationObj(ICalibration* calibration)
{
    // A null pointer or another ICalibration implementation fails the cast, and nothing is
    // deleted.
    if (auto* engine = dynamic_cast<CCalibration*>(calibration))
        delete engine;
}
