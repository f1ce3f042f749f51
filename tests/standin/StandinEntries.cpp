// Entry points of the stand-in algorithm library. Each records its call (see StandinControl.h),
// returns a forced result when one is set, checks its arguments and handles, and does something
// simple with the data where the entry point's purpose allows it. Frames are u16.
//
// Build variants: STANDIN_WITHOUT_GAPLINE leaves out GapLineCorrect; STANDIN_PARTIAL leaves out
// UinitSpliceGain, CMOS_Denoise, VEXA_ALGO_DefectCorrection_Init and
// VEXA_ALGO_DynamicOffsetFit_Uninit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <vector>

#include "algolib/AlgoTypes.h"
#include "tests/standin/StandinCodes.h"
#include "tests/standin/StandinRecorder.h"

// C linkage keeps the symbol name unmangled, so a lookup by plain name finds it; default
// visibility keeps it exported even if the library is built with hidden symbols.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
// A C symbol carries no type information, so a wrong parameter list would otherwise show up only
// when a call through the looked-up pointer goes wrong. The comparison with the declared entry
// type turns it into a compile error that prints the entry's name. The closing semicolon comes
// from the place of use.
#define STANDIN_SIGNATURE(name, type)                                                                                  \
    static_assert(std::is_same_v<decltype(&name), vexa_calib_portable::algo_entry::type>, #name)

using standin::AsArg;
using standin::kBadArgument;
using standin::kBadHandle;
using standin::Kind;
using vexa_calib_portable::AlgoHandle;
using vexa_calib_portable::AlgoImageDescription;
using vexa_calib_portable::AlgoParams;
using vexa_calib_portable::FindDefectApiParams;
using vexa_calib_portable::GainGenerationRequest;
using u16 = std::uint16_t;
using u32 = std::uint32_t;

namespace {

// Widening one factor first makes the product 64-bit on this platform: 70000 x 70000 is
// 4,900,000,000, which would wrap in u32.
std::size_t Pixels(u32 width, u32 height)
{
    return std::size_t{width} * height;
}

// Rounds half up and saturates: 12.4 gives 12, 12.5 gives 13, -3 gives 0 and 70000 gives 65535.
// The range tests must come before the cast, because converting a double outside the u16 range is
// undefined.
u16 Clamp16(double value)
{
    if (value <= 0.0)
        return 0;
    if (value >= 65535.0)
        return 65535;
    return static_cast<u16>(value + 0.5);
}

// Creates an instance into *handle; P gives its frame size.
int CreateInto(Kind kind, const AlgoParams* params, AlgoHandle* handle, const char* entry)
{
    // Refused before an instance exists, so the recorded call then ends with the plain arguments
    // and has no created handle after them.
    if (params == nullptr || handle == nullptr)
        return kBadArgument;
    *handle = standin::Create(kind, params->width, params->height);
    // This extends the record that the entry point has just made, so Record must have run first
    // under the same entry name. The handle is appended even when it is null, in which case the
    // extra value is 0.
    standin::AppendToLast(entry, AsArg(*handle));
    return *handle != nullptr ? 0 : kBadArgument;
}

// The caller's variable is cleared only after the instance was destroyed; on failure it keeps its
// old value. The kind goes along with the handle, so each release names the family it belongs to.
int DestroyFrom(Kind kind, AlgoHandle* handle)
{
    if (handle == nullptr || !standin::Destroy(*handle, kind))
        return kBadHandle;
    *handle = nullptr;
    return 0;
}

// Only the answer of the lookup matters here and the copied instance is dropped. An entry point
// that needs the frame size calls Lookup itself, as VEXA_ALGO_OriginalImageCorrection_Do does.
bool Live(AlgoHandle handle, Kind kind)
{
    standin::Instance instance;
    return standin::Lookup(handle, kind, instance);
}

// Runs before CreateInto has checked the pointers, so a null P must be tolerated. It is recorded
// with width and height 0, which keeps the positions fixed: 0 P, 1 handle address, 2 width, 3
// height, and 4 for the handle appended later.
std::vector<std::uint64_t> ParamArgs(const AlgoParams* params, AlgoHandle* handle)
{
    return {AsArg(params), AsArg(handle), params != nullptr ? params->width : 0u,
            params != nullptr ? params->height : 0u};
}

} // namespace

// ---- Plain entry points ----------------------------------------------------------------------------

#ifndef STANDIN_WITHOUT_GAPLINE
// Every flagged column is interpolated linearly, row by row, between the nearest good columns.
STANDIN_EXPORT int GapLineCorrect(u16* image, u32 width, u32 height, const std::uint8_t* gapColumns)
{
    // This pattern opens every entry point. Recording comes first, so refused calls are counted
    // too, and a nonzero forced result returns before any data is touched. A result of 0 from
    // Record means carry on, so success cannot be forced in place of the work.
    if (const int forced = standin::Record("GapLineCorrect", {AsArg(image), width, height, AsArg(gapColumns)}))
        return forced;
    if (image == nullptr || gapColumns == nullptr)
        return kBadArgument;
    // Works in place without a copy: only flagged columns are written and only unflagged ones are
    // read, so an interpolated value never feeds into another one.
    for (u32 y = 0; y < height; ++y) {
        u16* row = image + std::size_t{y} * width;
        for (u32 x = 0; x < width; ++x) {
            if (gapColumns[x] == 0)
                continue;
            // Signed, so that running off the left edge ends at -1; an unsigned index would wrap.
            // On the other side, right == width means that no good column was found.
            long left = static_cast<long>(x) - 1;
            while (left >= 0 && gapColumns[left] != 0)
                --left;
            u32 right = x + 1;
            while (right < width && gapColumns[right] != 0)
                ++right;
            // Every column is flagged, so there is nothing to interpolate from and the row stays
            // as it is.
            if (left < 0 && right >= width)
                continue;
            // At an edge the single good neighbour is copied. Between two, with column 1 at 100
            // and column 4 at 400, column 2 becomes 100 + 300 x 1/3 = 200 and column 3 becomes
            // 300.
            if (left < 0)
                row[x] = row[right];
            else if (right >= width)
                row[x] = row[left];
            else
                row[x] = Clamp16(row[left] + (double(row[right]) - row[left]) * double(long(x) - left) /
                                                 double(long(right) - left));
        }
    }
    return 0;
}
STANDIN_SIGNATURE(GapLineCorrect, GapLineCorrect);
#endif

// Recorded: the nine arguments, then the 64 entries of the frame table.
STANDIN_EXPORT int VEXA_ALGO_GhostCorrect(const AlgoImageDescription* image, u16* frame, const u16* dark,
                                          u32 frameIndex, const u16* const* frameTable, u32 frameInterval, u32 count,
                                          std::uint64_t timeStamp, u32 flags)
{
    // The table's entries follow at index 9 + k, after the nine arguments.
    std::vector<std::uint64_t> args{AsArg(image),  AsArg(frame), AsArg(dark), frameIndex, AsArg(frameTable),
                                    frameInterval, count,        timeStamp,   flags};
    // Reads the full table whatever count says, and before the arguments are checked, so a caller
    // must always supply all 64 entries. A null table adds no values.
    for (u32 k = 0; frameTable != nullptr && k < vexa_calib_portable::kGhostFrameTableSize; ++k)
        args.push_back(AsArg(frameTable[k]));
    if (const int forced = standin::Record("VEXA_ALGO_GhostCorrect", std::move(args)))
        return forced;
    // A null dark frame is accepted. A count equal to the table size is still valid, and the frame
    // itself is left unchanged.
    if (image == nullptr || frame == nullptr || frameTable == nullptr ||
        count > vexa_calib_portable::kGhostFrameTableSize)
        return kBadArgument;
    return 0;
}
STANDIN_SIGNATURE(VEXA_ALGO_GhostCorrect, AlgoGhostCorrect);

// Flat-image calibration: each pixel scaled by mean(flat) / flat, limited to value when positive.
STANDIN_EXPORT int GhostCorrect(u16* image, const u16* flat, u32 width, u32 height, int value)
{
    if (const int forced = standin::Record("GhostCorrect", {AsArg(image), AsArg(flat), width, height, AsArg(value)}))
        return forced;
    // An empty frame is refused because the mean below is divided by the number of pixels.
    const std::size_t n = Pixels(width, height);
    if (image == nullptr || flat == nullptr || n == 0)
        return kBadArgument;
    double mean = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        mean += flat[i];
    mean /= double(n);
    // A value of 0 or less turns the limit off, leaving only the u16 maximum.
    const double limit = value > 0 ? value : 65535.0;
    // With flat values 100 and 300 the mean is 200, so image values 50 and 300 become 100 and 200.
    // A pixel whose flat value is 0 keeps its image value, which avoids a division by zero,
    // although that 0 did count towards the mean.
    for (std::size_t i = 0; i < n; ++i)
        if (flat[i] != 0)
            image[i] = Clamp16(std::min(limit, image[i] * mean / flat[i]));
    return 0;
}
STANDIN_SIGNATURE(GhostCorrect, GhostCorrect);

// The whole-pixel shift (dx, dy) within the search radius (at most 8) that makes moving(x + dx,
// y + dy) closest to reference(x, y).
STANDIN_EXPORT int VEXA_ALGO_GetRegistrationMap(const u16* reference, const u16* moving, u32 width, u32 height,
                                                int* shift, u32 searchRadius, const char* workDirectory)
{
    if (const int forced = standin::Record(
            "VEXA_ALGO_GetRegistrationMap",
            {AsArg(reference), AsArg(moving), width, height, AsArg(shift), searchRadius, AsArg(workDirectory)},
            workDirectory))
        return forced;
    if (reference == nullptr || moving == nullptr || shift == nullptr || width == 0 || height == 0)
        return kBadArgument;
    // The cap bounds the work at 17 x 17 = 289 shifts, each a pass over the frame. Taking the
    // minimum while the value is still unsigned keeps a huge radius from turning negative in the
    // cast.
    const int r = static_cast<int>(std::min<u32>(searchRadius, 8));
    // Starting at the largest double lets the first shift with any overlap win. The comparison
    // further down is strict, so ties keep the earliest shift in scan order: two uniform frames
    // larger than the radius give (-r, -r), not (0, 0).
    double best = std::numeric_limits<double>::max();
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            double sum = 0.0;
            // Counts the overlapping pixels, because shifts are compared by average difference.
            // Raw sums would favour large shifts simply because fewer pixels overlap.
            std::size_t count = 0;
            for (long y = 0; y < long(height); ++y)
                for (long x = 0; x < long(width); ++x) {
                    const long mx = x + dx, my = y + dy;
                    if (mx < 0 || my < 0 || mx >= long(width) || my >= long(height))
                        continue;
                    sum += std::abs(int(reference[y * width + x]) - int(moving[my * width + mx]));
                    ++count;
                }
            // A shift without overlap is skipped, which also avoids dividing by zero. Since width
            // and height are nonzero, (0, 0) always overlaps, so shift is always written by a call
            // that gets this far.
            if (count > 0 && sum / double(count) < best) {
                best = sum / double(count);
                shift[0] = dx;
                shift[1] = dy;
            }
        }
    return 0;
}
STANDIN_SIGNATURE(VEXA_ALGO_GetRegistrationMap, GetRegistrationMap);

