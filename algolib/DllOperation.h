#pragma once
// The loaded module of the algorithm library.
#include <string>

#include "platform/DynamicLibrary.h"

namespace vexa_calib_portable {

class DllOperation {
public:
    DllOperation() = default;
    virtual ~DllOperation();
    DllOperation(const DllOperation&) = delete;
    DllOperation& operator=(const DllOperation&) = delete;

    // Loads the module at an absolute path; false when the path is not absolute or the load fails.
    virtual bool Load(const std::string& path);
    virtual void Unload();
    // Address of an exported name; null when nothing is loaded or the module lacks the name.
    virtual void* GetProc(const std::string& name) const;

    bool IsLoaded() const { return module_.IsOpen(); }

private:
    platform::DynamicLibrary module_;
};

} // namespace vexa_calib_portable
