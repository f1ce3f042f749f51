// Fuzzes the engine's template loaders with the input as a template file. Byte 0 picks the loader
// (pre-offset, gain, lag, defect, defect with the same bytes as the factory map, grid, merge), byte 1
// the product (plain 49, three-plane 53, split-column 6, unsized 128); the rest is the file. Each
// load is followed by one corrected frame and an unload. The engines are 16 x 12 over a temporary
// work directory and run without the algorithm library.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/calibration/CCalibration.h"
#include "filters/gridremoval/GridRemoval.h"

namespace {

constexpr int32_t kWidth = 16;
constexpr int32_t kHeight = 12;
// Byte 1 modulo 4 indexes this table, and Rig builds its engines in the same order.
constexpr int32_t kProducts[] = {49, 53, 6, 128};

class Host : public ICalibrationCallback {
public:
    explicit Host(int32_t product) : product_(product) {}
    void OnCorrectFinished(bool, uint16_t*, uint32_t, ImageInfo*, int32_t) override {}
    // The record is cleared first, so an id without a case reads as zero and not as what the
    // caller left in it.
    int32_t GetParameter(int32_t id, HostParamRecord* record) override
    {
        *record = HostParamRecord{};
        switch (id) {
        case HostParamId::ProductCode: record->Value = product_; break;
        case HostParamId::FullImageWidth: record->Value = kWidth; break;
        case HostParamId::FullImageHeight: record->Value = kHeight; break;
        case HostParamId::FactoryTemplate: record->Value = 1; break;
        default: break;
        }
        return 1;
    }
    void OnImageHeld(uint32_t, int32_t) override {}
    int32_t SetParameter(int32_t, HostParamRecord*) override { return 1; }
    bool GetFloatParameters(int32_t, float*, int32_t) override { return false; }

private:
    int32_t product_;
};

struct Rig {
    std::filesystem::path work;
    std::filesystem::path templates;
    // Initialize is given a raw pointer to the host, so each host must outlive its engine. The
    // unique_ptr keeps its address fixed while the vector grows.
    std::vector<std::unique_ptr<Host>> hosts;
    std::vector<std::unique_ptr<CCalibration>> engines;

    Rig()
    {
        std::string base =
            std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
        std::string tmpl = base + "/engine_template_fuzz-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr)
            std::abort();
        work = tmpl;
        templates = work / "Correct" / "Default";
        for (int32_t product : kProducts) {
            hosts.push_back(std::make_unique<Host>(product));
            engines.push_back(std::make_unique<CCalibration>());
            // A failed set-up aborts, as the target would otherwise run on without reaching the
            // loaders.
            if (engines.back()->Initialize(hosts.back().get(), kWidth, kHeight, kWidth, kHeight, work.wstring().c_str(),
                                           nullptr, 0) != ErrOk ||
                engines.back()->PrepareCorrection(0, 0, false) != ErrOk)
                std::abort();
        }
    }
    ~Rig()
    {
        // The engines go first, while their hosts and the work directory still exist. The
        // error_code overload keeps remove_all from throwing out of the destructor.
        engines.clear();
        std::error_code ec;
        std::filesystem::remove_all(work, ec);
    }
};

void Write(const std::filesystem::path& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Product 49 with "gain" and ".gn" gives gain_16x12.gn; product 128 gives gain.gn.
std::string Sized(int32_t product, const std::string& kind, const std::string& extension)
{
    return product == 128 ? kind + extension : kind + "_16x12" + extension;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built on the first input and kept for the process. The engines therefore carry their state
    // from one input to the next, which is why the cases unload what they loaded.
    static Rig rig;
    // Two bytes are enough: the template is then an empty file.
    if (size < 2)
        return 0;
    const int loader = data[0] % 7;
    const size_t which = data[1] % std::size(kProducts);
    const int32_t product = kProducts[which];
    CCalibration& engine = *rig.engines[which];
    CCalibrationMethods& methods = *engine.Methods;
    data += 2;
    size -= 2;
    std::vector<uint16_t> frame(static_cast<size_t>(kWidth) * kHeight, 1000);

    std::error_code ec;
    // All engines share this folder, so it is emptied first; otherwise a load could pick up a
    // template left by an earlier input.
    std::filesystem::remove_all(rig.templates, ec);
    std::filesystem::create_directories(rig.templates, ec);
    switch (loader) {
    case 0:
        Write(rig.templates / Sized(product, "offset", ".off"), data, size);
        if (engine.LoadDefaultPreOffsetTemplate() == ErrOk)
            methods.ApplyOffset(frame.data(), nullptr, false, 0, 0);
        // Unloads whether or not the load succeeded, so a load that stopped halfway is cleaned up
        // as well.
        engine.UnloadPreOffsetTemplate();
        break;
    case 1:
        Write(rig.templates / Sized(product, "gain", ".gn"), data, size);
        if (engine.LoadGainTemplate() == ErrOk)
            methods.ApplyGain(frame.data());
        engine.UnloadGainTemplate();
        break;
    case 2:
        Write(rig.templates / Sized(product, "lag", ""), data, size);
        // Reads the element for the last of the 192 pixels, so that a lag buffer shorter than the
        // frame shows up under a memory checker.
        if (methods.LoadLagTemplate() == ErrOk && methods.LagData() != nullptr)
            frame[0] = static_cast<uint16_t>(methods.LagData()[frame.size() - 1]);
        methods.ReleaseLagData();
        break;
    case 3:
    case 4: {
        const std::string extension = product == 128 ? ".fct" : ".dft";
        Write(rig.templates / Sized(product, "defect", extension), data, size);
        // Loader 3 leaves the factory map absent, while loader 4 supplies both maps with identical
        // bytes.
        if (loader == 4)
            Write(rig.templates / Sized(product, "factory_defect", extension), data, size);
        if (engine.LoadDefectTemplates() == ErrOk)
            engine.ApplyDefectDefault(frame.data(), true, false, false);
        engine.UnloadDefectTemplate();
        break;
    }
    case 5:
        // The grid template has one name for every product, with neither size nor extension.
        Write(rig.templates / "grid", data, size);
        if (engine.LoadGridTemplate() == ErrOk)
            ApplyGridRemoval(frame.data(), kWidth, kHeight);
        engine.UnloadGridTemplate();
        break;
    default: {
        // The merge of the default maps into a region-named template.
        const std::filesystem::path source =
            rig.templates / (product == 128 ? "defect_L2T1_8x6.fct" : "defect_L2T1_8x6.dft");
        Write(source, data, size);
        // Both merge inputs hold the same bytes, though one is named for an 8 x 6 region and the
        // other, except for product 128, for the full 16 x 12 frame.
        Write(rig.templates / Sized(product, "factory_defect", product == 128 ? ".fct" : ".dft"), data, size);
        wchar_t path[512] = {};
        // wcsncpy adds no terminator when the source fills the count; stopping at 511 leaves the
        // last zero of the array in place.
        std::wcsncpy(path, source.wstring().c_str(), 511);
        uint32_t count = 0;
        // The answer is ignored, because arbitrary bytes may rightly be refused; what matters is
        // that the call returns.
        engine.MergeDefectTemplates(path, &count);
        break;
    }
    }
    return 0;
}
