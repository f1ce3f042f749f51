// INI files in memory: parsing, typed look-ups and the writer.
#include "settings/IniParser.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

#include "platform/AtomicFile.h"
#include "platform/Text.h"
#include "settings/Utilities.h"

namespace {

// Only the 26 ASCII letters change, whatever the locale. Bytes of multi-byte UTF-8 characters pass
// through as they are, so accented letters in names still compare case-sensitively.
char UpperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The whole file, or nullopt when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& path)
{
    std::string content;
    if (platform::ReadWholeFile(path, &content) != platform::FileRead::Read)
        return std::nullopt;
    return content;
}

// The empty check keeps the null data pointer of a default string_view away from fwrite.
bool PutText(std::FILE* f, std::string_view text)
{
    return text.empty() || std::fwrite(text.data(), 1, text.size(), f) == text.size();
}

// Unused pieces default to empty and write nothing, so one helper serves headers, comments,
// assignments and blank lines. The chain stops at the first piece that fails.
bool PutLine(std::FILE* f, std::string_view a, std::string_view b = {}, std::string_view c = {},
             std::string_view d = {})
{
    return PutText(f, a) && PutText(f, b) && PutText(f, c) && PutText(f, d) && PutText(f, "\r\n");
}

} // namespace

bool EqualsNoCase(std::string_view a, std::string_view b, bool exact)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i])
            continue;
        if (exact || UpperAscii(a[i]) != UpperAscii(b[i]))
            return false;
    }
    return true;
}

// Nothing is cleared first, so parsing a second file overlays it: equal keys take the newer value,
// the rest stays. An unreadable file gives false even when the object already holds sections, and
// so does a file holding only comments when the object had no section before.
bool CIniParser::Parse(const std::string& path)
{
    path_ = path;
    const auto content = ReadWholeFile(path);
    if (!content)
        return false;

    // Stays empty until the first header, so assignments above any header land in a section with
    // an empty name, which the writer puts out as "[]".
    std::string current; // current section name
    size_t pos = 0;
    const std::string& text = *content;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        // Steps past the line feed. For a last line without one, end is the text size, so pos
        // becomes size + 1 and the loop ends.
        pos = end + 1;

        // Without this, values from CR LF files would keep a trailing carriage return, and the
        // writer would add another one.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        // The earliest marker wins: "a=b;c" is key "a" with value "b;c", while "a;b=c" is a
        // comment holding "b=c".
        const size_t marker = line.find_first_of(";#[=");
        if (marker == std::string_view::npos)
            continue;
        switch (line[marker]) {
        case ';':
        case '#': {
            const std::string_view comment = line.substr(marker + 1);
            // Section comments are kept apart from the keys, so a save writes them directly below
            // the header wherever they stood, and with ";" even if they began with "#".
            if (!sections_.empty()) {
                unsigned index = 0;
                if (FindSection(current, index))
                    sections_[index].Comments.emplace_back(comment);
            } else {
                fileComments_.emplace_back(comment);
            }
            break;
        }
        case '[': {
            // The last bracket closes the name, so "[a]b]" names the section "a]b". A header
            // without a closing bracket is ignored, and the lines after it still belong to the
            // previous section.
            const size_t close = line.find_last_of(']');
            if (close == std::string_view::npos || close < marker)
                break;
            current.assign(line.substr(marker + 1, close - marker - 1));
            // A repeated header adds no second section; its keys merge into the first one of that
            // name.
            AddSection(current);
            break;
        }
        default: // '='
            // A duplicate key overwrites the earlier value but keeps the first spelling and
            // position. Spaces count: "Gain = 5" stores the key "Gain " with its blank, which a
            // look-up of "Gain" does not find.
            SetString(current, line.substr(0, marker), line.substr(marker + 1), true);
            break;
        }
    }
    return SectionCount() > 0;
}

bool CIniParser::Load(const std::string& path)
{
    if (Parse(path))
        return true;
    RestoreFromBackup(path);
    return Parse(path);
}

void CIniParser::RestoreFromBackup(const std::string& path)
{
    if (path.empty()) // no file, and never a ".bak" of the current directory
        return;
    const auto backup = ReadWholeFile(path + ".bak");
    if (!backup)
        return;
    // Through a temporary file, so a failed copy never leaves a half-written file behind.
    (void)platform::WriteFileAtomically(path, backup->data(), backup->size());
}

bool CIniParser::Save(const std::string& path, bool backup)
{
    // The backup receives the same new content as the file, not the previous version. It goes
    // first because Write records its path; the second call leaves path_ on the real file.
    if (backup)
        (void)Write(path + ".bak");
    return Write(path);
}

bool CIniParser::Write(const std::string& path)
{
    path_ = path;
    return platform::WriteFileAtomically(path, [this](std::FILE* f) {
        for (const auto& comment : fileComments_) {
            if (!PutLine(f, ";", comment))
                return false;
        }
        if (!fileComments_.empty() && !PutLine(f, ""))
            return false;
        // sections_ and sectionNames_ are parallel, as are Keys and Values, so every change must
        // keep each pair equally long.
        for (size_t i = 0; i < sections_.size(); ++i) {
            const IniSection& section = sections_[i];
            if (!PutLine(f, "[", sectionNames_[i], "]"))
                return false;
            for (const auto& comment : section.Comments) {
                if (!PutLine(f, ";", comment))
                    return false;
            }
            for (size_t k = 0; k < section.Keys.size(); ++k) {
                if (!PutLine(f, section.Keys[k], "=", section.Values[k]))
                    return false;
            }
            if (!PutLine(f, ""))
                return false;
        }
        return true;
    });
}

