#pragma once
// The host's numeric parameters as the engine reads and writes them through the callback.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fpdhost {

// One served value: the number and, for text parameters, the text.
struct HostParamValue {
    int32_t value = 0;
    std::string text;
};

// What the detector description gives the host about its panel.
struct DetectorGeometry {
    int32_t productCode = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitDepth = 16;
    int32_t dummyTop = 0;
    int32_t dummyBottom = 0;
    int32_t dummyLeft = 0;
    int32_t dummyRight = 0;
    int32_t halfSplit = 0; // non-zero: the panel reads out in two halves (split column flags)
};

// The geometry of a product of the built-in product table; nullopt for an unknown code.
std::optional<DetectorGeometry> GeometryOfProduct(int32_t productCode);

// A parameter file line the host did not take.
struct RejectedEntry {
    std::string key;
    std::string reason;
};

// Parameters by id. Ids never given read as 0 with an empty text. Values the engine writes are
// kept, so a later read of the same id returns them, and are recorded in the order written.
class HostParameters {
public:
    HostParameters() = default;

    // The parameters a detector of this geometry reports: product code, full frame size, bit depth,
    // the four dummy margins and, for a panel read out in halves, 1013.
    static HostParameters ForDetector(const DetectorGeometry& geometry);

    void Put(int32_t id, int32_t value);
    void PutText(int32_t id, std::string text);

    // Reads section [params] of an INI file: each key is a decimal id, each value a number
    // (decimal, or hexadecimal with 0x) or a text. A numeric value sets the number and the text;
    // any other value sets the text and the number 0. Entries given here replace earlier ones.
    // Blanks around keys and values are dropped. Keys that are not ids are skipped and listed in
    // `rejected`. false when the file cannot be read.
    bool LoadFile(const std::filesystem::path& path, std::vector<RejectedEntry>* rejected);

    HostParamValue Get(int32_t id) const;
    bool Has(int32_t id) const { return values_.count(id) != 0; }

    // A write from the engine.
    void Record(int32_t id, int32_t value);
    const std::vector<std::pair<int32_t, int32_t>>& Written() const { return written_; }

private:
    std::map<int32_t, HostParamValue> values_;
    std::vector<std::pair<int32_t, int32_t>> written_;
};

// Parses a whole decimal id; false for anything else or a value outside 32 bits.
bool ParseParamId(const std::string& key, int32_t* id);
// Parses a whole decimal or 0x-hexadecimal number that fits 32 bits (signed, or unsigned for
// hexadecimal, stored as its bit pattern).
bool ParseParamNumber(const std::string& text, int32_t* value);

} // namespace fpdhost