// image(x, y) becomes image(x + dx, y + dy), edges repeated.
STANDIN_EXPORT int Registration(u16* image, const int* shift, u32 width, u32 height)
{
    if (const int forced = standin::Record("Registration", {AsArg(image), AsArg(shift), width, height}))
        return forced;
    if (image == nullptr || shift == nullptr || width == 0 || height == 0)
        return kBadArgument;
    // The frame is changed in place, so the pixels are read from a copy; otherwise a negative
    // shift would pick up values already moved. The shift has the same meaning as in
    // VEXA_ALGO_GetRegistrationMap, so applying its result to the moving frame lines it up with
    // the reference.
    const std::vector<u16> source(image, image + Pixels(width, height));
    for (long y = 0; y < long(height); ++y)
        for (long x = 0; x < long(width); ++x) {
            // With a width of 10 and a dx of 3, column 8 asks for column 11 and gets column 9, the
            // last one.
            const long sx = std::clamp<long>(x + shift[0], 0, long(width) - 1);
            const long sy = std::clamp<long>(y + shift[1], 0, long(height) - 1);
            image[y * width + x] = source[std::size_t(sy) * width + std::size_t(sx)];
        }
    return 0;
}
STANDIN_SIGNATURE(Registration, Registration);

// out = first weighted (100 - secondPercent) % plus second weighted secondPercent %.
STANDIN_EXPORT int Fusion(const u16* first, const u16* second, u16* out, u32 width, u32 height, int secondPercent)
{
    if (const int forced =
            standin::Record("Fusion", {AsArg(first), AsArg(second), AsArg(out), width, height, AsArg(secondPercent)}))
        return forced;
    // Percentages outside 0 to 100 would make one of the two weights negative.
    if (first == nullptr || second == nullptr || out == nullptr || secondPercent < 0 || secondPercent > 100)
        return kBadArgument;
    // With 100, 200 and 25 % the result is (100 x 75 + 200 x 25) / 100 = 125. Each output pixel
    // depends only on the same position of the inputs, so out may be the same buffer as first or
    // second.
    for (std::size_t i = 0, n = Pixels(width, height); i < n; ++i)
        out[i] = Clamp16((first[i] * double(100 - secondPercent) + second[i] * double(secondPercent)) / 100.0);
    return 0;
}
STANDIN_SIGNATURE(Fusion, Fusion);

