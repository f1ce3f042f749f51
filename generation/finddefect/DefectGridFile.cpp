/*
 * Finds the first numbered group section whose frame equals the requested one and reads its
 * coordinate lists into the output. Candidate sections are collected and sorted by number, then
 * tried in turn: a group for another frame is passed over, while a malformed one ends the search
 * with failure. A shared flag travels through the integer reads to tell bad text from a missing
 * key, because missing keys often have a default.
 */
#include "generation/finddefect/DefectGridFile.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Text.h"

namespace finddefect {

namespace {

// A key's integer: nullopt when missing; `broken` when present but not entirely an integer.
std::optional<int64_t> ReadInt(const CIniParser& ini, const std::string& section, const std::string& key, bool& broken)
{
    // The flag is only ever set here, never cleared, so a caller can read several keys in a row
    // and test it once afterwards.
    std::string text;
    if (!ini.GetString(section, key, text)) {
        return std::nullopt;
    }
    std::string_view v(text);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) {
        v.remove_prefix(1);
    }
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n')) {
        v.remove_suffix(1);
    }
    const std::optional<int64_t> value = platform::ParseInt64(v);
    if (!value) {
        broken = true;
    }
    return value;
}

// The group numbers 1 ... groups that name a section, in ascending order.
std::vector<std::pair<int64_t, std::string>> GroupSections(const CIniParser& ini, int64_t groups)
{
    std::vector<std::pair<int64_t, std::string>> found;
    for (const std::string& name : ini.SectionNames()) {
        // Six characters guarantee at least one after "group", which makes the front() call on the
        // digits valid.
        if (name.size() < 6 || !EqualsNoCase(std::string_view(name).substr(0, 5), "group", false)) {
            continue;
        }
        const std::string_view digits = std::string_view(name).substr(5);
        // Refusing a leading zero keeps "group01" from standing for group 1.
        if (digits.front() == '0' ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const std::optional<int64_t> k = platform::ParseInt64(digits);
        if (k && *k >= 1 && *k <= groups) {
            found.emplace_back(*k, name);
        }
    }
    // Names that differ only in case, such as "Group1" and "group1", share a number; the stable
    // sort keeps them in listing order, so unique leaves the one listed first.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    found.erase(
        std::unique(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
        found.end());
    return found;
}

// One coordinate list "%c%c%d" of n entries below limit; false when it breaks a rule.
bool ReadList(const CIniParser& ini, const std::string& section, char letter, char axis, int64_t n, int64_t limit,
              std::vector<int32_t>& out, bool& broken)
{
    out.clear();
    for (int64_t k = 1; k <= n; ++k) {
        const std::string key = std::string(1, letter) + axis + std::to_string(k);
        std::optional<int64_t> v = ReadInt(ini, section, key, broken);
        if (broken) {
            return false;
        }
        if (!v) {
            if (k == 1) {
                v = 0;
            } else if (k == 2) {
                return false;
            } else {
                // A missing coordinate from the third on repeats the previous step: after 0 and
                // 256 it becomes 2 * 256 - 0 = 512. The sum is done in 64 bits and meets the same
                // limit check below as a value that was read.
                v = 2 * int64_t(out[size_t(k - 2)]) - out[size_t(k - 3)];
            }
        }
        if ((k == 1 && *v != 0) || (k > 1 && *v <= out.back()) || *v >= limit) {
            return false;
        }
        out.push_back(static_cast<int32_t>(*v));
    }
    return true;
}

// Skip lets the search move on to the next group; Broken and Read both end it.
enum class Group { Skip, Broken, Read };

Group ReadGroup(const CIniParser& ini, const std::string& s, int32_t W, int32_t H, int32_t originX, int32_t originY,
                DefectGridFile& out)
{
    // A missing key counts as 0 here, so a group without offsets fits a frame at origin (0, 0),
    // whereas one without a width or height fits none, as the caller admits only sizes of at least
    // 1.
    bool broken = false;
    const int64_t width = ReadInt(ini, s, "Width", broken).value_or(0);
    const int64_t height = ReadInt(ini, s, "Height", broken).value_or(0);
    const int64_t x = ReadInt(ini, s, "OffsetX", broken).value_or(0);
    const int64_t y = ReadInt(ini, s, "OffsetY", broken).value_or(0);
    if (broken) {
        return Group::Broken;
    }
    if (width != W || height != H || x != originX || y != originY) {
        return Group::Skip;
    }
    static constexpr char kLetters[3] = {'A', 'B', 'C'};
    for (int l = 0; l < 3; ++l) {
        const char c = kLetters[l];
        DefectGridLetter& letter = out.letters[l];
        // Resetting first leaves an absent letter empty even when the caller passes in a used
        // object. After a Broken result the output may be partly filled.
        letter = DefectGridLetter{};
        const std::optional<int64_t> nx = ReadInt(ini, s, std::string("Count") + c + "X", broken);
        const std::optional<int64_t> ny = ReadInt(ini, s, std::string("Count") + c + "Y", broken);
        if (broken) {
            return Group::Broken;
        }
        // The X count alone decides whether B or C exists. For A a missing count falls through as
        // 0 and fails the range check below.
        if (!nx && l > 0) {
            continue; // the letter is absent
        }
        const int64_t countX = nx.value_or(0);
        const int64_t countY = ny.value_or(0);
        // The counts are bounded before the lists are read, so a huge number in the file cannot
        // drive a long loop or a large allocation.
        if (!ny || countX < 1 || countX > W || countY < 1 || countY > H ||
            !ReadList(ini, s, c, 'X', countX, W, letter.X, broken) ||
            !ReadList(ini, s, c, 'Y', countY, H, letter.Y, broken)) {
            return Group::Broken;
        }
        letter.present = true;
    }
    return Group::Read;
}

} // namespace

bool ReadDefectGridFile(const CIniParser& ini, int32_t W, int32_t H, int32_t originX, int32_t originY,
                        DefectGridFile& out)
{
    bool broken = false;
    const int64_t groups = ReadInt(ini, "basic", "Groups", broken).value_or(0);
    if (broken || W < 1 || H < 1) {
        return false;
    }
    for (const auto& [number, section] : GroupSections(ini, groups)) {
        switch (ReadGroup(ini, section, W, H, originX, originY, out)) {
        case Group::Read: return true;
        case Group::Broken: return false;
        case Group::Skip: break;
        }
    }
    return false;
}

} // namespace finddefect
