#pragma once
// INI files: the whole file in memory, typed look-ups by section and key, and a writer.
//
// Syntax: a line is a comment (";" or "#"), a section header ("[name]") or an assignment
// ("key=value"), decided by whichever of ";", "#", "[" and "=" comes first; other lines are ignored.
// Names, keys and values are stored as raw text (nothing is trimmed). Look-ups ignore ASCII case.
// Numbers are read with atoi/atof semantics in the C locale ('.' is always the decimal point).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One section: keys and values in parallel, and the comment lines met while it was current.
struct IniSection {
    std::vector<std::string> Keys{};
    std::vector<std::string> Values{};
    std::vector<std::string> Comments{};
};

// Equal length and every byte equal, or (unless exact) equal after toupper of ASCII letters.
bool EqualsNoCase(std::string_view a, std::string_view b, bool exact);

class CIniParser {
public:
    CIniParser() = default;
    virtual ~CIniParser() = default;
    CIniParser(const CIniParser&) = default;
    CIniParser& operator=(const CIniParser&) = default;
    CIniParser(CIniParser&&) = default;
    CIniParser& operator=(CIniParser&&) = default;

    // Reads the file into the object, adding to what it already holds; true when the object
    // holds at least one section afterwards.
    bool Parse(const std::string& path);
    // Parse; when that fails, restore path + ".bak" over path and parse once more.
    bool Load(const std::string& path);
    // Copies path + ".bak" over path; every failure is swallowed.
    static void RestoreFromBackup(const std::string& path);
    // With backup, first writes path + ".bak" (result ignored); then writes path.
    bool Save(const std::string& path, bool backup);
    // Writes the object (CR LF line ends) through a temporary file renamed over path, so a failed
    // write leaves the previous file intact. false when any step of the write fails.
    bool Write(const std::string& path);
    // Drops every section, section name and file comment; the path stays.
    void Clear();

    unsigned SectionCount() const { return static_cast<unsigned>(sections_.size()); }
    bool FindSection(std::string_view name, unsigned& index) const;
    // Appends an empty section unless one of that name exists; returns the index of the last section.
    unsigned AddSection(std::string_view name);
    bool FindKey(unsigned sectionIndex, std::string_view key, unsigned& index) const;
    bool AddComment(unsigned sectionIndex, std::string_view text);

    // Missing section or key: false; GetString empties its output, the others leave theirs untouched.
    bool GetString(std::string_view section, std::string_view key, std::string& value) const;
    bool GetInt(std::string_view section, std::string_view key, int32_t& value) const;
    bool GetBool(std::string_view section, std::string_view key, bool& value) const;
    bool GetFloat(std::string_view section, std::string_view key, float& value) const;
    bool GetDouble(std::string_view section, std::string_view key, double& value) const;
    // Sets the value of an existing key; with create, adds a missing section and key.
    bool SetString(std::string_view section, std::string_view key, std::string_view value, bool create);

    const std::string& Path() const { return path_; }
    const std::vector<IniSection>& Sections() const { return sections_; }
    const std::vector<std::string>& SectionNames() const { return sectionNames_; }
    const std::vector<std::string>& FileComments() const { return fileComments_; }

private:
    const std::string* FindValue(std::string_view section, std::string_view key) const;

    std::string path_{};
    std::vector<IniSection> sections_{};
    std::vector<std::string> sectionNames_{};
    std::vector<std::string> fileComments_{};
};

// Changes one value of an INI file on disk: loads it (a missing file is created), sets the key
// (adding section and key when missing) and saves it without backup. Nothing happens for a null
// argument. A file that exists, is not empty and cannot be parsed (nor restored from its backup) is
// first copied to path + ".bak" so its content is not lost. false when nothing was written.
bool WriteIniValue(const wchar_t* section, const wchar_t* key, const wchar_t* value, const wchar_t* path);