#ifndef STANDIN_PARTIAL
// Leaves the frame as it is.
STANDIN_EXPORT int CMOS_Denoise(u16* image, u32 width, u32 height, const char* workDirectory)
{
    if (const int forced =
            standin::Record("CMOS_Denoise", {AsArg(image), width, height, AsArg(workDirectory)}, workDirectory))
        return forced;
    // The work directory is only recorded, as address and as text, so a null one is accepted.
    return image != nullptr ? 0 : kBadArgument;
}
STANDIN_SIGNATURE(CMOS_Denoise, CmosDenoise);
#endif

// map = (lag0 - dark0) / (light0 - dark0) in units of 1/65536.
STANDIN_EXPORT int LagMapGeneration(const void* light0, const void* light1, const void* light2, const void* dark0,
                                    const void* dark1, const void* dark2, const void* lag0, const void* lag1, u32* map,
                                    const char* workDirectory, u32 height, u32 width)
{
    // Height precedes width in the parameter list and in the record: index 10 is the height and 11
    // the width, the reverse of the entry points above.
    if (const int forced =
            standin::Record("LagMapGeneration",
                            {AsArg(light0), AsArg(light1), AsArg(light2), AsArg(dark0), AsArg(dark1), AsArg(dark2),
                             AsArg(lag0), AsArg(lag1), AsArg(map), AsArg(workDirectory), height, width},
                            workDirectory))
        return forced;
    // The calculation uses just the first light, dark and lag frame. The other five frames and the
    // work directory go into the record only and may be null.
    if (light0 == nullptr || dark0 == nullptr || lag0 == nullptr || map == nullptr)
        return kBadArgument;
    const auto* light = static_cast<const u16*>(light0);
    const auto* dark = static_cast<const u16*>(dark0);
    const auto* lag = static_cast<const u16*>(lag0);
    for (std::size_t i = 0, n = Pixels(width, height); i < n; ++i) {
        // The differences are taken as int because either can be negative, for example where a
        // dark pixel is brighter than the light one.
        const int signal = int(light[i]) - int(dark[i]);
        const int residual = int(lag[i]) - int(dark[i]);
        // With light 1100, dark 100 and lag 110, the signal is 1000 and the residual 10, giving
        // 655360 / 1000 = 655. The shift needs 64 bits, since a residual of 65535 becomes
        // 4294901760; even divided by 1 that still fits u32. A signal of 0 or less yields 0, so
        // nothing is divided by zero.
        map[i] = signal > 0 && residual > 0 ? u32((std::int64_t(residual) << 16) / signal) : 0;
    }
    return 0;
}
STANDIN_SIGNATURE(LagMapGeneration, LagMapGeneration);

