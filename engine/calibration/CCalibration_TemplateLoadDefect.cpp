// The engine's defect template load, with the default subset's factory and user-edit maps merged.
#include "engine/calibration/CCalibration.h"

int CCalibration::LoadDefectTemplates()
{
    if (!Methods)
        return ErrWrongState;
    UnloadDefectTemplate();
    bool factory = false;
    bool useredit = false;
    const int r = Methods->LoadDefectTemplate(&factory, &useredit, 0, Config.Defect.EnableMarkDefectReferences);
    if (r != ErrOk) {
        UnloadDefectTemplate();
        Log.warn("Failed to load defect template(error:%d)!", r);
        return r;
    }
    if (factory || useredit)
        Log.info("Loaded defect%s%s templates.", factory ? "/factory" : "", useredit ? "/user-edit" : "");
    return ErrOk;
}
