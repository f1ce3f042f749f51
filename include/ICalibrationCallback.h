#pragma once
// The host object handed to ICalibration::Initialize. The engine calls it on the thread of the
// running ICalibration operation only and never owns it.
#include <cstdint>

#include "HostParams.h"
#include "ImageInfo.h"

class ICalibrationCallback {
public:
    // Slot 0: a frame handed back, corrected (ok) or refused. Neither pointer may be kept.
    virtual void OnCorrectFinished(bool ok, uint16_t* image, uint32_t bytes, ImageInfo* info, int32_t context) = 0;
    // Slot 1: not called by the engine.
    virtual void Reserved1() {}
    // Slot 2: fill the record for parameter id before returning. The result is ignored.
    virtual int32_t GetParameter(int32_t id, HostParamRecord* record) = 0;
    // Slot 3: not called by the engine.
    virtual void Reserved3() {}
    // Slot 4: a light frame was kept to wait for its dark frame; tag is its HostTag.
    virtual void OnImageHeld(uint32_t tag, int32_t reserved) = 0;
    // Slot 5: a parameter written by the engine; only Value carries meaning. Result ignored.
    virtual int32_t SetParameter(int32_t id, HostParamRecord* record) = 0;
    // Slot 6: kind 1 fills two digital gain factors; false when the host has none.
    virtual bool GetFloatParameters(int32_t kind, float* pair, int32_t reserved) = 0;

    virtual ~ICalibrationCallback() = default;
};
