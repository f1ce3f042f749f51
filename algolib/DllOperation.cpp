// Loading and release of the algorithm library module.
#include "algolib/DllOperation.h"

namespace vexa_calib_portable {

DllOperation::~DllOperation()
{
    module_.Close();
}

bool DllOperation::Load(const std::string& path)
{
    return module_.Open(path);
}

void DllOperation::Unload()
{
    module_.Close();
}

void* DllOperation::GetProc(const std::string& name) const
{
    return module_.Symbol(name.c_str());
}

} // namespace vexa_calib_portable
