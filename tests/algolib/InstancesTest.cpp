// Instance operations: initialise, use and release each of the eight library instances.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/algolib/LibraryFixture.h"

namespace algolibtest {
namespace {

using standin::AsArg;
using vexa_calib_portable::AlgoParams;
using vexa_calib_portable::kAlgoNoInstance;
namespace n = vexa_calib_portable::algo_entry;

struct InstanceCase {
    const char* initEntry;
    const char* releaseEntry;
    const char* useEntry;
    std::function<int()> init;
    std::function<int()> release; // the release's result; 0 for releases without one
    std::function<int()> use;
    // An index for Standin().Arg on the init entry. The init writes the new handle there, so
    // Created can compare it with what the use later passes.
    int createdAt;  // where the init's record holds the handle it created
    int handleAt;   // where the use passes the handle
    // Where it is false the wrapper returns nothing and drops the handle even if the entry point
    // reports an error.
    bool hasResult; // release with result: the handle survives a failed release
    // The release logs its result as "End(succeed:0)" or "End(failed:n)" instead of a bare "End".
    // This is separate from hasResult: splice correction and the bandpass filter log a result that
    // their caller does not get.
    bool endsWithResult;
};

// Holds the buffers that the table's lambdas point into. They are members so that they outlive the
// vector returned by Cases and stay at the same address for the whole test.
class InstancesTest : public LibraryTest {
protected:
    static constexpr std::uint32_t W = 4, H = 2;
    std::vector<std::uint16_t> image = std::vector<std::uint16_t>(W * H, 500);
    std::vector<std::uint8_t> model = std::vector<std::uint8_t>(256);
    // 2 * 4 * 2 = 16 values, two W x H planes to match the count of 2 passed along with targets.
    std::vector<float> planes = std::vector<float>(2 * W * H, 1.0f);
    std::uint16_t targets[2] = {1000, 2000};
    AlgoParams params;

    // Builds ten rows for eight instances: splice gain and defect correction appear twice, once
    // for each of their uses. It also sets the size and work directory in params, which the init
    // lambdas read when they run, so a later change to params would reach them.
    std::vector<InstanceCase> Cases()
    {
        params.width = W;
        params.height = H;
        params.workDirectory = "/tmp/work/";
        // The lambdas capture this reference or the fixture itself, so the rows must not be used
        // after the test ends.
        auto& L = library_;
        std::uint16_t* img = image.data();
        return {
            {n::kInitSpliceGain, n::kUinitSpliceGain, n::kDoSpliceGain, [&L] { return L.InitSpliceGain("/w/", 55); },
             [&L] { return L.UinitSpliceGain(); }, [&L, img] { return L.DoSpliceGain(img, W, H, 1); }, 3, 0, true,
             true},
            {n::kInitSpliceGain, n::kUinitSpliceGain, n::kDoSpliceGainAec, [&L] { return L.InitSpliceGain("/w/", 55); },
             [&L] { return L.UinitSpliceGain(); }, [&L, img] { return L.DoSpliceGainAEC(img, W, H, 10, 1); }, 3, 0,
             true, true},
            {n::kDefectCorrectionInit, n::kDefectCorrectionUninit, n::kDefectCorrectionDo,
             [this] { return library_.DefectCorrectionInit(params); }, [&L] { return L.DefectCorrectionUninit(); },
             [&L, img] { return L.DefectCorrectionDo(img, 5, 1); }, 4, 3, true, true},
            {n::kDefectCorrectionInit, n::kDefectCorrectionUninit, n::kDefectCorrectionUpdateAecInfo,
             [this] { return library_.DefectCorrectionInit(params); }, [&L] { return L.DefectCorrectionUninit(); },
             [&L] { return L.DefectCorrectionUpdateAecInfo("1,2,3"); }, 4, 1, true, true},
            {n::kSpliceCorrectionInit, n::kSpliceCorrectionUninit, n::kSpliceCorrectionDo,
             [this] { return library_.SpliceCorrectionInit(params); },
             [&L] {
                 // The wrapper returns nothing, so the row reports 0 and the loops can treat both
                 // kinds of release alike.
                 L.SpliceCorrectionUninit();
                 return 0;
             },
             [&L, img] { return L.SpliceCorrectionDo(img, 1); }, 4, 2, false, true},
            {n::kInitBandpassFilter, n::kUninitBandpassFilter, n::kDoBandpassFilter,
             [this] { return library_.InitBandpassFilter(params); },
             [&L] {
                 L.UninitBandpassFilter();
                 return 0;
             },
             [&L, img] { return L.DoBandpassFilter(img, 3); }, 4, 2, false, true},
            {n::kDynamicOffsetFitInit, n::kDynamicOffsetFitUninit, n::kDynamicOffsetFitDo,
             [this] { return library_.DynamicOffsetFitInit(params); },
             [&L] {
                 L.DynamicOffsetFitUninit();
                 return 0;
             },
             [this, img] { return library_.DynamicOffsetFitDo(img, 20, model.data()); }, 4, 3, false, false},
            {n::kSpliceGainInit, n::kSpliceGainUninit, n::kSpliceGainDo,
             [this] { return library_.SpliceGainInit(params); },
             [&L] {
                 L.SpliceGainUninit();
                 return 0;
             },
             [&L, img] { return L.SpliceGainDo(img, 4); }, 4, 0, false, false},
            {n::kOriginalImageCorrectionInit, n::kOriginalImageCorrectionUninit, n::kOriginalImageCorrectionDo,
             [this] { return library_.OriginalImageCorrectionInit(params, planes.data(), targets, 2); },
             [&L] {
                 L.OriginalImageCorrectionUninit();
                 return 0;
             },
             [&L, img] { return L.OriginalImageCorrectionDo(img); }, 8, 2, false, false},
            {n::kOriginalImageCorrectionInit, n::kOriginalImageCorrectionUninit, n::kOriginalImageCorrectionDo,
             [this] { return library_.OriginalImageCorrectionInit2(params, nullptr, nullptr, 0, ""); },
             [&L] {
                 L.OriginalImageCorrectionUninit2();
                 return 0;
             },
             [&L, img] { return L.OriginalImageCorrectionDo2(img, nullptr); }, 8, 2, false, false},
        };
    }

