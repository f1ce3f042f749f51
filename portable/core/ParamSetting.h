#pragma once
// Typed configuration access of the portable core. Every getter looks the key up in the second name's section
// first (when it is not empty), then in the section asked for, each time under the key and then under altKey
// (when not empty); at the first hit it converts and stores the value and answers true. When nothing is found,
// or the source is not open, it answers false and leaves the out value as it was, so the caller's preset value
// is the default.
#include <cstdint>
#include <string>

namespace vexa_calib_portable {

class ParamSetting {
public:
    ParamSetting() = default;
    virtual ~ParamSetting() = default;
    ParamSetting(const ParamSetting&) = delete;
    ParamSetting& operator=(const ParamSetting&) = delete;

    virtual bool Open(const std::string& fileName, const std::string& modeSection) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual const std::string& GetFileName() const { return fileName_; }
    // The mode section, consulted before the section asked for; empty when there is none.
    virtual const std::string& GetSecondName() const { return secondName_; }

    virtual bool GetString(std::string* out, const std::string& key, const std::string& section,
                           const std::string& altKey) const = 0;
    // Leading decimal number of the text; 0 when there is none.
    virtual bool GetDouble(double* out, const std::string& key, const std::string& section,
                           const std::string& altKey) const = 0;
    virtual bool GetFloat(float* out, const std::string& key, const std::string& section,
                          const std::string& altKey) const = 0;
    // Integer conversion, true when not 0.
    virtual bool GetBool(bool* out, const std::string& key, const std::string& section,
                         const std::string& altKey) const = 0;
    virtual bool GetInt(int32_t* out, const std::string& key, const std::string& section,
                        const std::string& altKey) const = 0;
    // Leading decimal integer of the text, stored as unsigned.
    virtual bool GetUInt(uint32_t* out, const std::string& key, const std::string& section,
                         const std::string& altKey) const = 0;

    virtual bool SetString(std::string value, const std::string& key, const std::string& section) = 0;
    virtual bool SetDouble(double value, const std::string& key, const std::string& section) = 0;
    virtual bool SetFloat(float value, const std::string& key, const std::string& section) = 0;
    virtual bool SetBool(bool value, const std::string& key, const std::string& section) = 0;
    virtual bool SetInt(int32_t value, const std::string& key, const std::string& section) = 0;
    virtual bool SetUInt(uint32_t value, const std::string& key, const std::string& section) = 0;

protected:
    std::string fileName_;
    std::string secondName_;
};

} // namespace vexa_calib_portable
