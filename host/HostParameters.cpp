// The host parameter table: defaults, INI overrides and look-ups.
#include "host/HostParameters.h"

#include "HostParams.h"
#include "platform/Text.h"
#include "settings/IniParser.h"
#include "settings/ProdManager.h"

#include <charconv>
#include <fstream>
#include <limits>

namespace fpdhost {

namespace {
constexpr const char* kParamsSection = "params";

// Strips blanks and tabs only; a text made of nothing else becomes empty.
std::string TrimBlanks(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}
} // namespace

// Parsed in 64 bits first so that a number such as 3000000000 is refused instead of wrapping to a
// negative id. `*id` is left alone on failure.
bool ParseParamId(const std::string& key, int32_t* id)
{
    const auto parsed = platform::ParseInt64(key);
    if (!parsed || *parsed < std::numeric_limits<int32_t>::min() || *parsed > std::numeric_limits<int32_t>::max())
        return false;
    *id = static_cast<int32_t>(*parsed);
    return true;
}

// Hexadecimal text is read as a 32-bit pattern, so 0xFFFFFFFF gives -1, while the decimal
// 4294967295 is refused by the signed range check. `*value` changes only on success.
bool ParseParamNumber(const std::string& text, int32_t* value)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        uint32_t bits = 0;
        // std::from_chars does not accept the 0x prefix, so parsing starts behind it.
        const char* first = text.data() + 2;
        const char* last = text.data() + text.size();
        const auto [end, ec] = std::from_chars(first, last, bits, 16);
        // Rejects more than 32 bits as well as trailing characters: 0x12G stops at the G, before
        // `last`.
        if (ec != std::errc() || end != last)
            return false;
        *value = static_cast<int32_t>(bits);
        return true;
    }
    return ParseParamId(text, value);
}

// The fields are copied out while the local table is still alive, so the result does not depend on
// it. An unknown product gives nullopt rather than an empty geometry.
std::optional<DetectorGeometry> GeometryOfProduct(int32_t productCode)
{
    const CFpdProdManager table;
    const ProdInfo* info = table.FindProduct(productCode);
    if (info == nullptr)
        return std::nullopt;
    DetectorGeometry geometry;
    geometry.productCode = productCode;
    geometry.width = static_cast<int32_t>(info->Width);
    geometry.height = static_cast<int32_t>(info->Height);
    geometry.bitDepth = static_cast<int32_t>(info->BitDepth);
    geometry.dummyTop = static_cast<int32_t>(info->DummyTop);
    geometry.dummyBottom = static_cast<int32_t>(info->DummyBottom);
    geometry.dummyLeft = static_cast<int32_t>(info->DummyLeft);
    geometry.dummyRight = static_cast<int32_t>(info->DummyRight);
    geometry.halfSplit = static_cast<int32_t>(info->HalfSplit);
    return geometry;
}

HostParameters HostParameters::ForDetector(const DetectorGeometry& geometry)
{
    HostParameters params;
    params.Put(HostParamId::ProductCode, geometry.productCode);
    params.Put(HostParamId::FullImageWidth, geometry.width);
    params.Put(HostParamId::FullImageHeight, geometry.height);
    params.Put(HostParamId::BitDepth, geometry.bitDepth);
    params.Put(HostParamId::DummyTop, geometry.dummyTop);
    params.Put(HostParamId::DummyBottom, geometry.dummyBottom);
    params.Put(HostParamId::DummyLeft, geometry.dummyLeft);
    params.Put(HostParamId::DummyRight, geometry.dummyRight);
    // Only detectors with a half split get this entry; for the others the id stays absent and
    // Get() returns its default.
    if (geometry.halfSplit != 0)
        params.Put(HostParamId::NoDoubleBadLine, 1);
    return params;
}

// Entries are laid over what the table already holds, so the defaults must be in place before the
// file is loaded. Returns false only when the file cannot be opened; a bad key is skipped and
// reported through `rejected`, which may be null.
bool HostParameters::LoadFile(const std::filesystem::path& path, std::vector<RejectedEntry>* rejected)
{
    // Opened once just to tell an unreadable file from one with nothing in it, since a failed
    // Parse() below still counts as success.
    if (!std::ifstream(path).is_open())
        return false;
    CIniParser ini;
    if (!ini.Parse(path.string()))
        return true; // readable but without sections: nothing to take
    unsigned section = 0;
    if (!ini.FindSection(kParamsSection, section))
        return true;
    const IniSection& entries = ini.Sections()[section];
    // Keys and values are parallel lists; stopping at the shorter one keeps both look-ups in
    // range.
    for (size_t i = 0; i < entries.Keys.size() && i < entries.Values.size(); ++i) {
        const std::string key = TrimBlanks(entries.Keys[i]);
        const std::string text = TrimBlanks(entries.Values[i]);
        int32_t id = 0;
        if (!ParseParamId(key, &id)) {
            if (rejected != nullptr)
                rejected->push_back({key, "not a parameter id"});
            continue;
        }
        int32_t value = 0;
        // The text is kept as written next to the number: 0x10 is stored as 16 with the text
        // "0x10". Text that is no number is not an error; it is stored with the value 0.
        if (ParseParamNumber(text, &value))
            values_[id] = HostParamValue{value, text};
        else
            values_[id] = HostParamValue{0, text};
    }
    return true;
}

// Replaces an earlier entry whole, so the text never keeps the spelling of an old value.
void HostParameters::Put(int32_t id, int32_t value)
{
    values_[id] = HostParamValue{value, std::to_string(value)};
}

void HostParameters::PutText(int32_t id, std::string text)
{
    values_[id] = HostParamValue{0, std::move(text)};
}

// Returns a copy and, unlike operator[], adds no entry for an unknown id.
HostParamValue HostParameters::Get(int32_t id) const
{
    const auto it = values_.find(id);
    return it == values_.end() ? HostParamValue{} : it->second;
}

// The table keeps just the latest value, while `written_` gains an entry per write in call order,
// repeats included.
void HostParameters::Record(int32_t id, int32_t value)
{
    Put(id, value);
    written_.emplace_back(id, value);
}

} // namespace fpdhost
