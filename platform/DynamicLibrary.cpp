// Dynamic loading and module location.
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <utility>

namespace platform {

// Locates the running program and its loaded modules on disk, and wraps a dlopen handle with a
// single owner. The path lookups ask the /proc link, the loader's module list or dladdr, and give
// an empty string on failure. A library object must be open before Symbol finds anything, and it
// gives up its handle on Close, reopening, move assignment or destruction, so symbols taken from
// it must not be used afterwards.
std::string ExecutablePath()
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    // readlink adds no terminator, so the length comes from n.
    return std::string(buf, static_cast<size_t>(n));
}

namespace {
struct FindModule {
    const std::string* name;
    std::string found;
};

int VisitModule(dl_phdr_info* info, size_t, void* data)
{
    auto* find = static_cast<FindModule*>(data);
    // The main program is listed with an empty name; returning 0 goes on to the next module, 1
    // stops the walk.
    if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0')
        return 0;
    const std::string path(info->dlpi_name);
    const auto slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base == *find->name) {
        find->found = path;
        return 1;
    }
    return 0;
}
} // namespace

std::string LoadedModulePath(const std::string& fileName)
{
    if (fileName.empty())
        return {};
    FindModule find{&fileName, {}};
    dl_iterate_phdr(VisitModule, &find);
    if (find.found.empty() || find.found.front() == '/')
        return find.found;
    char resolved[PATH_MAX];
    // A relative name is resolved against the current directory at the time of this call.
    if (::realpath(find.found.c_str(), resolved) == nullptr)
        return {};
    return resolved;
}

std::string ModulePathOfAddress(const void* address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string path(info.dli_fname);
    if (!path.empty() && path.front() != '/') {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) == nullptr)
            return {};
        path = resolved;
    }
    return path;
}

DynamicLibrary::~DynamicLibrary()
{
    Close();
}

// The source is left with a null handle, so its destructor does not close the library a second
// time.
DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_))
{}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept
{
    // Without this test a self-move would close the handle it is meant to keep.
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

bool DynamicLibrary::Open(const std::string& absolutePath)
{
    // The old library goes first, so a failed Open leaves the object closed.
    Close();
    if (absolutePath.empty() || absolutePath.front() != '/') {
        error_ = "not an absolute path: '" + absolutePath + "'";
        return false;
    }
    // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL
    // keeps the symbols from libraries loaded later.
    handle_ = ::dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* e = ::dlerror();
        error_ = e != nullptr ? e : "dlopen failed";
        return false;
    }
    error_.clear();
    return true;
}

void DynamicLibrary::Close()
{
    if (handle_ != nullptr) {
        ::dlclose(handle_);
        handle_ = nullptr;
    }
}

void* DynamicLibrary::Symbol(const char* name) const
{
    if (handle_ == nullptr || name == nullptr)
        return nullptr;
    return ::dlsym(handle_, name);
}

} // namespace platform
