// Fuzzes the template file readers with the input as file content, and checks that whatever the
// base reader accepts is written back and read again unchanged.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/Text.h"
#include "templates/TemplateFiles.h"

namespace {

struct Scratch {
    int fd = -1;
    std::string path; // the input, as a file
    std::wstring widePath;
    std::string savePath; // where accepted inputs are written back
    std::wstring wideSavePath;

    Scratch()
    {
        fd = ::memfd_create("template_file_fuzz", MFD_CLOEXEC);
        if (fd < 0)
            std::abort();
        path = "/proc/self/fd/" + std::to_string(fd);
        widePath = platform::Utf8ToWide(path);
        std::string base =
            std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
        std::string tmpl = base + "/template_file_fuzz-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr)
            std::abort();
        savePath = tmpl + "/saved.dat";
        wideSavePath = platform::Utf8ToWide(savePath);
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(savePath).parent_path(), ec);
        ::close(fd);
    }
};

bool SameContent(const CFpdFileBase& a, const CFpdFileBase& b)
{
    if (std::memcmp(&a.Header(), &b.Header(), sizeof(TemplateHeader)) != 0 || a.Blocks().size() != b.Blocks().size())
        return false;
    for (size_t i = 0; i < a.Blocks().size(); ++i) {
        const CDataBlock& x = a.Blocks()[i];
        const CDataBlock& y = b.Blocks()[i];
        if (x.Size() != y.Size() || (x.Size() != 0 && std::memcmp(x.Data(), y.Data(), x.Size()) != 0))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Scratch scratch;
    if (::ftruncate(scratch.fd, 0) != 0 || ::pwrite(scratch.fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();

    CFpdFileBase base;
    const uint32_t loaded = base.Load(scratch.path.c_str());

    CFpdFileBase header;
    header.ReadHeader(scratch.widePath);

    CCommonTemplateFile common(L"offset");
    common.Load(scratch.widePath);

    CGainTemplateFile gain;
    if (gain.Load(scratch.widePath) == 0) {
        const uint8_t plane[16] = {};
        for (uint16_t k = 0; k < gain.GetPlaneCount(); ++k)
            gain.SetPlane(static_cast<uint8_t>(k), plane, sizeof plane);
    }

    CDefectTemplateFile defect;
    defect.LoadChecked(scratch.widePath, true);

    if (loaded == 0) {
        // The buffer reader must agree with the file reader on an accepted file.
        if (size <= 0x7FFFFFFF) {
            CFpdFileBase fromMemory;
            if (fromMemory.LoadFromBuffer(data, static_cast<int32_t>(size)) != 0 || !SameContent(base, fromMemory))
                __builtin_trap();
        }
        if (base.Save(scratch.wideSavePath) != 0)
            __builtin_trap();
        CFpdFileBase back;
        if (back.Load(scratch.wideSavePath) != 0)
            __builtin_trap();
        // The saved header (HeaderSize, DataSize recomputed) is what the object holds now.
        if (!SameContent(base, back))
            __builtin_trap();
    }
    return 0;
}
