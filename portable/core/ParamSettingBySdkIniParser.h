#pragma once
// ParamSetting over an INI file read by CIniParser, with the mode section as the second name. Writing is not
// supported: every setter answers false.
#include <memory>
#include <string>

#include "portable/core/ParamSetting.h"
#include "settings/IniParser.h"

namespace vexa_calib_portable {

class ParamSettingBySdkIniParser : public ParamSetting {
public:
    ParamSettingBySdkIniParser() = default;
    ~ParamSettingBySdkIniParser() override;

    // Closes, keeps both names, loads the file (falling back to its ".bak" copy) and answers the load result.
    bool Open(const std::string& fileName, const std::string& modeSection) override;
    void Close() override;
    // A reader exists and holds at least one section.
    bool IsOpen() const override;

    bool GetString(std::string* out, const std::string& key, const std::string& section,
                   const std::string& altKey) const override;
    bool GetDouble(double* out, const std::string& key, const std::string& section,
                   const std::string& altKey) const override;
    bool GetFloat(float* out, const std::string& key, const std::string& section,
                  const std::string& altKey) const override;
    bool GetBool(bool* out, const std::string& key, const std::string& section,
                 const std::string& altKey) const override;
    bool GetInt(int32_t* out, const std::string& key, const std::string& section,
                const std::string& altKey) const override;
    bool GetUInt(uint32_t* out, const std::string& key, const std::string& section,
                 const std::string& altKey) const override;

    bool SetString(std::string value, const std::string& key, const std::string& section) override;
    bool SetDouble(double value, const std::string& key, const std::string& section) override;
    bool SetFloat(float value, const std::string& key, const std::string& section) override;
    bool SetBool(bool value, const std::string& key, const std::string& section) override;
    bool SetInt(int32_t value, const std::string& key, const std::string& section) override;
    bool SetUInt(uint32_t value, const std::string& key, const std::string& section) override;

private:
    // The text of the first (section, key) candidate that exists, or null.
    const std::string* Find(const std::string& key, const std::string& section, const std::string& altKey) const;

    std::unique_ptr<CIniParser> reader_;
};

} // namespace vexa_calib_portable
