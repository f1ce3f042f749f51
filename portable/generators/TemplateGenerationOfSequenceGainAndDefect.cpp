// The sequence gain and defect generator.
#include "portable/generators/TemplateGenerationOfSequenceGainAndDefect.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include "portable/core/ImageSizeMode.h"
#include "portable/core/InnerCacheParams.h"
#include "portable/core/ParamSetting.h"
#include "portable/core/PortableResult.h"
#include "portable/core/ApplierConfig.h"
#include "portable/corrections/TemplateApplyingOfOffset.h"
#include "portable/files/DataFileWithHeaderBySdkTemplate.h"
#include "portable/files/DefectFrameFiles.h"
#include "portable/files/FrameFileHeader.h"
#include "portable/generators/GainTemplateWriter.h"
#include "portable/files/SaveDescriptors.h"
#include "portable/files/TemplatePath.h"
#include "portable/generators/TemplateGenerationOfDefect.h"

namespace vexa_calib_portable {

namespace {

// Turns a series of light and dark frames into the gain and defect templates. Init sizes two
// stores: frames_ keeps single frames of the groups before the dose points and of one chosen dose
// point, while sums_ keeps a sum for each dose point. SelectLastImage and LoadExistImageFile fill
// both, UnselectImageGroup empties them group by group, and GenerateTemplate writes the results.
// frameStates_, indexed by group * n + index, tells these steps which frames are missing, selected
// or already saved. A non-null lastDefectSetting_ marks a running series, so Init must come first
// and Release ends it.
constexpr uint32_t kAllParts = 0xFFFFFFFF;
constexpr uint32_t kLagFramesNeeded = 6; // three light and three dark frames of the stored dose point
constexpr uint32_t kLag2Kind = static_cast<uint32_t>(TemplateFileKind::Lag2);

} // namespace

void ReadLastDefectInGainGroupsConfig(uint32_t* value, const ParamSetting* source)
{
    if (value == nullptr)
        return;
    *value = 0xFFFFFFFF;
    // Without a source the 0xFFFFFFFF written above stays, and Init turns it into the last dose
    // point.
    if (source != nullptr)
        source->GetUInt(value, "Cfg_LastDefectInGainGroups", "gain", "");
}

TemplateGenerationOfSequenceGainAndDefect::~TemplateGenerationOfSequenceGainAndDefect()
{
    // The qualified name fixes the call to this class. A virtual call from a destructor would not
    // reach an override in a further derived class either.
    TemplateGenerationOfSequenceGainAndDefect::Release();
}

uint32_t TemplateGenerationOfSequenceGainAndDefect::Init(FpdParams* fpd, ImageSizeMode* geometry, ParamSetting* source,
                                                         GenerationParams* request, InnerCacheParams* cache)
{
    // A second Init without a Release in between is refused, so the stores of a running series are
    // not replaced under it.
    if (lastDefectSetting_ != nullptr)
        return kPortableNotReady;
    if (fpd == nullptr || request == nullptr)
        return kPortableInvalidArgument;
    // Only the light buffer is asked for, because SelectLastImage takes dark frames from
    // lightFrame_ too and tells them apart by index alone. These flags are set ahead of the base
    // Init so that they already hold when it runs.
    wantsLightFrame_ = true;
    wantsDarkFrame_ = false;
    wantsOffsetApplier_ = true;
    wantsGainApplier_ = wantsDefectApplier_ =
        fpd->flags[FpdParams::kFactoryTemplate] != 0 && fpd->flags[FpdParams::kFactoryAtBt] == 0;
    if (const uint32_t r = TemplateGeneration::Init(fpd, geometry, source, request, cache); r != kPortableOk)
        return r;
    const uint64_t groups = request->group_count_of_data;
    const uint64_t tail = request->group_count_of_data_tail;
    const uint32_t n = request->image_count_of_group;
    // The groups must cover all tail + 1 dose points, or storedGroups_ below would wrap. n must be
    // even and at least 2, so that each light slot has a dark partner. The product is checked in
    // 64 bits because GetTotalFrameCount returns it in 32.
    if (groups < tail + 1 || n <= 1 || n % 2 != 0 || groups * n > std::numeric_limits<uint32_t>::max())
        return kPortableInvalidArgument;
    lastDefectSetting_ = std::make_unique<uint32_t>();
    ReadLastDefectInGainGroupsConfig(lastDefectSetting_.get(), source);
    frameStates_.assign(groups * n, kFrameMissing);
    // With 6 groups and a tail of 2 this gives 3: groups 0 to 2 are stored frame by frame and
    // groups 3 to 5 are the dose points.
    storedGroups_ = static_cast<uint32_t>(groups - tail - 1);
    const auto setting = static_cast<int32_t>(*lastDefectSetting_);
    // A negative setting or one above the tail falls back to the last dose point. With a tail of
    // 2, both -1 and 5 give 2, while 1 stays 1 and picks the group storedGroups_ + 1.
    lastDefectInGain_ = setting < 0 || static_cast<uint64_t>(setting) > tail ? static_cast<uint32_t>(tail)
                                                                             : static_cast<uint32_t>(setting);
    base_ = std::make_unique<double>(ReadBaseOffsetConfig(source));
    // frames_ gets one group more than storedGroups_. That extra group, at index F, holds the
    // single frames of the chosen dose point.
    frames_ = std::make_unique<ImageGroupArray>();
    sums_ = std::make_unique<ImageAccumulatorGroupArray>();
    // The sums hold at most ImageAccumulatorGroup::Capacity frames per set: a longer series is refused.
    if (!frames_->Init(pixelFormat_.get(), storedGroups_ + 1, Half(), cache->pixelCount, cache->partCount, true) ||
        !sums_->Init(pixelFormat_.get(), DosePoints(), Half(), cache->pixelCount, cache->partCount, true)) {
        // Release also drops lastDefectSetting_, so after this failure the other methods report
        // not ready and Init may be tried again.
        Release();
        return kPortableInvalidArgument;
    }
    // The two lag buffers exist only when lag correction is requested. ProcessImage and
    // GenerateGainPart test lagFrames_[0] along with the option before they take the lag path.
    if (request->enable_lag2 != 0) {
        lagReceived_ = {false, false};
        for (auto& frame : lagFrames_) {
            frame = std::make_unique<MultiplePartImageBuf>();
            frame->Allocate(geometry->GetPixelCount() * pixelFormat_->bytesPerPixel, cache->partCount, true, true);
        }
    }
    return kPortableOk;
}

void TemplateGenerationOfSequenceGainAndDefect::Release()
{
    // Dropping this pointer turns the public methods off. frameStates_ keeps its contents, but
    // both counts return 0 without the pointer and the next Init assigns the states afresh.
    lastDefectSetting_.reset();
    base_.reset();
    frames_.reset();
    sums_.reset();
    for (auto& frame : lagFrames_)
        frame.reset();
    lagReceived_ = {false, false};
    TemplateGeneration::Release();
}

uint32_t TemplateGenerationOfSequenceGainAndDefect::ProcessImage(void* image, uint32_t bytes,
                                                                 PortableImageResult* result,
                                                                 const PortableImageInfo* info,
                                                                 const FramePartContext* context)
{
    if (lastDefectSetting_ == nullptr || image == nullptr)
        return kPortableNotReady;
    const uint32_t part = context != nullptr ? context->part : 0;
    const uint32_t k = info != nullptr ? info->frameIndexInGroup : 0;
    const uint32_t type = info != nullptr ? info->imageType : kPortableImageOrdinary;
    // With lag correction on, sequence gain frames 0 and 1 are kept as they arrive: they skip the
    // base class's factory correction and never reach lightFrame_. lagFrames_ has two slots, so a
    // higher index takes the normal road.
    if (type == kPortableImageSequenceGain && request_->enable_lag2 != 0 && lagFrames_[0] != nullptr && k < 2) {
        lagFrames_[k]->CopyPartFrom(image, part);
        lagReceived_[k] = true;
        return kPortableOk;
    }
    return TemplateGeneration::ProcessImage(image, bytes, result, info, context);
}

// Files the frame that ProcessImage last left in lightFrame_ under the given group and index. It
// must run before the next frame overwrites that buffer.
uint32_t TemplateGenerationOfSequenceGainAndDefect::SelectLastImage(uint32_t group, uint32_t index)
{
    if (lastDefectSetting_ == nullptr)
        return kPortableNotReady;
    const uint32_t n = request_->image_count_of_group;
    if (group >= request_->group_count_of_data || index >= n)
        return kPortableInvalidArgument;
    const uint32_t h = Half();
    const bool second = index >= h;
    // Light and dark frames of a pair share one slot number. With n = 8, index 1 is light slot 1
    // and index 5 is dark slot 1.
    const uint32_t slot = second ? index - h : index;
    const uint32_t f = Stored();
    if (group >= f) {
        // Every dose point goes into the sums, and slot 0 marks the first frame of its half.
        sums_->AccumulateImage(group - f, lightFrame_.get(), slot == 0, second);
        // The chosen dose point does not return here: it goes on to be stored frame by frame as
        // well. With F = 3 and L = 1, group 4 lands in sum 1 and in group 3 of frames_, while
        // group 5 lands in sum 2 only.
        if (group - f != lastDefectInGain_) {
            frameStates_[uint64_t{group} * n + index] = kFrameSelected;
            return kPortableOk;
        }
    }
    frames_->CopyFrameFromImage(group < f ? group : f, slot, lightFrame_.get(), second);
    frameStates_[uint64_t{group} * n + index] = kFrameSelected;
    return kPortableOk;
}

uint32_t TemplateGenerationOfSequenceGainAndDefect::UnselectImageGroup(uint32_t group, bool first, bool second)
{
    if (lastDefectSetting_ == nullptr)
        return kPortableNotReady;
    if (group >= request_->group_count_of_data)
        return kPortableInvalidArgument;
    const uint32_t f = Stored();
    if (group >= f) {
        // This mirrors SelectLastImage: a dose point is removed from the sums, and the chosen one
        // from its extra group in frames_ too. Leaving out either store would let old frames reach
        // the gain or the defect part.
        sums_->Reset(group - f, first, second);
        if (group - f == lastDefectInGain_)
            frames_->ClearGroup(f, first, second);
    } else {
        frames_->ClearGroup(group, first, second);
    }
    const uint32_t n = request_->image_count_of_group;
    const auto begin = frameStates_.begin() + static_cast<std::ptrdiff_t>(uint64_t{group} * n);
    // The first half covers indexes 0 to h - 1 and the second h to n - 1. Frames set back to
    // missing make the generating methods return kPortableIncomplete until they are taken again,
    // even if they had been saved before.
    if (first)
        std::fill(begin, begin + Half(), kFrameMissing);
    if (second)
        std::fill(begin + Half(), begin + n, kFrameMissing);
    return kPortableOk;
}

uint32_t TemplateGenerationOfSequenceGainAndDefect::GetValidFrameCount(TemplateKind kind)
{
    if (lastDefectSetting_ == nullptr || (kind != kTemplateGain && kind != kTemplateDefect))
        return 0;
    // Selected and saved frames both count as valid. Gain and defect report the same number
    // because they are built from one series.
    return static_cast<uint32_t>(
        std::count_if(frameStates_.begin(), frameStates_.end(), [](uint32_t s) { return s != kFrameMissing; }));
}

uint32_t TemplateGenerationOfSequenceGainAndDefect::GetTotalFrameCount(TemplateKind kind)
{
    if (lastDefectSetting_ == nullptr || (kind != kTemplateGain && kind != kTemplateDefect))
        return 0;
    return static_cast<uint32_t>(frameStates_.size());
}

uint32_t TemplateGenerationOfSequenceGainAndDefect::GenerateTemplate(uint32_t code)
{
    if (lastDefectSetting_ == nullptr)
        return kPortableNotReady;
    switch (code) {
    case kAllParts: {
        // A failing gain part ends the call with its own code, before the defect part saves any
        // frame.
        const uint32_t gain = GenerateGainPart();
        return gain == kPortableOk ? GenerateDefectPart() : gain;
    }
    case kTemplateGain: return GenerateGainPart();
    case kTemplateDefect:
    case kTemplateFactoryDefect: return GenerateDefectPart();
    default: return kPortableInvalidArgument;
    }
}

std::vector<DoOffsetData>* TemplateGenerationOfSequenceGainAndDefect::OffsetWorkers() const
{
    return offsetApplier_ != nullptr ? offsetApplier_->GetOffsetDataList() : nullptr;
}

uint32_t TemplateGenerationOfSequenceGainAndDefect::GenerateGainPart()
{
    // Every group must be complete, including the ones before the dose points, although the gain
    // itself does not read those.
    if (std::find(frameStates_.begin(), frameStates_.end(), kFrameMissing) != frameStates_.end())
        return kPortableIncomplete;
    // The lag path reads slots 0 to 2 of both halves, so n must be at least 6. With n = 4 there
    // are only two slots per half, and the gain is made from the sums even if lag correction is
    // on.
    if (request_->enable_lag2 != 0 && lagFrames_[0] != nullptr &&
        (request_->image_count_of_group & ~1u) >= kLagFramesNeeded)
        return GenerateLagGainPart();
    SaveGainData descriptor;
    descriptor.sums = sums_.get();
    return GenerateGainTemplate(&descriptor, fpd_, geometry_, source_, cache_, request_, pixelFormat_.get(),
                                OffsetWorkers());
}

uint32_t TemplateGenerationOfSequenceGainAndDefect::WriteLagTemplate(uint32_t part, const uint32_t* map) const
{
    // A part outside the parts list is written as part number 0.
    const uint32_t partNumber = part < cache_->parts.size() ? cache_->parts[part] : 0;
    const uint32_t energy = fpd_->values[FpdParams::kEnergyType];
    const uint64_t bytes = geometry_->GetPixelCount() * sizeof(uint32_t);
    DataFileWithHeaderBySdkTemplate file;
    uint8_t* block = nullptr;
    // The && chain stops at the first field that cannot be set. The block and then the file are
    // written only after the whole header has succeeded.
    const bool header = file.Create(kLag2Kind) &&
                        file.SetU16(static_cast<uint16_t>(fpd_->values[FpdParams::kProductNo]), 1) &&
                        file.SetU16(static_cast<uint16_t>(geometry_->GetWidth()), 3) &&
                        file.SetU16(static_cast<uint16_t>(geometry_->GetHeight()), 4) &&
                        file.SetU8(static_cast<uint8_t>(geometry_->GetBinningMode()), 1) &&
                        file.SetU8(static_cast<uint8_t>(PgaOfPart(*fpd_, partNumber)), 3) &&
                        file.SetU8(static_cast<uint8_t>(geometry_->GetZoomMode()), 2) &&
                        file.SetU32(fpd_->values[FpdParams::kSequenceIntervalTime], 1) &&
                        file.SetU8(static_cast<uint8_t>(energy != 0 ? partNumber : 0), 4) && file.SetU32(energy, 2) &&
                        file.SetString(fpd_->texts[FpdParams::kProductSerialNo], 1);
    if (!header || !file.ResizeBlock(bytes, &block, 0, true) || !file.WriteBlock(map, bytes, 0, 0))
        return kPortableAdapterFailed;
    std::string path;
    TemplatePathQuery query(&path, kTemplateGain, static_cast<uint8_t>(partNumber), 0, 0, 1);
    TemplatePathOfLag2().BuildPath(&query, fpd_, geometry_, nullptr);
    return file.SaveAs(path, true) ? kPortableOk : kPortableAdapterFailed;
}

uint32_t TemplateGenerationOfSequenceGainAndDefect::GenerateLagGainPart()
{
    if (!lagReceived_[0] || !lagReceived_[1])
        return kPortableIncomplete;
    const uint32_t w = geometry_->GetWidth();
    const uint32_t h = geometry_->GetHeight();
    const uint64_t n = geometry_->GetPixelCount();
    std::vector<uint32_t> maps;
    try {
        // The maps of all parts lie one after another, n values each: with 1000 pixels, part 1
        // starts at element 1000. A failed allocation becomes a return code instead of leaving
        // this method as an exception.
        maps.assign(cache_->partCount * n, 0);
    } catch (const std::bad_alloc&) {
        return kPortableOutOfResources;
    }
    const uint32_t f = Stored();
    for (uint32_t i = 0; i < cache_->partCount; ++i) {
        PhysicalLibrary* library = cache_->Library(i);
        if (library == nullptr)
            return kPortableLibraryNotLoaded;
        // Group F of frames_ is the chosen dose point. It is the only dose point whose single
        // frames are kept, which the map generation needs.
        const auto frame = [&](uint32_t slot, bool second) { return frames_->GetFramePart(f, slot, i, second); };
        uint32_t* map = maps.data() + i * n;
        const int result = library->LagMapGeneration(
            map, frame(0, false), frame(1, false), frame(2, false), frame(0, true), frame(1, true), frame(2, true),
            lagFrames_[0]->GetPartData(i), lagFrames_[1]->GetPartData(i), w, h, fpd_->texts[FpdParams::kWorkDir]);
        // Positive library codes are passed on unchanged. A negative one would turn into a huge
        // unsigned number, so it is replaced by kPortableAdapterFailed.
        if (result != 0)
            return result > 0 ? static_cast<uint32_t>(result) : kPortableAdapterFailed;
        if (const uint32_t written = WriteLagTemplate(i, map); written != kPortableOk)
            return written;
    }
    DoLag2Data lag;
    lag.Set(pixelFormat_.get(), cache_->Library(0), maps.data(), w, h);
    SaveGainData descriptor;
    // Here the gain is described by the single frames of the chosen dose point and the lag maps,
    // not by sums_. The descriptor holds a plain pointer to lag, so lag must live until
    // GenerateGainTemplate returns.
    descriptor.group = frames_->GetGroup(f);
    descriptor.lag = &lag;
    return GenerateGainTemplate(&descriptor, fpd_, geometry_, source_, cache_, request_, pixelFormat_.get(),
                                OffsetWorkers());
}

// Saves the series as numbered light/dark pairs and then hands over to the defect search. Frames
// already in state kFrameSaved are skipped, so a call after an early return carries on where the
// last one stopped.
uint32_t TemplateGenerationOfSequenceGainAndDefect::GenerateDefectPart()
{
    const bool factory = request_->defect_type == kDefectTypeFactory;
    const uint32_t n = request_->image_count_of_group;
    const uint32_t h = Half();
    const uint32_t f = Stored();
    const uint32_t last = lastDefectInGain_;
    for (uint32_t g = 0; g < request_->group_count_of_data; ++g) {
        for (uint32_t j = 0; j < n; ++j) {
            uint32_t& state = frameStates_[uint64_t{g} * n + j];
            if (state == kFrameMissing)
                return kPortableIncomplete;
            if (state == kFrameSaved)
                continue;
            // Indexes j and j + h lead to the same pair and file number. If either frame is
            // selected again later, its state makes the pair be written anew.
            const uint32_t slot = j >= h ? j - h : j;
            if (g < f || g - f == last) {
                // The chosen dose point takes number F whatever its place among the dose points.
                // With F = 3 and h = 4 its pairs are numbered 12 to 15, right after the stored
                // groups.
                const uint32_t k = g < f ? g : f;
                const uint32_t saved =
                    SaveDefectFrames(frames_->GetFrame(k, slot, false), frames_->GetFrame(k, slot, true), k * h + slot,
                                     factory, fpd_, geometry_, pixelFormat_.get());
                if (saved != kPortableOk)
                    return saved;
                state = kFrameSaved;
                continue;
            }
            // A dose point other than the stored one: its averages as one pair.
            const uint32_t d = g - f;
            const ImageAccumulatorGroup* sums = sums_->GetGroup(d);
            MultiplePartImageBuf light, dark;
            const uint64_t partBytes = FrameBytes();
            if (sums == nullptr || !light.Allocate(partBytes, cache_->partCount, false, false) ||
                !dark.Allocate(partBytes, cache_->partCount, false, false))
                return kPortableOutOfResources;
            for (uint32_t p = 0; p < cache_->partCount; ++p) {
                sums->Average(light.GetPartData(p), p, nullptr, nullptr, false);
                sums->Average(dark.GetPartData(p), p, nullptr, nullptr, true);
            }
            // The averaged pairs follow the single ones, one number per dose point, and the chosen
            // one leaves no gap. With F = 3, h = 4 and L = 1, dose point 0 gets 16 and dose point
            // 2 gets 17.
            const uint32_t index = (f + 1) * h + (d > last ? d - 1 : d);
            const uint32_t saved = SaveDefectFrames(&light, &dark, index, factory, fpd_, geometry_, pixelFormat_.get());
            if (saved != kPortableOk)
                return saved;
            std::fill_n(frameStates_.begin() + static_cast<std::ptrdiff_t>(uint64_t{g} * n), n, kFrameSaved);
        }
    }
    return EngineDefectSearchOrRefusal(source_);
}

uint32_t TemplateGenerationOfSequenceGainAndDefect::LoadExistImageFile(void* image, uint32_t bytes, uint32_t index,
                                                                       PortableImageResult* result)
{
    if (lastDefectSetting_ == nullptr)
        return kPortableNotReady;
    const uint32_t h = Half();
    const uint32_t f = Stored();
    const uint32_t n = request_->image_count_of_group;
    // The limit is the number of pairs GenerateDefectPart writes: F = 3, h = 4 and a tail of 2
    // allow indexes 0 to 17. The size is checked only with an image, since a null image means that
    // the caller wants no frame back.
    if ((image != nullptr && bytes < FrameBytes()) ||
        uint64_t{index} >= uint64_t{f + 1} * h + request_->group_count_of_data_tail)
        return kPortableInvalidArgument;
    std::vector<uint8_t> light, dark;
    // The pair is read before any store or state changes, so a failed load leaves the series as it
    // was.
    if (const uint32_t loaded = LoadPair(index, light, dark); loaded != kPortableOk)
        return loaded;
    const auto mark = [&](uint32_t group, uint32_t slot) {
        // Both frames count as saved because they come from files, so GenerateDefectPart does not
        // write them again.
        frameStates_[uint64_t{group} * n + slot] = kFrameSaved;
        frameStates_[uint64_t{group} * n + slot + h] = kFrameSaved;
    };
    if (index < (f + 1) * h) {
        const uint32_t k = index / h;
        const uint32_t s = index % h;
        frames_->CopyFrame(k, s, light.data(), false);
        frames_->CopyFrame(k, s, dark.data(), true);
        // Pair group F stands for the chosen dose point, whose place in the series is F + L. With
        // F = 3 and L = 1 its states are those of group 4.
        mark(k < f ? k : f + lastDefectInGain_, s);
        if (k == f) {
            // Slot 0 clears the sums of the chosen dose point, so its pairs must be loaded with
            // slot 0 first. Loading slot 0 later would drop what the other slots had added.
            if (s == 0)
                sums_->Reset(lastDefectInGain_, true, true);
            sums_->Accumulate(lastDefectInGain_, light.data(), false, false);
            sums_->Accumulate(lastDefectInGain_, dark.data(), false, true);
        }
    } else {
        uint32_t d = index - (f + 1) * h;
        // Undoes the gap-free numbering of GenerateDefectPart. With F = 3, h = 4 and L = 1, index
        // 17 gives 1 and is raised to dose point 2, while index 16 stays 0.
        if (d >= lastDefectInGain_)
            ++d;
        sums_->Reset(d, true, true);
        // The file holds averages, so the pair is added h times. The sum then has as many frames
        // per half as a dose point taken frame by frame.
        for (uint32_t i = 0; i < h; ++i) {
            sums_->Accumulate(d, light.data(), false, false);
            sums_->Accumulate(d, dark.data(), false, true);
            mark(f + d, i);
        }
    }
    if (image != nullptr)
        PreprocessLoadedPair(image, result, light, dark);
    return kPortableOk;
}

} // namespace vexa_calib_portable
