/*
 * Serves typed settings from an INI file held in memory. Open loads the file into a new reader,
 * and the getters work only while that reader holds sections. Text, double and integer getters
 * share one lookup, which picks the section and key, and then convert the text found; float and
 * bool build on the double and integer getters. Values are converted anew on each call, and
 * nothing is written back.
 */
#include "portable/core/ParamSettingBySdkIniParser.h"

#include <limits>

#include "platform/Text.h"

namespace vexa_calib_portable {

ParamSettingBySdkIniParser::~ParamSettingBySdkIniParser()
{
    // Virtual dispatch inside a destructor stops at this class, so this runs the Close below even
    // for a derived object.
    Close();
}

bool ParamSettingBySdkIniParser::Open(const std::string& fileName, const std::string& modeSection)
{
    Close();
    // Both names are stored before the load and stay after a failed one, so the file name can
    // still be asked for.
    fileName_ = fileName;
    secondName_ = modeSection;
    reader_ = std::make_unique<CIniParser>();
    return reader_->Load(fileName);
}

void ParamSettingBySdkIniParser::Close()
{
    // Ends the life of the strings Find points to; the file name and second name remain.
    reader_.reset();
}

bool ParamSettingBySdkIniParser::IsOpen() const
{
    // The reader object also exists after a failed load, so its presence alone does not prove that
    // there is anything to read.
    return reader_ != nullptr && reader_->SectionCount() > 0;
}

const std::string* ParamSettingBySdkIniParser::Find(const std::string& key, const std::string& section,
                                                    const std::string& altKey) const
{
    if (!IsOpen())
        return nullptr;
    // A null entry marks a candidate to skip. The section asked for is looked up even when its
    // name is empty, unlike the second name.
    const std::string* sections[2] = {secondName_.empty() ? nullptr : &secondName_, &section};
    const std::string* keys[2] = {key.empty() ? nullptr : &key, altKey.empty() ? nullptr : &altKey};
    // The section is the outer loop, so the alternative key in the mode section wins over the main
    // key in the section asked for. With mode section M, section S, key k and alternative a, the
    // order is M/k, M/a, S/k, S/a.
    for (const std::string* s : sections) {
        unsigned si = 0;
        if (s == nullptr || !reader_->FindSection(*s, si))
            continue;
        for (const std::string* k : keys) {
            unsigned ki = 0;
            // Points into the reader's own storage, so it must be used before the next Open or
            // Close; the getters convert or copy it at once.
            if (k != nullptr && reader_->FindKey(si, *k, ki))
                return &reader_->Sections()[si].Values[ki];
        }
    }
    return nullptr;
}

bool ParamSettingBySdkIniParser::GetString(std::string* out, const std::string& key, const std::string& section,
                                           const std::string& altKey) const
{
    const std::string* text = Find(key, section, altKey);
    if (text == nullptr || out == nullptr)
        return false;
    *out = *text;
    return true;
}

bool ParamSettingBySdkIniParser::GetDouble(double* out, const std::string& key, const std::string& section,
                                           const std::string& altKey) const
{
    const std::string* text = Find(key, section, altKey);
    if (text == nullptr || out == nullptr)
        return false;
    *out = platform::LeadingDouble(*text);
    return true;
}

bool ParamSettingBySdkIniParser::GetFloat(float* out, const std::string& key, const std::string& section,
                                          const std::string& altKey) const
{
    // A local double takes the result, so the caller's preset survives when the key is missing.
    double value = 0.0;
    if (out == nullptr || !GetDouble(&value, key, section, altKey))
        return false;
    // A finite value beyond the float range becomes the infinity of its sign rather than undefined.
    constexpr double kMax = std::numeric_limits<float>::max();
    // For example, 1e39 becomes positive infinity. A NaN fails both comparisons and is passed on
    // by the plain cast.
    if (value > kMax)
        *out = std::numeric_limits<float>::infinity();
    else if (value < -kMax)
        *out = -std::numeric_limits<float>::infinity();
    else
        *out = static_cast<float>(value);
    return true;
}

bool ParamSettingBySdkIniParser::GetBool(bool* out, const std::string& key, const std::string& section,
                                         const std::string& altKey) const
{
    // Goes through the limiting integer getter, so 4294967296 still counts as true; cutting it to
    // its low 32 bits would give 0 and false.
    int32_t value = 0;
    if (out == nullptr || !GetInt(&value, key, section, altKey))
        return false;
    *out = value != 0;
    return true;
}

bool ParamSettingBySdkIniParser::GetInt(int32_t* out, const std::string& key, const std::string& section,
                                        const std::string& altKey) const
{
    const std::string* text = Find(key, section, altKey);
    if (text == nullptr || out == nullptr)
        return false;
    // Read in 64 bits so that the limits apply before narrowing: 3000000000 is stored as
    // 2147483647.
    const int64_t value = platform::LeadingInt64(*text);
    constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    *out = static_cast<int32_t>(value < kMin ? kMin : value > kMax ? kMax : value);
    return true;
}

// Unlike GetInt this does not limit the value but keeps its low 32 bits: 3000000000 stays as it
// is, and -1 becomes 4294967295.
bool ParamSettingBySdkIniParser::GetUInt(uint32_t* out, const std::string& key, const std::string& section,
                                         const std::string& altKey) const
{
    const std::string* text = Find(key, section, altKey);
    if (text == nullptr || out == nullptr)
        return false;
    *out = static_cast<uint32_t>(platform::LeadingInt64(*text));
    return true;
}

bool ParamSettingBySdkIniParser::SetString(std::string, const std::string&, const std::string&)
{
    return false;
}
bool ParamSettingBySdkIniParser::SetDouble(double, const std::string&, const std::string&)
{
    return false;
}
bool ParamSettingBySdkIniParser::SetFloat(float, const std::string&, const std::string&)
{
    return false;
}
bool ParamSettingBySdkIniParser::SetBool(bool, const std::string&, const std::string&)
{
    return false;
}
bool ParamSettingBySdkIniParser::SetInt(int32_t, const std::string&, const std::string&)
{
    return false;
}
bool ParamSettingBySdkIniParser::SetUInt(uint32_t, const std::string&, const std::string&)
{
    return false;
}

} // namespace vexa_calib_portable
