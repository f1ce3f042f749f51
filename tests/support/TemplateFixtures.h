#pragma once
// Template files laid out byte by byte from the header table, independent of the template writers:
// header fields by offset, then the blocks as stored. One builder per kind the appliers read.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TemplateTestUtil.h"

namespace templatetest {

struct TemplateImage {
    Bytes header;
    std::vector<Bytes> blocks;

    explicit TemplateImage(std::string_view typeName) : header(HeaderImage(typeName)) {}

    TemplateImage& U8(size_t offset, uint8_t v)
    {
        header[offset] = v;
        return *this;
    }
    TemplateImage& U16(size_t offset, uint16_t v)
    {
        Put16(header, offset, v);
        return *this;
    }
    TemplateImage& U32(size_t offset, uint32_t v)
    {
        Put32(header, offset, v);
        return *this;
    }
    // The file: header with block count and data size, then every block.
    Bytes Build() const
    {
        Bytes file = header;
        for (const Bytes& b : blocks)
            AppendBlock(file, b);
        FinishHeader(file, static_cast<uint16_t>(blocks.size()));
        return file;
    }
    // Writes the file, making its directories.
    void Write(const std::string& path) const
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        const Bytes file = Build();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
};

// Little-endian bytes of 16-bit values.
inline Bytes U16Bytes(const std::vector<uint16_t>& values)
{
    Bytes b(values.size() * 2);
    for (size_t i = 0; i < values.size(); ++i)
        Put16(b, i * 2, values[i]);
    return b;
}

// Header offsets of the fields the appliers read.
namespace field {
inline constexpr size_t Product = 398, Width = 402, Height = 404;
// offset templates
inline constexpr size_t OffsetFactory = 422, OffsetKind = 423;
// gain templates
inline constexpr size_t GainPlanes = 410, GainTarget0 = 424, GainFactory = 951, GainFactor = 1016,
                        GainShadingMark = 1020, GainKind = 1021;
// defect templates
inline constexpr size_t DefectDual = 406, DefectMerged = 416;
} // namespace field

// Offset template: kind 0/1 plain dark image, k >= 2 dynamic model bytes in block 0.
inline TemplateImage OffsetTemplate(uint16_t product, uint16_t w, uint16_t h, uint8_t kind, uint8_t factory,
                                    Bytes block0)
{
    TemplateImage t("offset");
    t.U16(field::Product, product).U16(field::Width, w).U16(field::Height, h);
    t.U8(field::OffsetFactory, factory).U8(field::OffsetKind, kind);
    t.blocks.push_back(std::move(block0));
    return t;
}

// Gain template: plane count, targets at 424 + 4k, factory flag, gain kind and factor field.
inline TemplateImage GainTemplate(uint16_t product, uint16_t w, uint16_t h, uint16_t planeCount,
                                  const std::vector<uint16_t>& targets, uint8_t factory, uint8_t kind, uint32_t factor,
                                  Bytes block0)
{
    TemplateImage t("gain");
    t.U16(field::Product, product).U16(field::Width, w).U16(field::Height, h).U16(field::GainPlanes, planeCount);
    for (size_t k = 0; k < targets.size(); ++k)
        t.U16(field::GainTarget0 + 4 * k, targets[k]);
    t.U8(field::GainFactory, factory).U8(field::GainKind, kind).U32(field::GainFactor, factor);
    t.blocks.push_back(std::move(block0));
    return t;
}

// Defect template: map, row flags, column flags, bottom column flags.
inline TemplateImage DefectTemplate(uint16_t product, uint16_t w, uint16_t h, uint8_t dual, uint8_t merged, Bytes map,
                                    Bytes rows, Bytes columns, Bytes bottom)
{
    TemplateImage t("defect");
    t.U16(field::Product, product).U16(field::Width, w).U16(field::Height, h);
    t.U8(field::DefectDual, dual).U8(field::DefectMerged, merged);
    t.blocks = {std::move(map), std::move(rows), std::move(columns), std::move(bottom)};
    return t;
}

} // namespace templatetest
