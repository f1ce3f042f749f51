// Fuzzes the data-file adapter: the input is opened as a file of each kind, then every numbered field is read and
// written, blocks are written and resized, and a defect file is saved to a scratch folder.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "portable/files/DataFileWithHeaderBySdkTemplate.h"

namespace {

using vexa_calib_portable::DataFileWithHeaderBySdkTemplate;

struct Scratch {
    int fd = -1;
    std::string path;     // the input, as a file
    std::string savePath; // where defect files are saved
    std::string folder;

    Scratch()
    {
        fd = ::memfd_create("adapter_fuzz", MFD_CLOEXEC);
        if (fd < 0)
            std::abort();
        path = "/proc/self/fd/" + std::to_string(fd);
        const std::string base =
            std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
        std::string tmpl = base + "/adapter_fuzz-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr)
            std::abort();
        folder = tmpl;
        savePath = tmpl + "/saved.dft";
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        ::close(fd);
    }
    void Write(const uint8_t* data, size_t size) const
    {
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
            std::abort();
    }
};

Scratch& TheScratch()
{
    static Scratch scratch;
    return scratch;
}

// Every accessor reads what the header holds, or refuses.
void ReadEverything(const DataFileWithHeaderBySdkTemplate& f, uint32_t& sink)
{
    for (uint32_t id = 0; id < 18; ++id) {
        sink += f.GetU8(id) + f.GetU16(id) + f.GetU32(id);
        sink += static_cast<uint32_t>(f.GetString(id).size());
    }
    for (uint32_t index = 0; index < 70; index += 3)
        sink += f.GetU16Item(1, index);
    for (uint32_t b = 0; b < 6; ++b) {
        const uint32_t size = f.GetBlockSize(b);
        const uint8_t* data = f.GetBlockData(b);
        if (data != nullptr && size != 0)
            sink += data[0] + data[size - 1];
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Scratch& s = TheScratch();
    s.Write(data, size);
    uint32_t sink = 0;
    const uint8_t tail = size > 0 ? data[size - 1] : 0;
    for (uint32_t kind = 1; kind <= 6; ++kind) {
        DataFileWithHeaderBySdkTemplate f;
        if (!f.Create(kind))
            std::abort();
        f.Open(s.path);
        ReadEverything(f, sink);
        for (uint32_t id = 0; id < 18; ++id) {
            f.SetU8(tail, id);
            f.SetU16(static_cast<uint16_t>(tail * 257u), id);
            f.SetU32(tail * 16843009u, id);
        }
        f.SetU16Item(tail, 1, tail);
        f.SetString(std::string(tail, 'x'), 1);
        ReadEverything(f, sink);
        for (uint32_t b = 0; b < 5; ++b) {
            const uint64_t offset = tail % 7;
            f.WriteBlock(data, size < 64 ? size : 64, b, offset);
        }
        uint8_t* block = nullptr;
        // Sizes stay small: the input decides them, not the memory limit.
        f.ResizeBlock(tail, &block, static_cast<uint32_t>(tail % 5), (tail & 1) != 0);
        if (block != nullptr && tail != 0)
            block[tail - 1] = 1;
        if (kind == 3) {
            const uint64_t pixels = uint64_t{f.GetU16(3)} * f.GetU16(4);
            if (pixels <= (1u << 22))
                f.SaveAs(s.savePath, (tail & 2) != 0);
        }
    }
    return static_cast<int>(sink & 0);
}
