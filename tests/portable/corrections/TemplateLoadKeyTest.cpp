// The load key lets a repeated Load with the same set-up skip the file work.
#include <gtest/gtest.h>

#include <functional>

#include "portable/core/ImageSizeMode.h"
#include "portable/corrections/TemplateApplying.h"

namespace {

using namespace vexa_calib_portable;

// An applier whose Load only reports whether the key matched, and keeps a key on success.
class KeyedApplier : public TemplateApplying {
public:
    bool matched = false;
    uint32_t Load(const TemplateApplyingArgs* args) override
    {
        matched = LoadKeyMatches(args);
        if (!matched)
            StoreLoadKey(args);
        return 0;
    }
    void Release() override { loadKey_.reset(); }
    uint32_t Apply(void*, const ApplyTemplateArgs*) override { return 10; }
};

TEST(TemplateLoadKey, SameSetUpMatchesAnyChangeReloads)
{
    FpdParams fpd;
    fpd.texts[FpdParams::kWorkDir] = "W/";
    SizeParams size;
    size[SizeParams::kFullImageWidth] = 64;
    size[SizeParams::kFullImageHeight] = 32;
    ImageSizeMode geometry;
    geometry.Init(&size, true, true, true);
    KeyedApplier applier;
    TemplateApplyingArgs args(2, &fpd, &geometry, nullptr, nullptr, 0, 0);
    applier.Load(&args);
    EXPECT_FALSE(applier.matched);
    applier.Load(&args);
    EXPECT_TRUE(applier.matched);

    const std::function<void(FpdParams&, SizeParams&, uint32_t&)> changes[] = {
        [](FpdParams& f, SizeParams&, uint32_t&) { f.texts[1] = "S1"; },
        [](FpdParams& f, SizeParams&, uint32_t&) { f.wideTexts[5] = L"x"; },
        [](FpdParams& f, SizeParams&, uint32_t&) { f.values[17] = 1; },
        [](FpdParams& f, SizeParams&, uint32_t&) { f.flags[3] = 1; },
        [](FpdParams&, SizeParams& s, uint32_t&) { s[127] = 1; },
        [](FpdParams&, SizeParams&, uint32_t& code) { code = 16; },
    };
    for (const auto& change : changes) {
        FpdParams f = fpd;
        SizeParams s = size;
        uint32_t code = 2;
        change(f, s, code);
        ImageSizeMode g;
        g.Init(&s, true, true, true);
        TemplateApplyingArgs changed(code, &f, &g, nullptr, nullptr, 0, 0);
        KeyedApplier a;
        a.Load(&args);
        a.Load(&changed);
        EXPECT_FALSE(a.matched);
    }

    // The extra bytes and the size words from 128 on take no part.
    FpdParams f = fpd;
    f.extra[7] = 1;
    SizeParams s = size;
    s[150] = 9;
    ImageSizeMode g;
    g.Init(&s, true, true, true);
    const TemplateApplyingArgs same(2, &f, &g, nullptr, nullptr, 0, 0);
    applier.Load(&same);
    EXPECT_TRUE(applier.matched);
    applier.Release();
    applier.Load(&same);
    EXPECT_FALSE(applier.matched);
    applier.Load(nullptr); // no arguments: no key
    EXPECT_FALSE(applier.matched);
}

} // namespace
