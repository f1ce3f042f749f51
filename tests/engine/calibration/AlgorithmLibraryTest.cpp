// The engine loads the algorithm library from the directory of the loaded libKorvax.so.
#include <dlfcn.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/DynamicLibrary.h"
#include "tests/engine/calibration/EngineRig.h"

using enginetest::EngineRig;
namespace fs = std::filesystem;

namespace {

// Loads a copy of libKorvax.so from a directory of its own for the life of the object.
class KorvaxCopy {
public:
    // Failure to open is not reported here; a test has to check Loaded() before relying on the
    // copy.
    explicit KorvaxCopy(const fs::path& directory)
    {
        fs::create_directories(directory);
        path_ = directory / "libKorvax.so";
        fs::copy_file(KORVAX_LIBRARY_PATH, path_, fs::copy_options::overwrite_existing);
        // RTLD_NOW resolves the symbols at once, so an unresolved one fails here and not at a
        // later call. RTLD_LOCAL keeps the copy's symbols out of the lookup for libraries loaded
        // afterwards.
        handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    ~KorvaxCopy()
    {
        if (handle_ != nullptr)
            ::dlclose(handle_);
    }
    // A copied object would close the same handle a second time.
    KorvaxCopy(const KorvaxCopy&) = delete;
    KorvaxCopy& operator=(const KorvaxCopy&) = delete;
    bool Loaded() const { return handle_ != nullptr; }

private:
    fs::path path_;
    void* handle_ = nullptr;
};

// The lookup goes by file name, so a libKorvax.so already in the process would make the directory
// ambiguous; the tests skip in that case.
bool KorvaxAlreadyLoaded()
{
    return !platform::LoadedModulePath("libKorvax.so").empty();
}

} // namespace

TEST(AlgorithmLibrary, LoadedFromBesideKorvax)
{
    if (KorvaxAlreadyLoaded())
        GTEST_SKIP() << "another libKorvax.so is loaded in this process";
    EngineRig rig;
    const fs::path kit = rig.dir.Path() / "kit";
    // Declared after rig, so it is unloaded before rig is destroyed.
    KorvaxCopy korvax(kit);
    ASSERT_TRUE(korvax.Loaded());
    // Must be in place before Init, which does the loading.
    fs::copy_file(std::string(STANDIN_FULL_DIR) + "libTessaril.so", kit / "libTessaril.so");

    ASSERT_EQ(rig.Init(), ErrOk);
    EXPECT_NE(rig.engine->Library, nullptr);
    EXPECT_NE(rig.LogText().find("*****libTessaril.so***** Loaded."), std::string::npos);
    rig.engine->Uninitialize();
    EXPECT_EQ(rig.engine->Library, nullptr);
}

// Only the Korvax copy is in the directory. Init must still succeed and reach StateReady, leaving
// Library null and one trace of the failed load in the log.
TEST(AlgorithmLibrary, MissingBesideKorvaxIsNoError)
{
    if (KorvaxAlreadyLoaded())
        GTEST_SKIP() << "another libKorvax.so is loaded in this process";
    EngineRig rig;
    KorvaxCopy korvax(rig.dir.Path() / "kit");
    ASSERT_TRUE(korvax.Loaded());

    ASSERT_EQ(rig.Init(), ErrOk);
    EXPECT_EQ(rig.engine->Library, nullptr);
    EXPECT_EQ(rig.engine->State, StateReady);
    EXPECT_NE(rig.LogText().find("*****libTessaril.so***** Load failed(exception:)!"), std::string::npos);
}

// With no Korvax module there is no directory to search, and the outcome must match that of a
// missing library.
TEST(AlgorithmLibrary, NoKorvaxLoadedIsNoError)
{
    if (KorvaxAlreadyLoaded())
        GTEST_SKIP() << "another libKorvax.so is loaded in this process";
    EngineRig rig;
    ASSERT_EQ(rig.Init(), ErrOk);
    EXPECT_EQ(rig.engine->Library, nullptr);
    EXPECT_NE(rig.LogText().find("*****libTessaril.so***** Load failed(exception:)!"), std::string::npos);
}
