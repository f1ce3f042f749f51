#pragma once
// Dynamic loading and module location.
#include <string>

namespace platform {

// Full path of the executable; "" when the system reports none.
std::string ExecutablePath();
// Full path of the loaded shared object whose file name is `fileName` (for example "libKorvax.so");
// "" when no such object is loaded.
std::string LoadedModulePath(const std::string& fileName);
// Full path of the shared object (or executable) that contains `address`; "" when unknown.
std::string ModulePathOfAddress(const void* address);

// An owned dlopen handle. Only absolute paths are loaded: a bare name would go through the search path.
class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;

    // false (and the reason in LastError) when the path is not absolute or the load fails.
    bool Open(const std::string& absolutePath);
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }
    void* Symbol(const char* name) const;
    const std::string& LastError() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};

} // namespace platform