void CIniParser::Clear()
{
    sections_.clear();
    sectionNames_.clear();
    fileComments_.clear();
}

bool CIniParser::FindSection(std::string_view name, unsigned& index) const
{
    for (size_t i = 0; i < sectionNames_.size(); ++i) {
        if (EqualsNoCase(sectionNames_[i], name, false)) {
            index = static_cast<unsigned>(i);
            return true;
        }
    }
    return false;
}

// The result is the new section's index only if one was added. With sections A and B, adding "a"
// returns 1, not 0, so call FindSection first, as SetString does.
unsigned CIniParser::AddSection(std::string_view name)
{
    unsigned index = 0;
    if (!FindSection(name, index)) {
        sections_.emplace_back();
        sectionNames_.emplace_back(name);
    }
    return static_cast<unsigned>(sections_.size() - 1);
}

bool CIniParser::FindKey(unsigned sectionIndex, std::string_view key, unsigned& index) const
{
    if (sectionIndex >= sections_.size())
        return false;
    const auto& keys = sections_[sectionIndex].Keys;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (EqualsNoCase(keys[i], key, false)) {
            index = static_cast<unsigned>(i);
            return true;
        }
    }
    return false;
}

bool CIniParser::AddComment(unsigned sectionIndex, std::string_view text)
{
    if (sectionIndex >= sections_.size())
        return false;
    sections_[sectionIndex].Comments.emplace_back(text);
    return true;
}

// The pointer refers into the stored values, so it must be used before the object is changed
// again.
const std::string* CIniParser::FindValue(std::string_view section, std::string_view key) const
{
    unsigned s = 0;
    unsigned k = 0;
    if (!FindSection(section, s) || !FindKey(s, key, k))
        return nullptr;
    return &sections_[s].Values[k];
}

bool CIniParser::GetString(std::string_view section, std::string_view key, std::string& value) const
{
    const std::string* found = FindValue(section, key);
    if (found == nullptr) {
        value.clear();
        return false;
    }
    value = *found;
    return true;
}

// True means the key exists, not that its text is a number: text without leading digits reads as
// 0.
bool CIniParser::GetInt(std::string_view section, std::string_view key, int32_t& value) const
{
    const std::string* found = FindValue(section, key);
    if (found == nullptr)
        return false;
    // atoi semantics in the C locale; out-of-range values saturate instead of being undefined.
    const int64_t v = platform::LeadingInt64(*found);
    // For example, "3000000000" becomes 2147483647.
    if (v < std::numeric_limits<int32_t>::min())
        value = std::numeric_limits<int32_t>::min();
    else if (v > std::numeric_limits<int32_t>::max())
        value = std::numeric_limits<int32_t>::max();
    else
        value = static_cast<int32_t>(v);
    return true;
}

bool CIniParser::GetBool(std::string_view section, std::string_view key, bool& value) const
{
    int32_t v = 0;
    if (!GetInt(section, key, v))
        return false;
    // Only the leading integer counts, so "1" and "-1" give true, while "true" and "0.5" read as 0
    // and give false.
    value = v != 0;
    return true;
}

bool CIniParser::GetFloat(std::string_view section, std::string_view key, float& value) const
{
    double d = 0.0;
    if (!GetDouble(section, key, d))
        return false;
    // Narrowing a finite double beyond the float range is undefined in C++, so "1e39" is turned
    // into infinity by hand. NaN and infinity convert normally.
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX)
        value = d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    else
        value = static_cast<float>(d);
    return true;
}

bool CIniParser::GetDouble(std::string_view section, std::string_view key, double& value) const
{
    const std::string* found = FindValue(section, key);
    if (found == nullptr)
        return false;
    value = platform::LeadingDouble(*found);
    return true;
}

bool CIniParser::SetString(std::string_view section, std::string_view key, std::string_view value, bool create)
{
    unsigned s = 0;
    if (!FindSection(section, s)) {
        if (!create)
            return false;
        s = AddSection(section);
    }
    // Taken only after AddSection, whose growth of the vector could leave an earlier reference
    // dangling.
    IniSection& target = sections_[s];
    unsigned k = 0;
    if (FindKey(s, key, k)) {
        target.Values[k].assign(value);
        return true;
    }
    if (!create)
        return false;
    target.Keys.emplace_back(key);
    target.Values.emplace_back(value);
    return true;
}

bool WriteIniValue(const wchar_t* section, const wchar_t* key, const wchar_t* value, const wchar_t* path)
{
    if (section == nullptr || key == nullptr || value == nullptr || path == nullptr)
        return false;
    const std::string narrowPath = platform::WideToUtf8(path);
    if (narrowPath.empty())
        return false;
    CIniParser ini;
    if (!ini.Load(narrowPath)) {
        // The file yields no section even from its backup. Keep what it holds in the backup before
        // it is replaced, and write nothing when that copy cannot be made.
        std::error_code ec;
        // The error_code overload does not throw for a missing file; ec is then set, the copy is
        // skipped and Save creates the file.
        const auto size = std::filesystem::file_size(std::filesystem::path(narrowPath), ec);
        if (!ec && size > 0) {
            const auto content = ReadWholeFile(narrowPath);
            if (!content || !platform::WriteFileAtomically(narrowPath + ".bak", content->data(), content->size()))
                return false;
        }
    }
    ini.SetString(platform::WideToUtf8(section), platform::WideToUtf8(key), platform::WideToUtf8(value), true);
    // No backup is requested, because it would overwrite the copy of the old content that may just
    // have been made.
    return ini.Save(narrowPath, false);
}
