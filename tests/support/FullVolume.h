#pragma once
// A volume that has no free space whatever the machine's disks hold: the process file system
// reports none available. An engine whose template directory lies on it refuses a generation for
// want of space with any minimum of 1 MB or more, as on a full disk.
#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

inline constexpr const char* kFullVolumeDirectory = "/proc/self/";

// True when the full volume reports no space available (a Linux system with procfs mounted).
inline bool FullVolumeHasNoSpace()
{
    std::error_code ec;
    const std::filesystem::space_info info = std::filesystem::space(kFullVolumeDirectory, ec);
    return !ec && info.available == 0;
}

// Points an engine's template directory at the full volume for the life of the object.
template <class Engine>
class TemplateDirectoryOnFullVolume {
public:
    explicit TemplateDirectoryOnFullVolume(Engine& engine) : engine_(engine), saved_(engine.TemplateDirectory)
    {
        engine_.TemplateDirectory = L"/proc/self/";
    }
    ~TemplateDirectoryOnFullVolume() { engine_.TemplateDirectory = saved_; }
    TemplateDirectoryOnFullVolume(const TemplateDirectoryOnFullVolume&) = delete;
    TemplateDirectoryOnFullVolume& operator=(const TemplateDirectoryOnFullVolume&) = delete;

private:
    Engine& engine_;
    std::wstring saved_;
};

} // namespace testsupport
