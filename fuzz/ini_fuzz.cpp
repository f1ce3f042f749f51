// Fuzzes the INI reader (including a write and read-back round trip) and the configuration readers
// on arbitrary file content.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "settings/CalibrationConfig.h"
#include "settings/ConfigReaders.h"
#include "settings/FindDefectConfig.h"
#include "settings/IniParser.h"

namespace {

// Built once per process; the process id keeps parallel runs from sharing a file. The round-trip
// copy takes the same path with ".rt" appended.
const std::string& ScratchPath()
{
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/ini_fuzz_" +
               std::to_string(::getpid()) + ".ini";
    }();
    return path;
}

// The file is closed before ok is tested, so the handle is released even after a short write, and
// a buffered write that fails only on closing is reported too.
bool WriteBytes(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// Compares sections by position, so a changed order counts as a difference. The section counts are
// compared first because the loop indexes both lists with the same s.
bool SameContent(const CIniParser& a, const CIniParser& b)
{
    if (a.SectionNames() != b.SectionNames() || a.FileComments() != b.FileComments() ||
        a.Sections().size() != b.Sections().size())
        return false;
    for (size_t s = 0; s < a.Sections().size(); ++s) {
        const IniSection& x = a.Sections()[s];
        const IniSection& y = b.Sections()[s];
        if (x.Keys != y.Keys || x.Values != y.Values || x.Comments != y.Comments)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = ScratchPath();
    // A scratch file that cannot be written says nothing about the parser, so the input is skipped
    // without an abort.
    if (!WriteBytes(path, data, size))
        return 0;

    CIniParser ini;
    if (ini.Parse(path)) {
        std::string text;
        int32_t i = 0;
        bool b = false;
        float f = 0;
        double d = 0;
        // Names and sections are parallel lists sharing one index. Each key goes through all five
        // getters whatever its text looks like, so the numeric conversions also meet values that
        // are not numbers.
        for (unsigned s = 0; s < ini.SectionCount(); ++s) {
            const std::string& name = ini.SectionNames()[s];
            for (const std::string& key : ini.Sections()[s].Keys) {
                ini.GetString(name, key, text);
                ini.GetInt(name, key, i);
                ini.GetBool(name, key, b);
                ini.GetFloat(name, key, f);
                ini.GetDouble(name, key, d);
            }
        }
        // What the writer produces reads back as the same content.
        const std::string copy = path + ".rt";
        // A failed write is tolerated, but a copy that was written must parse and match. The
        // removal below sits outside this branch so that a partial copy is deleted as well.
        if (ini.Write(copy)) {
            CIniParser back;
            if (!back.Parse(copy) || !SameContent(ini, back))
                std::abort();
        }
        std::remove(copy.c_str());
    }

    // The same bytes as calib.ini and gr.ini, read with a mode section that the content may hold.
    CalibrationConfig config;
    config.SetDefaults(58, 0, 4, 4, 4, 4, 0, 0, 0, 0, false, 0);
    // Set after SetDefaults, so nothing it assigns to these flags can undo them before the read.
    config.Modes.EnableChildDynamic = config.Modes.DynamicActive = true;
    config.Modes.GosActive = true;
    ReadCalibConfig(&config, path, path, nullptr);
    FindDefectConfig findDefect;
    findDefect.SetDefaults(256, 0, 0, 0, 0);
    // Receives config as ReadCalibConfig left it, so the two reads must stay in this order.
    ReadFindDefectConfig(&findDefect, &config, nullptr);

    std::remove(path.c_str());
    return 0;
}
