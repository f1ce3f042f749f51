// Gain template files.
#include "templates/TemplateFiles.h"

#include <algorithm>

using namespace template_layout;

// Keeps a gain template as header fields plus block 0, which holds the planes back to back. The
// plane count and the width and height together fix the expected size of that block, so Load
// checks against them and SetPlane derives its offsets from them. Set the plane count before
// Create with size 0, then fill the planes; changing the count later does not resize the block.
CGainTemplateFile::CGainTemplateFile()
{
    SetPlaneCount(1);
    Blocks().resize(1);
}

CGainTemplateFile::~CGainTemplateFile() = default;

uint32_t CGainTemplateFile::Load(const std::wstring& path)
{
    // Taken before the base load, which can succeed and replace header and blocks before the
    // checks below reject them.
    State previous = TakeState();
    uint32_t result = CFpdFileBase::Load(path);
    if (result == kTemplateOk) {
        const uint16_t planes = GetPlaneCount();
        const bool valid = GetTypeName() == kTypeNameGain && !Blocks().empty() && planes >= 1 && planes <= kMaxPlanes &&
                           Blocks()[0].Size() >= AllPlanesBytes();
        if (!valid)
            result = kTemplateInvalidContent;
    }
    if (result != kTemplateOk)
        RestoreState(std::move(previous));
    return result;
}

uint32_t CGainTemplateFile::Create(uint16_t width, uint16_t height, int32_t size)
{
    if (width == 0 || height == 0 || size < 0)
        return kTemplateInvalidArgument;
    // Two planes of 4 x 3 give 48 bytes; a non-zero size is used as given, without comparing it to
    // the planes.
    const uint64_t bytes = size != 0 ? static_cast<uint64_t>(size) : uint64_t{GetPlaneCount()} * height * width * 2;
    if (bytes > 0xFFFFFFFFull)
        return kTemplateInvalidArgument;
    // Allocated before any header field changes, so an exception here leaves the object as it was.
    CDataBlock block(static_cast<uint32_t>(bytes));
    SetWidth(width);
    SetHeight(height);
    SetTypeName(kTypeNameGain);
    if (Blocks().empty())
        Blocks().resize(1);
    Blocks()[0] = std::move(block);
    return kTemplateOk;
}

uint32_t CGainTemplateFile::SetPlane(uint8_t plane, const void* data, uint32_t count)
{
    if (plane >= GetPlaneCount() || data == nullptr)
        return kTemplateInvalidArgument;
    if (Blocks().empty())
        return kTemplateOk;
    const uint64_t offset = uint64_t{plane} * PlaneBytes();
    // Compared in 64 bits before the cast, which would otherwise wrap large offsets. Write cuts
    // only at the block's end, so a count above PlaneBytes() runs into the next plane.
    if (offset < Blocks()[0].Size())
        Blocks()[0].Write(static_cast<uint32_t>(offset), data, count);
    return kTemplateOk;
}

void CGainTemplateFile::SetPlaneCount(uint16_t v)
{
    SetHeaderU16(gain::PlaneCount, std::min<uint16_t>(v, kMaxPlanes));
}

uint16_t CGainTemplateFile::GetPlaneValue(size_t plane) const
{
    // Values and targets interleave: plane 3 has its value at 434 and its target at 436. The limit
    // is MaxPlanes, not the current plane count.
    return plane < gain::MaxPlanes ? GetHeaderU16(gain::PlaneValues + gain::PlaneStride * plane) : 0;
}

void CGainTemplateFile::SetPlaneValue(size_t plane, uint16_t v)
{
    if (plane < gain::MaxPlanes)
        SetHeaderU16(gain::PlaneValues + gain::PlaneStride * plane, v);
}

uint16_t CGainTemplateFile::GetPlaneTarget(size_t plane) const
{
    return plane < gain::MaxPlanes ? GetHeaderU16(gain::PlaneTargets + gain::PlaneStride * plane) : 0;
}

void CGainTemplateFile::SetPlaneTarget(size_t plane, uint16_t v)
{
    if (plane < gain::MaxPlanes)
        SetHeaderU16(gain::PlaneTargets + gain::PlaneStride * plane, v);
}

std::wstring CGainTemplateFile::GetSerialNumber() const
{
    return GetHeaderText(gain::SerialNumber, SerialNumberSize);
}

void CGainTemplateFile::SetSerialNumber(const std::wstring& v)
{
    SetHeaderText(gain::SerialNumber, SerialNumberSize, v);
}

uint64_t CGainTemplateFile::PlaneBytes() const
{
    // Widened first because 65535 x 65535 x 2 exceeds 32 bits.
    return uint64_t{GetWidth()} * GetHeight() * 2;
}

uint64_t CGainTemplateFile::AllPlanesBytes() const
{
    return uint64_t{GetPlaneCount()} * PlaneBytes();
}