    std::uint64_t Created(const InstanceCase& c) const { return Standin().Arg(c.initEntry, c.createdAt); }
    // Counts from the end: 1 is the latest call, 2 the one before it.
    std::string LastCall(int back) const { return Standin().CallName(Standin().TotalCalls() - back); }
};

// Runs each row through a full life: use without an instance, init, use, a replacing init, use,
// release and a second release. The row ends with no handle held, which the next row needs because
// its first check expects none, also when it shares the same instance kind.
TEST_F(InstancesTest, InitialiseUseReplaceRelease)
{
    for (const InstanceCase& c : Cases()) {
        SCOPED_TRACE(std::string(c.initEntry) + " / " + c.useEntry);
        Standin().Reset();

        MarkLog();
        // Without an instance the wrapper answers by itself: the entry point is not called and
        // nothing is logged, even at debug level.
        EXPECT_EQ(c.use(), kAlgoNoInstance);
        EXPECT_EQ(Standin().Calls(c.useEntry), 0);
        EXPECT_EQ(LogSince(), "");

        ASSERT_EQ(c.init(), 0);
        EXPECT_EQ(Standin().LiveInstances(), 1);
        const std::uint64_t first = Created(c);
        ASSERT_NE(first, 0u);
        // Fails if the handle is cut to 32 bits anywhere on its way.
        EXPECT_GT(first, 0xFFFFFFFFull) << "a handle is a full address";
        EXPECT_NE(LogSince().find(Line(kInfo, std::string("End(succeed:0) ") + c.initEntry + ".")), std::string::npos);

        EXPECT_EQ(c.use(), 0);
        EXPECT_EQ(Standin().Arg(c.useEntry, c.handleAt), first);

        // A second initialisation releases the first instance before it creates the new one.
        ASSERT_EQ(c.init(), 0);
        // With the release second to last and the init last, the old instance is gone before the
        // new one exists, so the live count stays at 1.
        EXPECT_EQ(LastCall(2), c.releaseEntry);
        EXPECT_EQ(LastCall(1), c.initEntry);
        EXPECT_EQ(Standin().LiveInstances(), 1);
        EXPECT_EQ(c.use(), 0);
        // The use must have switched to the new handle. A stale first handle would show up here.
        EXPECT_EQ(Standin().Arg(c.useEntry, c.handleAt), Created(c));

        MarkLog();
        EXPECT_EQ(c.release(), 0);
        EXPECT_EQ(Standin().LiveInstances(), 0);
        const std::string end = c.endsWithResult ? std::string("End(succeed:0) ") + c.releaseEntry + "."
                                                 : std::string("End ") + c.releaseEntry + ".";
        EXPECT_NE(LogSince().find(Line(kInfo, end)), std::string::npos) << LogSince();
        EXPECT_EQ(c.use(), kAlgoNoInstance);

        // The count is taken after the real release, so the second release must return 0 without
        // reaching the entry point. A repeated call there would pass a handle that is already
        // released.
        const int releases = Standin().Calls(c.releaseEntry);
        EXPECT_EQ(c.release(), 0);
        EXPECT_EQ(Standin().Calls(c.releaseEntry), releases) << "nothing to release";
        EXPECT_EQ(LogSince().find("Leaked"), std::string::npos);
    }
}

// Makes the release entry point fail with 10005 and looks at what is left of the handle. A release
// with a result keeps it, so the caller can try again; one without a result clears it, since the
// caller could not learn of the failure.
TEST_F(InstancesTest, FailedReleaseKeepsOrClearsTheHandleByKind)
{
    for (const InstanceCase& c : Cases()) {
        SCOPED_TRACE(std::string(c.initEntry) + " / " + c.useEntry);
        Standin().Reset();
        ASSERT_EQ(c.init(), 0);
        Standin().Force(c.releaseEntry, 10005);
        MarkLog();
        // For rows without a result this is the 0 from the lambda, so it is checked only under
        // hasResult.
        const int released = c.release();
        if (c.hasResult) {
            // The failure is returned and the instance stays usable.
            EXPECT_EQ(released, 10005);
            EXPECT_EQ(c.use(), 0);
        } else {
            EXPECT_EQ(c.use(), kAlgoNoInstance);
        }
        // Also covers the two kinds that return nothing: for them the log is the only place where
        // 10005 appears.
        if (c.endsWithResult) {
            EXPECT_NE(LogSince().find(Line(kInfo, std::string("End(failed:10005) ") + c.releaseEntry + ".")),
                      std::string::npos);
        }
        // With the forced error lifted, the kept handle is released for real. For the other kinds
        // no handle is left and 0 means there was nothing to do.
        Standin().Force(c.releaseEntry, 0);
        EXPECT_EQ(c.release(), 0);
    }
}

// An init over a live instance whose release fails still goes ahead: the old handle is given up
// with a warning and the new one takes its place.
TEST_F(InstancesTest, ReplacingAnInstanceWhoseReleaseFailsLogsTheLeak)
{
    for (const InstanceCase& c : Cases()) {
        // The other kinds return no release error that this test could expect in the warning.
        if (!c.hasResult)
            continue;
        SCOPED_TRACE(c.initEntry);
        Standin().Reset();
        ASSERT_EQ(c.init(), 0);
        Standin().Force(c.releaseEntry, 10005);
        MarkLog();
        ASSERT_EQ(c.init(), 0);
        EXPECT_NE(LogSince().find(
                      Line(kWarn, std::string("Leaked an instance of ") + c.initEntry + "(release error:10005)!")),
                  std::string::npos)
            << LogSince();
        EXPECT_EQ(Standin().LiveInstances(), 2);
        EXPECT_EQ(c.use(), 0);
        EXPECT_EQ(Standin().Arg(c.useEntry, c.handleAt), Created(c)) << "the new instance is in use";
        Standin().Force(c.releaseEntry, 0);
        EXPECT_EQ(c.release(), 0);
        // Only the replacement could be released; the leaked one has no handle left in the library
        // object. The Reset at the start of the next row takes it out of the count, or the 2
        // expected there would be 3.
        EXPECT_EQ(Standin().LiveInstances(), 1);
    }
}

// Fills all eight instance slots at once, then checks that Unload empties them in a fixed order
// and leaves the object as if nothing had been loaded.
TEST_F(InstancesTest, UnloadReleasesEveryInstanceWithItsOwnHandle)
{
    std::vector<InstanceCase> cases = Cases();
    for (const InstanceCase& c : cases)
        ASSERT_EQ(c.init(), 0) << c.initEntry;
    // Instances of one kind replace each other: eight distinct instances remain.
    ASSERT_EQ(Standin().LiveInstances(), 8);
    for (const InstanceCase& c : cases)
        EXPECT_EQ(c.use(), 0) << c.useEntry; // the stand-in refuses a handle of another kind
    // Calls are numbered from 0, so this is the index of the first call that Unload makes.
    const int before = Standin().TotalCalls();
    MarkLog();
    library_.Unload();
    EXPECT_EQ(Standin().LiveInstances(), 0);
    std::vector<std::string> calls;
    for (int i = before; i < Standin().TotalCalls(); ++i)
        calls.push_back(Standin().CallName(i));
    // The order is part of the check. The last name appears twice because instances A and B have
    // separate handles but share one release entry point.
    EXPECT_EQ(calls,
              (std::vector<std::string>{n::kUinitSpliceGain, n::kDefectCorrectionUninit, n::kSpliceCorrectionUninit,
                                        n::kUninitBandpassFilter, n::kDynamicOffsetFitUninit, n::kSpliceGainUninit,
                                        n::kOriginalImageCorrectionUninit, n::kOriginalImageCorrectionUninit}));
    EXPECT_FALSE(library_.IsLoaded());
    EXPECT_FALSE(library_.HasSpliceCorrection());
    EXPECT_FALSE(library_.HasBandpassFilter());
    // The result differs from a use after a plain release: with the module gone the missing entry
    // point is reported, not the missing instance.
    for (const InstanceCase& c : cases)
        EXPECT_EQ(c.use(), vexa_calib_portable::kAlgoMissingEntry) << c.useEntry;
    // The logger is gone with the module.
    const std::size_t size = Log().size();
    // This would log a "Not found" line if the logger were still set, so an unchanged log size
    // shows that Unload dropped it.
    EXPECT_EQ(library_.InitSpliceGain("/w/", 1), vexa_calib_portable::kAlgoMissingEntry);
    EXPECT_EQ(Log().size(), size);
}

// A failed release normally keeps the handle for another try. Unload must clear it all the same,
// because a handle from the old module means nothing to the one loaded next.
TEST_F(InstancesTest, AHandleThatOutlivesUnloadNeverReachesTheNextModule)
{
    ASSERT_EQ(library_.InitSpliceGain("/w/", 55), 0);
    Standin().Force(n::kUinitSpliceGain, 10005);
    MarkLog();
    library_.Unload();
    EXPECT_NE(LogSince().find(Line(kWarn, "Leaked an instance of InitSpliceGain(release error:10005)!")),
              std::string::npos);
    Standin().Force(n::kUinitSpliceGain, 0);
    ASSERT_TRUE(library_.Load(kFullDir, log_.get()));
    EXPECT_EQ(library_.DoSpliceGain(image.data(), W, H, 0), kAlgoNoInstance);
    // 0 here means there was nothing to release: the old handle was not kept for a retry.
    EXPECT_EQ(library_.UinitSpliceGain(), 0);
    EXPECT_EQ(Standin().Calls(n::kDoSpliceGain), 0);
}

TEST_F(InstancesTest, InitialisationPassesItsArguments)
{
    ASSERT_EQ(library_.InitSpliceGain("/tmp/w/", -55), 0);
    EXPECT_STREQ(Standin().Text(n::kInitSpliceGain), "/tmp/w/");
    EXPECT_EQ(Standin().Arg(n::kInitSpliceGain, 1), AsArg(-55));

    params.width = 7;
    ASSERT_EQ(library_.SpliceGainInit(params), 0);
    // The caller's own record is passed by address, not a copy of it.
    EXPECT_EQ(Standin().Arg(n::kSpliceGainInit, 0), AsArg(&params));
    // 7 is the width set just above, so the entry point sees the current content of the record.
    EXPECT_EQ(Standin().Arg(n::kSpliceGainInit, 2), 7u);

    // Instance A: P, handle address, planes, targets, count.
    const char* init = n::kOriginalImageCorrectionInit;
    ASSERT_EQ(library_.OriginalImageCorrectionInit(params, planes.data(), targets, 2), 0);
    EXPECT_EQ(Standin().Arg(init, 0), AsArg(&params));
    EXPECT_EQ(Standin().Arg(init, 2), AsArg(planes.data()));
    EXPECT_EQ(Standin().Arg(init, 3), AsArg(&targets[0]));
    EXPECT_EQ(Standin().Arg(init, 4), 2u);
    EXPECT_EQ(Standin().Text(init), nullptr);

    // Instance B: a copy of P with the defect template path as extra text, null when empty.
    params.workDirectory = "/tmp/w/";
    ASSERT_EQ(library_.OriginalImageCorrectionInit2(params, planes.data(), targets, 2, "/t/factory_defect.dft"), 0);
    EXPECT_STREQ(Standin().Text(init), "/t/factory_defect.dft");
    // The width of 7 shows that the copy carries the caller's other fields along with the added
    // text.
    EXPECT_EQ(Standin().Arg(init, 5), 7u);
    EXPECT_EQ(Standin().Arg(init, 4), 2u);
    ASSERT_EQ(library_.OriginalImageCorrectionInit2(params, nullptr, nullptr, 0, ""), 0);
    EXPECT_EQ(Standin().Text(init), nullptr);
    EXPECT_EQ(Standin().Arg(init, 7), 0u);
    // Instance B was initialised twice, but the second call replaced the first, so it counts once.
    EXPECT_EQ(Standin().LiveInstances(), 4); // splice gain, algorithm splice gain, A, B
}

// Instances A and B use the same entry points with separate handles, so making B must not make A
// usable.
TEST_F(InstancesTest, FactoryCorrectionSubtractsTheDarkFrameWithInstanceB)
{
    params.width = W;
    params.height = H;
    ASSERT_EQ(library_.OriginalImageCorrectionInit2(params, nullptr, nullptr, 0, ""), 0);
    EXPECT_EQ(library_.OriginalImageCorrectionDo(image.data()), kAlgoNoInstance) << "instance A was never made";
    std::vector<std::uint16_t> dark(W * H, 120);
    // One dark value above the image value: 500 - 600 must stop at 0 instead of wrapping to 65436.
    // The other pixels give 500 - 120 = 380.
    dark[0] = 600;
    ASSERT_EQ(library_.OriginalImageCorrectionDo2(image.data(), dark.data()), 0);
    EXPECT_EQ(image[0], 0);
    EXPECT_EQ(image[1], 380);
    EXPECT_EQ(image[W * H - 1], 380);
}

// The init results 10009 and 10022 count as success without an instance: the caller gets 0, the
// filter is reported as present, and its use does nothing and returns 0.
TEST_F(InstancesTest, BandpassSkipResultsMakeTheFilterPresentUntilUnload)
{
    for (int skip : {10009, 10022}) {
        SCOPED_TRACE(skip);
        Standin().Reset();
        Standin().Force(n::kInitBandpassFilter, skip);
        MarkLog();
        EXPECT_EQ(library_.InitBandpassFilter(params), 0);
        EXPECT_NE(
            LogSince().find(Line(kInfo, "End(skipped:" + std::to_string(skip) + ") VEXA_ALGO_InitBandpassfilter.")),
            std::string::npos);
        EXPECT_TRUE(library_.HasBandpassFilter());
        EXPECT_EQ(library_.DoBandpassFilter(image.data(), 1), 0);
        EXPECT_EQ(library_.InitBandpassFilter(params), 0);
        // Neither the use nor the second init reached the library. The one recorded init is the
        // call that returned the skip result.
        EXPECT_EQ(Standin().Calls(n::kDoBandpassFilter), 0);
        EXPECT_EQ(Standin().Calls(n::kInitBandpassFilter), 1);

        // The skipped state belongs to the loaded module. Unload must clear it, or the next pass
        // would not call the init entry point at all.
        library_.Unload();
        ASSERT_TRUE(library_.Load(kFullDir, log_.get()));
        EXPECT_FALSE(library_.HasBandpassFilter());
    }
    // A code that is not a skip result, for contrast: it is returned as it is, logged as a
    // failure, and leaves the filter absent.
    Standin().Force(n::kInitBandpassFilter, 10008);
    MarkLog();
    EXPECT_EQ(library_.InitBandpassFilter(params), 10008);
    EXPECT_NE(LogSince().find(Line(kInfo, "End(failed:10008) VEXA_ALGO_InitBandpassfilter.")), std::string::npos);
    EXPECT_FALSE(library_.HasBandpassFilter());
    EXPECT_EQ(library_.DoBandpassFilter(image.data(), 1), kAlgoNoInstance);
}

} // namespace
} // namespace algolibtest