// Unless first: image -= previous x map / 65536, not below 0.
STANDIN_EXPORT int LagCorr(const void* previous, void* image, const u32* lagMap, bool first, u32 height, u32 width)
{
    if (const int forced =
            standin::Record("LagCorr", {AsArg(previous), AsArg(image), AsArg(lagMap), AsArg(first), height, width}))
        return forced;
    // The previous frame may be null for the first frame only, while the map is required in both
    // cases.
    if (image == nullptr || lagMap == nullptr || (!first && previous == nullptr))
        return kBadArgument;
    if (first)
        return 0;
    auto* frame = static_cast<u16*>(image);
    const auto* prev = static_cast<const u16*>(previous);
    for (std::size_t i = 0, n = Pixels(width, height); i < n; ++i) {
        // A previous value of 1000 with a map value of 655 gives 655000 >> 16 = 9, the fraction
        // being dropped. The product can exceed 32 bits, hence the 64-bit type.
        const std::int64_t lag = (std::int64_t(prev[i]) * lagMap[i]) >> 16;
        // Lag is never negative, so the difference cannot exceed the old pixel value, and with the
        // lower bound of 0 the cast to u16 loses nothing.
        frame[i] = u16(std::max<std::int64_t>(0, frame[i] - lag));
    }
    return 0;
}
STANDIN_SIGNATURE(LagCorr, LagCorr);

// Recorded: P, the request, then the request's pattern, group count, images per group, planes and
// targets.
STANDIN_EXPORT int VEXA_ALGO_GainGeneration(const AlgoParams* params, const GainGenerationRequest* request)
{
    // The request's fields are collected only when it is not null, so a null request leaves a
    // record of just two values.
    std::vector<std::uint64_t> args{AsArg(params), AsArg(request)};
    if (request != nullptr)
        args.insert(args.end(), {AsArg(request->framePattern), request->groupCount, request->imagesPerGroup,
                                 AsArg(request->planes), AsArg(request->targets)});
    if (const int forced = standin::Record("VEXA_ALGO_GainGeneration", std::move(args),
                                           request != nullptr ? request->framePattern : nullptr))
        return forced;
    // Group 0 yields no plane, so at least two groups are needed for any result.
    if (params == nullptr || request == nullptr || request->framePattern == nullptr || request->groupCount < 2)
        return kBadArgument;
    // When the frame files exist, plane k is the average of the u16 frames of group k + 1, the files numbered
    // group x imagesPerGroup + j (block 0 of the template file), and target k is the plane's mean; a missing or
    // short file among them: kBadArgument. Without the first file nothing is written.
    const std::size_t n = Pixels(params->width, params->height);
    auto* planes = static_cast<u16*>(request->planes);
    auto* targets = static_cast<u16*>(request->targets);
    char first[4096];
    // The pattern must contain one int conversion. The number is that of group 1, frame 0: with 4
    // images per group, plane 0 averages files 4 to 7 and plane 1 files 8 to 11, while files 0 to
    // 3 are not opened.
    std::snprintf(first, sizeof first, request->framePattern, int(request->imagesPerGroup));
    if (std::FILE* probe = std::fopen(first, "rb"); probe != nullptr)
        std::fclose(probe);
    else
        return 0;
    // Checked only after the probe, so a call without frame files succeeds even when the output
    // pointers are null.
    if (n == 0 || request->imagesPerGroup == 0 || planes == nullptr || targets == nullptr)
        return kBadArgument;
    constexpr std::size_t kBlockData = 1024 + 16; // header, then block 0's own 16 bytes
    // Writes groupCount - 1 planes of n pixels each and as many targets, so both buffers must be
    // at least that large. A failure in a later group leaves the planes and targets of the earlier
    // groups already written.
    for (u32 k = 0; k + 1 < request->groupCount; ++k) {
        std::vector<double> sum(n, 0.0);
        for (u32 j = 0; j < request->imagesPerGroup; ++j) {
            char name[4096];
            std::snprintf(name, sizeof name, request->framePattern, int((k + 1) * request->imagesPerGroup + j));
            std::FILE* file = std::fopen(name, "rb");
            if (file == nullptr)
                return kBadArgument;
            // Sized for the header part and exactly one frame. A shorter file is caught by
            // comparing the byte count; anything beyond this size in a longer file is ignored.
            std::vector<unsigned char> bytes(kBlockData + n * 2);
            const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
            // Closed before the length is tested, so the early return does not leave the file
            // open.
            std::fclose(file);
            if (got != bytes.size())
                return kBadArgument;
            // Pixels are assembled low byte first, independent of the host's byte order: the bytes
            // 0x34 0x12 give 0x1234.
            for (std::size_t p = 0; p < n; ++p)
                sum[p] += bytes[kBlockData + 2 * p] | (bytes[kBlockData + 2 * p + 1] << 8);
        }
        double mean = 0.0;
        for (std::size_t p = 0; p < n; ++p) {
            // Two frames with 100 and 101 average to 100.5 and are stored as 101. The target is
            // then computed from these rounded plane values, not from the exact sums.
            planes[k * n + p] = Clamp16(sum[p] / request->imagesPerGroup);
            mean += planes[k * n + p];
        }
        targets[k] = Clamp16(mean / double(n));
    }
    return 0;
}
STANDIN_SIGNATURE(VEXA_ALGO_GainGeneration, GainGeneration);

