#pragma once
// Records the host fills for the engine and the portable core.
//
// FpdParams: the detector description ("fpd params"). Only a few entries carry meaning (flags 0 to 5, values 0 to 17,
// texts 0, 1, 5 and 6); the others are reserved and stay zero or empty.
// SizeParams: the frame geometry ("size params"), 192 words; words 26 to 191 are reserved and zero.
// GenerationParams: a generic generation request. TemplatePathQuery: a request for a template file name.
// The two records with pointers keep their field order with native pointers and alignment; the pointer-free
// SizeParams keeps its byte layout.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexa_calib_portable {

struct FpdParams {
    static constexpr int kFlags = 256;
    static constexpr int kValues = 256;
    static constexpr int kTexts = 64;
    static constexpr int kExtra = 1024;

    // Indices of the entries the engine reads.
    enum Flag { kWorkBuffer = 0, kFactoryTemplate = 1, kFactoryGainInSubset = 2, kFactoryAtBt = 3 };
    enum Value {
        kProductNo = 0,
        kSubProductNo = 1,
        kBitDepth = 3,
        kTriggerMode = 4,
        kPrepCapMode = 5,
        kExpMode = 6,
        kPga = 7,
        kSequenceIntervalTime = 11,
        kEnergyType = 12,
        kPixelType = 15,
        kValue16 = 16,
        kValue17 = 17,
        kReferenceWidth = 13,
        kReferenceHeight = 14,
    };
    // Value of the kTriggerMode entry for free-sync acquisition.
    static constexpr uint32_t kFreeSyncTrigger = 5;
    // Indices of the texts.
    enum Text { kWorkDir = 0, kSubset = 1, kAlternativeSubset = 3, kProductSerialNo = 5, kDllDirPath = 6 };

    uint8_t flags[kFlags];
    uint32_t values[kValues];
    std::wstring wideTexts[kTexts];
    std::string texts[kTexts];
    uint8_t extra[kExtra];

    FpdParams() { Clear(); }

    // Zero flags, values and extra bytes; every text empty.
    void Clear()
    {
        std::fill(std::begin(flags), std::end(flags), uint8_t{0});
        std::fill(std::begin(values), std::end(values), uint32_t{0});
        std::fill(std::begin(extra), std::end(extra), uint8_t{0});
        for (auto& t : wideTexts)
            t.clear();
        for (auto& t : texts)
            t.clear();
    }

    // Compares flags, values and texts; the extra bytes take no part.
    bool operator==(const FpdParams& o) const
    {
        return std::equal(std::begin(flags), std::end(flags), std::begin(o.flags)) &&
               std::equal(std::begin(values), std::end(values), std::begin(o.values)) &&
               std::equal(std::begin(wideTexts), std::end(wideTexts), std::begin(o.wideTexts)) &&
               std::equal(std::begin(texts), std::end(texts), std::begin(o.texts));
    }
};

struct SizeParams {
    static constexpr int kWords = 192;
    // Words that take part in equality.
    static constexpr int kComparedWords = 128;

    enum Word {
        kFullImageWidth = 0,
        kFullImageHeight = 1,
        kBinningMode = 2,
        kZoomMode = 3,
        kCombWiseTypeX = 4,
        kCombWiseTypeY = 5,
        kRoiX1 = 6,
        kRoiX2 = 7,
        kRoiY1 = 8,
        kRoiY2 = 9,
        kDummyLeft = 10,
        kDummyTop = 11,
        kDummyRight = 12,
        kDummyBottom = 13,
        kInfoDummyLeft = 14,
        kInfoDummyTop = 15,
        kInfoDummyRight = 16,
        kInfoDummyBottom = 17,
        kProductNo = 18,
        kSubProductNo = 19,
        kColumnPartWidth = 20,
        kRowPartHeight = 21,
        kFirstRowPartHeight = 22,
    };

    uint32_t words[kWords] = {};

    uint32_t& operator[](int index) { return words[index]; }
    uint32_t operator[](int index) const { return words[index]; }
    void Clear() { std::fill(std::begin(words), std::end(words), uint32_t{0}); }

    // Equal when the first 128 words are equal.
    bool operator==(const SizeParams& o) const { return std::equal(words, words + kComparedWords, o.words); }
};
static_assert(sizeof(SizeParams) == 768);

// A generation request; the engine keeps a copy, the core normalises its own copy.
struct GenerationParams {
    uint32_t template_routine = 0;                                // TemplateRoutine
    uint32_t image_series = 1;                                    // series kind of the request
    uint32_t image_count_of_group = 0;                            // frames per group
    uint32_t group_count_of_data = 0;                             // number of groups
    uint32_t group_count_of_data_tail = 0;                        // number of trailing groups
    uint8_t group_has_two_half_light_and_dark = 0;                // bool
    uint8_t maintenance_total_frames_and_valid_frames_inside = 0; // bool: frame counts published to the host
    uint8_t must_whole_images_every_group = 0;                    // bool
    uint8_t defect_series_option = 0;                             // bool
    uint32_t gain_type = 0;             // 0 plain, 1 factory gain, 4 two-frame concise request
    uint32_t defect_type = 0;           // 3 factory defect
    uint8_t use_portable_pipeline = 0;  // bool: frames take the core's road
    uint8_t enable_lag2 = 0;            // bool
    uint32_t offset_type = 0;           // 1 factory offset
    std::vector<uint32_t> group_values; // one per group; exactly group_count_of_data when above 1
    uint8_t dawn_image_count = 0;       // leading frames handled apart from the accumulated ones
    uint64_t apply_template_items = 0;  // TemplateKind bits applied while generating
    uint8_t reserved[55] = {};
};

// Copies every field, the group values by value; nothing for a null argument.
inline void CopyGenerationParams(GenerationParams* dst, const GenerationParams* src)
{
    if (dst != nullptr && src != nullptr && dst != src)
        *dst = *src;
}

// A request for the name or path of a template file.
struct TemplatePathQuery {
    std::string* result = nullptr; // receives the name or the path
    uint32_t kind = 0;             // TemplateKind
    uint8_t energy_index = 0;      // 1-based energy index of the "_t" tag; 0 gives the placeholder "%d"
    uint8_t name_only = 0;         // 1: the file name alone; 0: directory and name
    uint8_t size_directory = 0;    // 1: the alternative subset and the reference size
    uint32_t gain_variant = 0;     // 1: factory gain name
    uint32_t defect_variant = 0;   // 1, 3 factory; 2, 4 user-edit; 5, 8 live; 7 merged
    uint8_t no_fallback = 0;       // 1: never fall back to the full-size name for a ROI
    uint32_t offset_variant = 0;   // 1: factory offset name
    uint8_t reserved[40] = {};

    TemplatePathQuery() = default;
    TemplatePathQuery(std::string* resultText, uint32_t templateKind, uint8_t energyIndex, uint8_t nameOnly,
                      uint8_t sizeDirectory, uint8_t noFallback)
        : result(resultText), kind(templateKind), energy_index(energyIndex), name_only(nameOnly),
          size_directory(sizeDirectory), no_fallback(noFallback)
    {}
};
static_assert(offsetof(TemplatePathQuery, result) == 0);

} // namespace vexa_calib_portable
