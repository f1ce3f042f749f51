#pragma once
// Everything a host includes to drive the engine.
#include "EngineTypes.h"
#include "HostParams.h"
#include "ICalibration.h"
#include "ICalibrationCallback.h"
#include "ImageInfo.h"
#include "PortableRecords.h"