// Recorded: the seven arguments, then P's width and height. The plane is light minus dark (not below 0; the light
// frame alone without a dark), the target the plane's mean.
STANDIN_EXPORT int VEXA_ALGO_GenerateClassicGainByFactoryGain(const AlgoParams* params, void* plane, void* target,
                                                              const void* factoryPlanes, u16 factoryTarget,
                                                              const void* light, const void* dark)
{
    // P's width and height follow at index 7 and 8, and only when P is not null.
    std::vector<std::uint64_t> args{AsArg(params), AsArg(plane), AsArg(target), AsArg(factoryPlanes),
                                    factoryTarget, AsArg(light), AsArg(dark)};
    if (params != nullptr)
        args.insert(args.end(), {params->width, params->height});
    if (const int forced = standin::Record("VEXA_ALGO_GenerateClassicGainByFactoryGain", std::move(args)))
        return forced;
    // The factory planes must be present although their content is not read; the factory target is
    // only recorded. The dark frame is the one pointer besides P's contents that is not required.
    if (params == nullptr || plane == nullptr || target == nullptr || factoryPlanes == nullptr || light == nullptr)
        return kBadArgument;
    const std::size_t n = Pixels(params->width, params->height);
    auto* out = static_cast<u16*>(plane);
    const auto* lit = static_cast<const u16*>(light);
    const auto* offset = static_cast<const u16*>(dark);
    // Sums the pixels after negative differences were raised to 0, so the target matches the plane
    // as stored. For an empty frame the target becomes 0 and the division is skipped.
    double mean = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // Calculated as int so that a dark value above the light one shows as negative: 500 - 620
        // = -120, stored as 0. In u16 it would wrap to a bright pixel.
        const int value = int(lit[i]) - (offset != nullptr ? int(offset[i]) : 0);
        out[i] = u16(std::max(value, 0));
        mean += out[i];
    }
    *static_cast<u16*>(target) = n != 0 ? Clamp16(mean / double(n)) : u16(0);
    return 0;
}
STANDIN_SIGNATURE(VEXA_ALGO_GenerateClassicGainByFactoryGain, GenerateClassicGainByFactoryGain);

// Recorded: the record, then its maps, work directory, pattern, dose points, width, height and gain frame.
// Marks no defect (it reads no frame file); a gain frame it is given becomes flat, 1000 above the base.
STANDIN_EXPORT int FindDefectAPI(FindDefectApiParams* params)
{
    // Width and height are signed in this record, so they pass through AsArg, which sign-extends
    // them; the unsigned sizes of other entry points are recorded directly.
    std::vector<std::uint64_t> args{AsArg(params)};
    if (params != nullptr)
        args.insert(args.end(), {AsArg(params->maps), AsArg(params->workDirectory), AsArg(params->framePattern),
                                 AsArg(params->dosePointCount), AsArg(params->width), AsArg(params->height),
                                 AsArg(params->gainFrame)});
    if (const int forced =
            standin::Record("FindDefectAPI", std::move(args), params != nullptr ? params->framePattern : nullptr))
        return forced;
    // Negative sizes must be refused before the casts to u32 below, where -1 would become
    // 4294967295 and the fill would run far past the buffer.
    if (params == nullptr || params->maps == nullptr || params->width < 0 || params->height < 0)
        return kBadArgument;
    // The gain frame is optional; when given, it must hold width x height u16 values. A base of
    // 100 fills it with 1100, and a base above 64535 saturates at 65535.
    if (params->gainFrame != nullptr)
        std::fill_n(params->gainFrame, Pixels(static_cast<u32>(params->width), static_cast<u32>(params->height)),
                    Clamp16(params->offsetBase2 + 1000.0));
    return 0;
}
STANDIN_SIGNATURE(FindDefectAPI, FindDefectApi);

// Marks 255 where the light frame is not above the dark frame.
STANDIN_EXPORT int VEXA_ALGO_LightandDarkGenerateDefectMap(const AlgoParams* params, const u16* light, const u16* dark,
                                                           std::uint8_t* map)
{
    if (const int forced = standin::Record("VEXA_ALGO_LightandDarkGenerateDefectMap",
                                           {AsArg(params), AsArg(light), AsArg(dark), AsArg(map)}))
        return forced;
    if (params == nullptr || light == nullptr || dark == nullptr || map == nullptr)
        return kBadArgument;
    // Bytes are only set, not cleared, so marks already in the map survive and several detections
    // can add to one map. The caller has to clear the map if it wants a fresh one. Equal light and
    // dark values count as a defect.
    for (std::size_t i = 0, n = Pixels(params->width, params->height); i < n; ++i)
        if (light[i] <= dark[i])
            map[i] = 255;
    return 0;
}
STANDIN_SIGNATURE(VEXA_ALGO_LightandDarkGenerateDefectMap, LightAndDarkGenerateDefectMap);

// Marks 255 where the frame is 0 or saturated.
STANDIN_EXPORT int VEXA_ALGO_OffsetGenerateDefectMap(const AlgoParams* params, const void* frame, u32 frameCount,
                                                     std::uint8_t* map)
{
    if (const int forced =
            standin::Record("VEXA_ALGO_OffsetGenerateDefectMap", {AsArg(params), AsArg(frame), frameCount, AsArg(map)}))
        return forced;
    if (params == nullptr || frame == nullptr || map == nullptr)
        return kBadArgument;
    // Exactly one frame of width x height is read whatever frameCount says; that number is only
    // recorded. As in the light and dark variant, existing marks in the map are kept.
    const auto* pixels = static_cast<const u16*>(frame);
    for (std::size_t i = 0, n = Pixels(params->width, params->height); i < n; ++i)
        if (pixels[i] == 0 || pixels[i] == 0xFFFF)
            map[i] = 255;
    return 0;
}
STANDIN_SIGNATURE(VEXA_ALGO_OffsetGenerateDefectMap, OffsetGenerateDefectMap);

// Recorded: P, the map, then P's work directory and extra text.
STANDIN_EXPORT int VEXA_ALGO_ShortBadLineDetect(const AlgoParams* params, std::uint8_t* map)
{
    // The extra text appears twice: its address as the last argument and its characters as the
    // recorded text. Both texts of P may be null.
    if (const int forced = standin::Record("VEXA_ALGO_ShortBadLineDetect",
                                           {AsArg(params), AsArg(map), AsArg(params ? params->workDirectory : nullptr),
                                            AsArg(params ? params->extraText : nullptr)},
                                           params ? params->extraText : nullptr))
        return forced;
    return params != nullptr && map != nullptr ? 0 : kBadArgument;
}
STANDIN_SIGNATURE(VEXA_ALGO_ShortBadLineDetect, ShortBadLineDetect);

