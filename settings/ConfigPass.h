#pragma once
// Internal helpers of the configuration readers: the choice of parser and one read pass, which
// takes each key from its base section (first pass) or from the mode section (second pass).
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "settings/IniParser.h"

namespace settings::detail {

// The cached parser, or (update set) a fresh load of path into `fresh`; null when that load fails.
inline const CIniParser* ChooseParser(const CIniParser& cached, const std::string& path, bool update, CIniParser& fresh)
{
    if (!update)
        return &cached;
    return fresh.Load(path) ? &fresh : nullptr;
}

class ConfigPass {
public:
    // mode null: the base pass; otherwise every key is read from *mode.
    ConfigPass(const CIniParser& ini, const std::string* mode) : ini_(ini), mode_(mode) {}

    bool First() const { return mode_ == nullptr; }
    std::string_view Section(std::string_view base) const { return mode_ ? std::string_view(*mode_) : base; }

    bool Int(std::string_view base, std::string_view key, int32_t& value) const
    {
        return ini_.GetInt(Section(base), key, value);
    }
    bool Bool(std::string_view base, std::string_view key, bool& value) const
    {
        return ini_.GetBool(Section(base), key, value);
    }
    bool Float(std::string_view base, std::string_view key, float& value) const
    {
        return ini_.GetFloat(Section(base), key, value);
    }
    bool Double(std::string_view base, std::string_view key, double& value) const
    {
        return ini_.GetDouble(Section(base), key, value);
    }
    // An integer key stored into an unsigned field as its low bits (300 into a byte gives 44).
    template <typename T>
    bool LowBits(std::string_view base, std::string_view key, T& value) const
    {
        static_assert(std::is_unsigned_v<T>);
        int32_t v = 0;
        if (!Int(base, key, v))
            return false;
        value = static_cast<T>(static_cast<uint32_t>(v));
        return true;
    }

private:
    const CIniParser& ini_;
    const std::string* mode_;
};

// Runs body(pass) for the base pass and, when mode is not empty, for the mode pass.
template <typename Body>
void RunPasses(const CIniParser& ini, const std::string& mode, Body&& body)
{
    body(ConfigPass(ini, nullptr));
    if (!mode.empty())
        body(ConfigPass(ini, &mode));
}

template <typename T>
void Limit(T& value, T low, T high)
{
    value = std::clamp(value, low, high);
}

template <typename T>
void AtLeast(T& value, T low)
{
    value = std::max(value, low);
}

} // namespace settings::detail
