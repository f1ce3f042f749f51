/*
 * Each overridden operation turns its arguments into text and passes it to Record, which logs the
 * call, throws if told to, or looks up the set result; only the two frame-count getters skip it
 * and read their maps. Operations with output parameters fill them before Record runs, so the
 * caller's outputs are written even when the call then throws. Answer and Throw act on later
 * calls, so a test sets them up before driving the engine and inspects Calls, Called and request
 * afterwards.
 */
#pragma once
// A portable-core facade that records what the engine asks of it and answers with set results, for
// engine tests that put it in place of the engine's own (CCalibration::Portable).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "portable/PortableCalibration.h"
#include "portable/core/PortableImageInfo.h"

namespace testsupport {

class RecordingFacade : public vexa_calib_portable::PortableCalibration {
public:
    using PortableResult = vexa_calib_portable::PortableResult;

    // The result every later call of operation gives (0 unless set).
    void Answer(const std::string& operation, PortableResult result) { results_[operation] = result; }
    // Every later call of operation throws std::runtime_error("<operation> failed") once recorded.
    void Throw(const std::string& operation) { throwing_ = operation; }
    // The calls in order, each as "Operation(arguments)".
    const std::vector<std::string>& Calls() const { return calls_; }
    // Tells whether an operation was recorded at least once, whatever its arguments; a call that
    // threw counts too, since Record logs before throwing.
    bool Called(const std::string& operation) const
    {
        // The added "(" makes the whole name match: "GetTemplate" does not match
        // "GetTemplatePath(1,none)", but "GetTemplatePath" does.
        for (const std::string& call : calls_)
            if (call.rfind(operation + "(", 0) == 0)
                return true;
        return false;
    }
    // Empties the log only; set results, the throwing operation, request, report and copy stay as
    // they are.
    void ClearCalls() { calls_.clear(); }

    // The request PrepareGeneration got last.
    vexa_calib_portable::GenerationParams request;
    // What ProcessImage and LoadExistImageFile report back.
    vexa_calib_portable::PortableImageResult report{};
    // The frame ProcessImage hands out through its out pointer.
    std::vector<uint16_t> copy;
    // Frame counts: total = 10 x kind, valid = kind unless set.
    std::map<uint32_t, uint32_t> totals{{1, 10}, {2, 20}, {4, 40}};
    std::map<uint32_t, uint32_t> valids{{1, 1}, {2, 2}, {4, 4}};

    // Stores a copy of the request, so r must not be null; the other four arguments are neither
    // used nor logged.
    PortableResult PrepareGeneration(const vexa_calib_portable::GenerationParams* r,
                                     const vexa_calib_portable::FpdParams*, const vexa_calib_portable::SizeParams*,
                                     vexa_calib_portable::ParamSetting*, CLog*) override
    {
        request = *r;
        return Record("PrepareGeneration", Text("%u", r->template_routine));
    }
    PortableResult ProcessImage(void** out, void* image, uint32_t bytes,
                                vexa_calib_portable::PortableImageResult* result,
                                const vexa_calib_portable::PortableImageInfo* info) override
    {
        // With an out pointer the frame is copied as bytes / 2 pixels, and the caller gets a
        // pointer into copy that holds until the next copying call reassigns it or the facade is
        // destroyed. Without one the image is left untouched and logged as "in place".
        if (out != nullptr) {
            copy.assign(static_cast<const uint16_t*>(image), static_cast<const uint16_t*>(image) + bytes / 2);
            *out = copy.data();
        }
        if (result != nullptr)
            *result = report;
        // A missing info is logged as image type 99, for example "ProcessImage(in place,8192,99)".
        return Record("ProcessImage", Text("%s,%u,%u", out != nullptr ? "copy" : "in place", bytes,
                                           info != nullptr ? info->imageType : 99u));
    }
    PortableResult SelectLastImage(uint32_t group, uint32_t index) override
    {
        return Record("SelectLastImage", Text("%u,%u", group, index));
    }
    PortableResult UnselectImageGroup(uint32_t group, bool first, bool second) override
    {
        return Record("UnselectImageGroup", Text("%u,%d,%d", group, first ? 1 : 0, second ? 1 : 0));
    }
    PortableResult LoadExistImageFile(void*, uint32_t bytes, uint32_t index,
                                      vexa_calib_portable::PortableImageResult* result) override
    {
        if (result != nullptr)
            *result = report;
        return Record("LoadExistImageFile", Text("%u,%u", bytes, index));
    }
    void SetGainData(vexa_calib_portable::DoGainData* gainData, uint32_t lentWorkers) override
    {
        // The result of Record is dropped as the method returns void, yet a throw set for
        // SetGainData still reaches the caller.
        Record("SetGainData", Text("%s,%u", gainData != nullptr ? "workers" : "none", lentWorkers));
    }
    // The code is logged in hexadecimal without a prefix: 16 appears as "GenerateTemplate(10)".
    PortableResult GenerateTemplate(uint32_t code) override { return Record("GenerateTemplate", Text("%x", code)); }
    void EndGeneration() override { Record("EndGeneration", ""); }
    // Not logged, and a kind absent from the map is inserted with a count of 0.
    uint32_t GetValidFrameCount(vexa_calib_portable::TemplateKind kind) override { return valids[kind]; }
    uint32_t GetTotalFrameCount(vexa_calib_portable::TemplateKind kind) override { return totals[kind]; }
    PortableResult GetTemplatePath(vexa_calib_portable::TemplatePathQuery* query, const uint32_t* override) override
    {
        *query->result = Text("named-%u", query->kind);
        // The override is logged as its first two entries, such as "1:2", so a non-null pointer
        // must reach at least two values. The inner string outlives the outer Text call because
        // temporaries last to the end of the full expression.
        return Record(
            "GetTemplatePath",
            Text("%u,%s", query->kind, override != nullptr ? Text("%u:%u", override[0], override[1]).c_str() : "none"));
    }
    PortableResult GetTemporaryDataPath(std::string* out, uint32_t mode, bool factory) override
    {
        *out = Text("frames-%u", mode);
        return Record("GetTemporaryDataPath", Text("%u,%d", mode, factory ? 1 : 0));
    }

private:
    template <class... Args>
    static std::string Text(const char* format, Args... args)
    {
        // Longer text is cut to 255 characters. Arguments go through C varargs, so they must match
        // the format and a std::string has to be passed as c_str().
        char text[256];
        std::snprintf(text, sizeof text, format, args...);
        return text;
    }
    PortableResult Record(const std::string& operation, const std::string& arguments)
    {
        // Logging comes first so that a throwing call still shows up in Calls.
        calls_.push_back(operation + "(" + arguments + ")");
        if (operation == throwing_)
            throw std::runtime_error(operation + " failed");
        // Found by exact name without inserting, so an operation with no set result gives 0.
        const auto found = results_.find(operation);
        return found != results_.end() ? found->second : 0;
    }

    std::vector<std::string> calls_;
    std::map<std::string, PortableResult> results_;
    // Holds one name, so a second Throw replaces the first; while empty it matches no operation.
    std::string throwing_;
};

} // namespace testsupport