// The line text may be null and, like the two exposure values, only goes into the record. The
// image is required but left unchanged.
STANDIN_EXPORT int VEXA_ALGO_DoAecAedCorrection(const AlgoParams* params, u16* image, const char* aecLines,
                                                int exposureLine, int exposureStatus)
{
    if (const int forced = standin::Record(
            "VEXA_ALGO_DoAecAedCorrection",
            {AsArg(params), AsArg(image), AsArg(aecLines), AsArg(exposureLine), AsArg(exposureStatus)}, aecLines))
        return forced;
    return params != nullptr && image != nullptr ? 0 : kBadArgument;
}
STANDIN_SIGNATURE(VEXA_ALGO_DoAecAedCorrection, DoAecAedCorrection);

// Recorded: the five arguments, then the 256 entries of the value table.
STANDIN_EXPORT int VEXA_ALGO_OffsetDynamicGeneration(const AlgoParams* params, const void* averages, const u32* values,
                                                     u32 count, void* model)
{
    std::vector<std::uint64_t> args{AsArg(params), AsArg(averages), AsArg(values), count, AsArg(model)};
    // Reads all 256 table entries regardless of count and before the argument check, so a shorter
    // table must not be passed. Entry i is found at index 5 + i.
    for (u32 i = 0; values != nullptr && i < vexa_calib_portable::kDynamicOffsetValueTableSize; ++i)
        args.push_back(values[i]);
    if (const int forced = standin::Record("VEXA_ALGO_OffsetDynamicGeneration", std::move(args)))
        return forced;
    // A slope needs two groups. The test also protects the unsigned count - 1 used for the tail,
    // which would wrap for a count of 0.
    if (params == nullptr || averages == nullptr || values == nullptr || model == nullptr || count < 2)
        return kBadArgument;
    // Plane i of the model: the slope of the u16 averages between groups i and i + 1, per unit of group value;
    // then a zero tail of 128 bytes.
    const std::size_t n = Pixels(params->width, params->height);
    const auto* frames = static_cast<const u16*>(averages);
    auto* planes = static_cast<double*>(model);
    for (u32 i = 0; i + 1 < count; ++i) {
        // Group values 10 and 20 with averages 100 and 150 give 50 / 10 = 5.0 per unit. Converting
        // before subtracting lets falling values produce a negative step instead of a wrapped one,
        // and two equal values use a step of 1 to avoid dividing by zero.
        const double step = values[i + 1] != values[i] ? double(values[i + 1]) - double(values[i]) : 1.0;
        for (std::size_t p = 0; p < n; ++p)
            planes[i * n + p] = (double(frames[(i + 1) * n + p]) - double(frames[i * n + p])) / step;
    }
    // The tail begins right after the last plane, so the model needs (count - 1) x n x 8 + 128
    // bytes. For 3 groups of 4 pixels that is 64 + 128 = 192.
    std::fill_n(static_cast<std::uint8_t*>(model) + (count - 1) * n * sizeof(double), 128, std::uint8_t{0});
    return 0;
}
STANDIN_SIGNATURE(VEXA_ALGO_OffsetDynamicGeneration, OffsetDynamicGeneration);

// ---- Splice gain (InitSpliceGain) --------------------------------------------------------------------

// Recorded: the three arguments, then the handle created.
STANDIN_EXPORT int InitSpliceGain(const char* workDirectory, int productCode, AlgoHandle* handle)
{
    if (const int forced =
            standin::Record("InitSpliceGain", {AsArg(workDirectory), AsArg(productCode), AsArg(handle)}, workDirectory))
        return forced;
    // The instance is created with size 0 x 0 because this call receives no dimensions; the two Do
    // functions get width and height with each call instead.
    if (workDirectory == nullptr || handle == nullptr)
        return kBadArgument;
    *handle = standin::Create(Kind::SpliceGain, 0, 0);
    // Lands at index 3, after the three arguments; a refused or forced call has no such value.
    standin::AppendToLast("InitSpliceGain", AsArg(*handle));
    return *handle != nullptr ? 0 : kBadArgument;
}
STANDIN_SIGNATURE(InitSpliceGain, InitSpliceGain);

#ifndef STANDIN_PARTIAL
// Both the address and the handle stored there are recorded before the release clears the
// variable, so index 1 still tells which instance was meant. A null address is recorded as two
// zeros and then refused.
STANDIN_EXPORT int UinitSpliceGain(AlgoHandle* handle)
{
    if (const int forced = standin::Record("UinitSpliceGain", {AsArg(handle), AsArg(handle ? *handle : nullptr)}))
        return forced;
    return DestroyFrom(Kind::SpliceGain, handle);
}
STANDIN_SIGNATURE(UinitSpliceGain, UinitSpliceGain);
#endif

// Only the handle decides the result: the image is neither checked nor changed, so even a null
// image succeeds with a live instance.
STANDIN_EXPORT int DoSpliceGain(AlgoHandle handle, u16* image, u32 width, u32 height, int mode)
{
    if (const int forced = standin::Record("DoSpliceGain", {AsArg(handle), AsArg(image), width, height, AsArg(mode)}))
        return forced;
    return Live(handle, Kind::SpliceGain) ? 0 : kBadHandle;
}
STANDIN_SIGNATURE(DoSpliceGain, DoSpliceGain);

// Behaves like DoSpliceGain and accepts handles of the same kind, since both work on instances
// made by InitSpliceGain.
STANDIN_EXPORT int DoSpliceGainAEC(AlgoHandle handle, u16* image, u32 width, u32 height, int exposureLine,
                                   int exposureStatus)
{
    if (const int forced = standin::Record("DoSpliceGainAEC", {AsArg(handle), AsArg(image), width, height,
                                                               AsArg(exposureLine), AsArg(exposureStatus)}))
        return forced;
    return Live(handle, Kind::SpliceGain) ? 0 : kBadHandle;
}
STANDIN_SIGNATURE(DoSpliceGainAEC, DoSpliceGainAec);

// ---- Instances initialised from P -------------------------------------------------------------------
// Initialisations record (P, handle address, P's width, P's height, the handle created) and P's
// work directory as text; releases record (handle address, handle).

#define STANDIN_INSTANCE_INIT(name, kind)                                                                              \
    STANDIN_EXPORT int name(const AlgoParams* params, AlgoHandle* handle)                                              \
    {                                                                                                                  \
        if (const int forced = standin::Record(#name, ParamArgs(params, handle),                                       \
                                               params != nullptr ? params->workDirectory : nullptr))                   \
            return forced;                                                                                             \
        return CreateInto(kind, params, handle, #name);                                                                \
    }                                                                                                                  \
    STANDIN_SIGNATURE(name, InstanceInit)

// The function name is also turned into the recorded entry name, so the two cannot drift apart.
// The handle's value has to be recorded before DestroyFrom sets it to null. As the expansion ends
// in the signature check, each use must supply the semicolon.
#define STANDIN_INSTANCE_UNINIT(name, kind)                                                                            \
    STANDIN_EXPORT int name(AlgoHandle* handle)                                                                        \
    {                                                                                                                  \
        if (const int forced = standin::Record(#name, {AsArg(handle), AsArg(handle ? *handle : nullptr)}))             \
            return forced;                                                                                             \
        return DestroyFrom(kind, handle);                                                                              \
    }                                                                                                                  \
    STANDIN_SIGNATURE(name, InstanceUninit)

#ifndef STANDIN_PARTIAL
// Only the initialisation is guarded. With STANDIN_PARTIAL the release below is still exported, so
// a binding meets a pair of which one half resolves and the other does not.
STANDIN_INSTANCE_INIT(VEXA_ALGO_DefectCorrection_Init, Kind::DefectCorrection);
#endif
STANDIN_INSTANCE_UNINIT(VEXA_ALGO_DefectCorrection_Uninit, Kind::DefectCorrection);
STANDIN_INSTANCE_INIT(VEXA_ALGO_SpliceCorrection_Init, Kind::SpliceCorrection);
STANDIN_INSTANCE_UNINIT(VEXA_ALGO_SpliceCorrection_Uninit, Kind::SpliceCorrection);
STANDIN_INSTANCE_INIT(VEXA_ALGO_InitBandpassfilter, Kind::Bandpass);
STANDIN_INSTANCE_UNINIT(VEXA_ALGO_UninitBandpassfilter, Kind::Bandpass);
STANDIN_INSTANCE_INIT(VEXA_ALGO_DynamicOffsetFit_Init, Kind::DynamicOffset);
#ifndef STANDIN_PARTIAL
// The reverse of the defect correction case: here the initialisation is always exported and the
// release depends on the build variant.
STANDIN_INSTANCE_UNINIT(VEXA_ALGO_DynamicOffsetFit_Uninit, Kind::DynamicOffset);
#endif
// A family separate from InitSpliceGain despite the similar name: it has a kind of its own, and
// its handles are looked up under that kind.
STANDIN_INSTANCE_INIT(VEXA_ALGO_SpliceGain_Init, Kind::AlgoSpliceGain);
STANDIN_INSTANCE_UNINIT(VEXA_ALGO_SpliceGain_Uninit, Kind::AlgoSpliceGain);
// Only the release comes from a macro. The matching initialisation takes gain planes and targets
// as well, so it is written out further down.
STANDIN_INSTANCE_UNINIT(VEXA_ALGO_OriginalImageCorrection_Uninit, Kind::Image);

// The text is checked before the handle, so a null text gives kBadArgument even when the handle is
// dead too.
STANDIN_EXPORT int VEXA_ALGO_DefectCorrection_UpdateAecInfo(const char* aecLines, AlgoHandle handle)
{
    if (const int forced =
            standin::Record("VEXA_ALGO_DefectCorrection_UpdateAecInfo", {AsArg(aecLines), AsArg(handle)}, aecLines))
        return forced;
    if (aecLines == nullptr)
        return kBadArgument;
    return Live(handle, Kind::DefectCorrection) ? 0 : kBadHandle;
}
STANDIN_SIGNATURE(VEXA_ALGO_DefectCorrection_UpdateAecInfo, DefectCorrectionUpdateAecInfo);

// A null image is reported ahead of a bad handle. The exposure values are only recorded, and the
// image is not modified.
STANDIN_EXPORT int VEXA_ALGO_DefectCorrection_Do(u16* image, int exposureLine, int exposureStatus, AlgoHandle handle)
{
    if (const int forced = standin::Record("VEXA_ALGO_DefectCorrection_Do",
                                           {AsArg(image), AsArg(exposureLine), AsArg(exposureStatus), AsArg(handle)}))
        return forced;
    if (image == nullptr)
        return kBadArgument;
    return Live(handle, Kind::DefectCorrection) ? 0 : kBadHandle;
}
STANDIN_SIGNATURE(VEXA_ALGO_DefectCorrection_Do, DefectCorrectionDo);

// Any firstFrame value is accepted; the handle is the last recorded argument, at index 2.
STANDIN_EXPORT int VEXA_ALGO_SpliceCorrection_Do(u16* image, int firstFrame, AlgoHandle handle)
{
    if (const int forced =
            standin::Record("VEXA_ALGO_SpliceCorrection_Do", {AsArg(image), AsArg(firstFrame), AsArg(handle)}))
        return forced;
    if (image == nullptr)
        return kBadArgument;
    return Live(handle, Kind::SpliceCorrection) ? 0 : kBadHandle;
}
STANDIN_SIGNATURE(VEXA_ALGO_SpliceCorrection_Do, SpliceCorrectionDo);

STANDIN_EXPORT int VEXA_ALGO_DoBandpassfilter(u16* image, u32 frameIndex, AlgoHandle handle)
{
    if (const int forced = standin::Record("VEXA_ALGO_DoBandpassfilter", {AsArg(image), frameIndex, AsArg(handle)}))
        return forced;
    if (image == nullptr)
        return kBadArgument;
    return Live(handle, Kind::Bandpass) ? 0 : kBadHandle;
}
STANDIN_SIGNATURE(VEXA_ALGO_DoBandpassfilter, DoBandpassFilter);

// The model must be given, although its content is not read here; its address and the frame
// interval can be checked through the record.
STANDIN_EXPORT int VEXA_ALGO_DynamicOffsetFit_Do(void* image, u32 frameInterval, const void* model, AlgoHandle handle)
{
    if (const int forced = standin::Record("VEXA_ALGO_DynamicOffsetFit_Do",
                                           {AsArg(image), frameInterval, AsArg(model), AsArg(handle)}))
        return forced;
    if (image == nullptr || model == nullptr)
        return kBadArgument;
    return Live(handle, Kind::DynamicOffset) ? 0 : kBadHandle;
}
STANDIN_SIGNATURE(VEXA_ALGO_DynamicOffsetFit_Do, DynamicOffsetFitDo);

// Here the handle is the first parameter, so it is recorded at index 0, not last as in the other
// Do functions initialised from P.
STANDIN_EXPORT int VEXA_ALGO_SpliceGain_Do(AlgoHandle handle, u16* image, int argument)
{
    if (const int forced = standin::Record("VEXA_ALGO_SpliceGain_Do", {AsArg(handle), AsArg(image), AsArg(argument)}))
        return forced;
    if (image == nullptr)
        return kBadArgument;
    return Live(handle, Kind::AlgoSpliceGain) ? 0 : kBadHandle;
}
STANDIN_SIGNATURE(VEXA_ALGO_SpliceGain_Do, SpliceGainDo);

// ---- Image correction (instances A and B) -------------------------------------------------------------

// Recorded: the five arguments, P's width, height and extra text, then the handle created; text:
// P's extra text.
STANDIN_EXPORT int VEXA_ALGO_OriginalImageCorrection_Init(const AlgoParams* params, AlgoHandle* handle,
                                                          const void* gainPlanes, const u16* gainTargets,
                                                          u32 planeCount)
{
    // With a P the record has width, height and extra text at index 5 to 7 and the created handle
    // at 8. Without one it stops after the five arguments.
    std::vector<std::uint64_t> args{AsArg(params), AsArg(handle), AsArg(gainPlanes), AsArg(gainTargets), planeCount};
    if (params != nullptr)
        args.insert(args.end(), {params->width, params->height, AsArg(params->extraText)});
    if (const int forced = standin::Record("VEXA_ALGO_OriginalImageCorrection_Init", std::move(args),
                                           params != nullptr ? params->extraText : nullptr))
        return forced;
    // Planes, targets and count must agree: either the count is 0 and both pointers are null, or
    // the count is nonzero and both are set. A count of 3 with null targets is refused, as is a
    // count of 0 with planes. This happens before CreateInto, so no instance is left behind.
    if ((planeCount != 0) != (gainPlanes != nullptr) || (planeCount != 0) != (gainTargets != nullptr))
        return kBadArgument;
    return CreateInto(Kind::Image, params, handle, "VEXA_ALGO_OriginalImageCorrection_Init");
}
STANDIN_SIGNATURE(VEXA_ALGO_OriginalImageCorrection_Init, OriginalImageCorrectionInit);

// Subtracts the dark frame when one is given (not below 0).
STANDIN_EXPORT int VEXA_ALGO_OriginalImageCorrection_Do(void* image, const void* dark, AlgoHandle handle)
{
    if (const int forced =
            standin::Record("VEXA_ALGO_OriginalImageCorrection_Do", {AsArg(image), AsArg(dark), AsArg(handle)}))
        return forced;
    // This call receives no dimensions, so they come from the instance, as given by P at
    // initialisation. Image and dark frame must both have at least that size.
    standin::Instance instance;
    // The handle is tested before the image, the reverse of the other Do functions, so a call with
    // both wrong returns kBadHandle.
    if (!standin::Lookup(handle, Kind::Image, instance))
        return kBadHandle;
    if (image == nullptr)
        return kBadArgument;
    if (dark != nullptr) {
        auto* frame = static_cast<u16*>(image);
        const auto* offset = static_cast<const u16*>(dark);
        // Comparing before subtracting keeps the result in range: 500 with a dark value of 120
        // gives 380, while 100 with 120 gives 0.
        for (std::size_t i = 0, n = Pixels(instance.width, instance.height); i < n; ++i)
            frame[i] = frame[i] > offset[i] ? u16(frame[i] - offset[i]) : u16(0);
    }
    return 0;
}
STANDIN_SIGNATURE(VEXA_ALGO_OriginalImageCorrection_Do, OriginalImageCorrectionDo);
