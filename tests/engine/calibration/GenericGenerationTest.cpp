// Generic generation (slots 37 to 44 and ProcessImage's portable road) against a recording facade in
// place of the engine's portable core.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "portable/core/TemplateKinds.h"
#include "tests/engine/calibration/TemplateRig.h"
#include "tests/support/FullVolume.h"
#include "tests/support/RecordingFacade.h"

using enginetest::CountOf;
using testsupport::RecordingFacade;
using vexa_calib_portable::GenerationParams;
using vexa_calib_portable::TemplatePathQuery;
using Calls = std::vector<std::string>;

namespace {

// An engine whose own defect search only counts its runs and answers a set code.
class SearchCountingEngine : public CCalibration {
public:
    // Stands in for the engine's real search, so a test can tell whether GenerateTemplate fell
    // back to it and which code came out, without needing frame files.
    int FindDefectPoints() override
    {
        ++searches;
        return answer;
    }
    int searches = 0;
    // An engine code, not one of the core's: GenerateTemplate has to hand it on untranslated.
    int answer = ErrOk;
};

// An initialized engine whose search and portable core are both replaced by test doubles. The
// engine owns the two doubles; core and searching only point at them, so core dangles once a test
// resets engine->Portable.
struct GenericRig : enginetest::TemplateRig {
    RecordingFacade* core = nullptr;
    SearchCountingEngine* searching = nullptr;

    explicit GenericRig(const std::string& calib = "")
    {
        auto counting = std::make_unique<SearchCountingEngine>();
        // The raw pointer is taken before the move, because the unique_ptr is empty afterwards.
        searching = counting.get();
        engine = std::move(counting);
        if (!calib.empty())
            WriteCalib(calib);
        EXPECT_EQ(Init(), ErrOk);
        // The recorder goes in after Init, so it replaces whatever facade Init may have set up.
        auto facade = std::make_unique<RecordingFacade>();
        core = facade.get();
        engine->Portable = std::move(facade);
    }
    static GenerationParams Request(uint32_t routine)
    {
        GenerationParams p;
        p.template_routine = routine;
        return p;
    }
    // Clears the recorded calls after preparing, so tests can compare the complete call list of
    // the operations that follow. A test that wants to see the calls made by the preparation
    // itself has to call engine->PrepareGeneration directly.
    int Prepare(const GenerationParams& p)
    {
        const int r = engine->PrepareGeneration(&p);
        core->ClearCalls();
        return r;
    }
    int Prepare(uint32_t routine) { return Prepare(Request(routine)); }
    std::vector<uint16_t> Frame(uint16_t value = 100) const
    {
        return std::vector<uint16_t>(static_cast<size_t>(kWidth) * kHeight, value);
    }
    // Size in bytes, not pixels: 64 x 48 pixels of two bytes give 6144, the number that appears in
    // the recorded calls.
    static uint32_t Bytes(const std::vector<uint16_t>& frame) { return static_cast<uint32_t>(frame.size() * 2); }
};

ImageInfo Info(uint32_t type = 0)
{
    ImageInfo info{};
    info.ImageType = type;
    info.FreeSyncExpStatus = 255;
    return info;
}

} // namespace

// Each row gives the host's request and what must come of it. Routine 3 becomes routine 2 with
// gain type 1, and routine 4 becomes routine 5 with defect type 3. The gain rows stay on the
// classic road unless series 5 and the half light and dark flag come together.
TEST(GenericGeneration, RoutinesAreRewrittenNamedAndRoutedAsTheHostAsks)
{
    struct Case {
        uint32_t routine;
        uint32_t gainType, defectType, offsetType, series;
        bool halfLightAndDark;
        uint32_t coreRoutine, coreGainType, coreDefectType;
        bool portableRoute;
        // GenerationGain goes with the rows on the classic road. The portable rows expect
        // GenerationNone, since there the core and not the classic gain code collects the frames.
        int32_t generationKind;
        const char* kindName;
    } cases[] = {
        {1, 0, 0, 0, 1, false, 1, 0, 0, true, GenerationNone, "offset"},
        {1, 0, 0, 1, 1, false, 1, 0, 0, true, GenerationNone, "factory-offset"},
        {2, 0, 0, 0, 1, false, 2, 0, 0, false, GenerationGain, "gain"},
        {2, 1, 0, 0, 5, true, 2, 1, 0, true, GenerationNone, "factory-gain"},
        {2, 0, 0, 0, 5, false, 2, 0, 0, false, GenerationGain, "gain"},
        {3, 0, 0, 0, 1, false, 2, 1, 0, false, GenerationGain, "factory-gain"},
        {3, 0, 0, 0, 5, true, 2, 1, 0, true, GenerationNone, "factory-gain"},
        {4, 0, 0, 0, 1, false, 5, 0, 3, true, GenerationNone, "factory-defect"},
        {5, 0, 0, 0, 1, false, 5, 0, 0, true, GenerationNone, "defect"},
        {5, 0, 3, 0, 1, false, 5, 0, 3, true, GenerationNone, "factory-defect"},
        {7, 0, 0, 0, 1, false, 7, 0, 0, true, GenerationNone, "sequence-gain-defect"},
        {7, 0, 3, 0, 1, false, 7, 0, 3, true, GenerationNone, "factory-defect"},
        {9, 0, 0, 0, 1, false, 9, 0, 0, true, GenerationNone, "concise-offset-gain-defect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "routine " << c.routine << " " << c.kindName);
        // A new rig per row keeps the log and the open generation of one case out of the next.
        GenericRig rig;
        GenerationParams p = GenericRig::Request(c.routine);
        p.gain_type = c.gainType;
        p.defect_type = c.defectType;
        p.offset_type = c.offsetType;
        p.image_series = c.series;
        p.group_has_two_half_light_and_dark = c.halfLightAndDark ? 1 : 0;
        // Two arbitrary values that must reach the core unchanged, whatever is rewritten around
        // them.
        p.group_values = {7, 8};
        ASSERT_EQ(rig.engine->PrepareGeneration(&p), ErrOk);

        const GenerationParams& given = rig.core->request;
        EXPECT_EQ(given.template_routine, c.coreRoutine);
        // A gain type set by the caller must survive; only a 0 may be replaced by the type the
        // routine implies, as with routine 3, where 0 becomes 1.
        EXPECT_EQ(given.gain_type, c.gainType == 0 ? c.coreGainType : c.gainType);
        EXPECT_EQ(given.defect_type, c.coreDefectType);
        EXPECT_EQ(given.use_portable_pipeline, c.portableRoute ? 1 : 0);
        EXPECT_EQ(given.group_values, (std::vector<uint32_t>{7, 8}));
        // A non-null GenerationCopy marks a generation as open. It holds the rewritten request, so
        // for routine 4 it says 5.
        ASSERT_NE(rig.engine->GenerationCopy, nullptr);
        EXPECT_EQ(rig.engine->GenerationCopy->template_routine, c.coreRoutine);
        EXPECT_EQ(rig.engine->CurrentGenerationKind, c.generationKind);
        // The first log line keeps the routine as the host asked for it, the second names the
        // result: routine 4 is logged as 4 and then as factory-defect.
        const std::string log = rig.LogText();
        EXPECT_NE(log.find("To prepare generation(template_routine=" + std::to_string(c.routine) + ","),
                  std::string::npos);
        EXPECT_NE(log.find("Prepared for " + std::string(c.kindName) + " template generation."), std::string::npos);
    }
}

// A null request is an invalid argument, while a routine outside the known set is not supported.
// Neither may open a generation, or later frames would be sent to a core that was never prepared.
TEST(GenericGeneration, UnknownRoutinesFailWithSevenAndLeaveNothingOpen)
{
    for (uint32_t routine : {0u, 6u, 8u, 10u}) {
        SCOPED_TRACE(routine);
        GenericRig rig;
        EXPECT_EQ(rig.engine->PrepareGeneration(nullptr), ErrInvalidArgument);
        EXPECT_EQ(rig.Prepare(routine), ErrNotSupported);
        EXPECT_EQ(rig.engine->GenerationCopy, nullptr);
        EXPECT_FALSE(rig.core->Called("PrepareGeneration"));
        // The two spaces are where the kind name would stand; a rejected routine has none. The
        // null request before it does not add to this count, as its code is a different one.
        EXPECT_EQ(CountOf(rig.LogText(), "Failed to prepare for  template generation(error:7,exception:)!"), 1u);
        // Nothing open: frames take the classic road.
        std::vector<uint16_t> frame = rig.Frame();
        ImageInfo info = Info();
        EXPECT_EQ(rig.engine->ProcessImage(frame.data(), GenericRig::Bytes(frame), &info, true, false), ErrOk);
        EXPECT_FALSE(rig.core->Called("ProcessImage"));
    }
}

// The core and the engine number their errors differently, so codes must be translated. The core's
// 4 becomes the engine's 20 (invalid argument), while the core's own 20 becomes 3005 (generation
// incomplete); passing a code through would report the wrong failure.
TEST(GenericGeneration, AFailedPreparationAbortsWithTheTranslatedCode)
{
    // The core's answer on the left, the engine's code on the right. A 30 is an ordinary failure
    // here; only as an answer to GenerateTemplate does it ask for the engine's own search.
    struct Case {
        uint32_t portable;
        int engine;
    } cases[] = {{2, ErrWrongState},    {4, ErrInvalidArgument},       {5, ErrOutOfResources},
                 {10, ErrFileNotExist}, {20, ErrGenerationIncomplete}, {50, ErrLibraryNotLoaded},
                 {51, ErrNotSupported}, {10000, ErrPortableRange},     {30, ErrPortableOther}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.portable);
        GenericRig rig;
        rig.core->Answer("PrepareGeneration", c.portable);
        const GenerationParams p = GenericRig::Request(5);
        // Called on the engine and not through rig.Prepare, which would clear the EndGeneration
        // call checked below.
        EXPECT_EQ(rig.engine->PrepareGeneration(&p), c.engine);
        EXPECT_EQ(rig.engine->GenerationCopy, nullptr);
        // The core is told to end even though its preparation failed, so both sides agree that
        // nothing is open.
        EXPECT_TRUE(rig.core->Called("EndGeneration"));
        const std::string log = rig.LogText();
        EXPECT_EQ(CountOf(log, "Failed to prepare for defect template generation(error:" + std::to_string(c.engine) +
                                   ",exception:)!"),
                  1u);
        // Only the library code adds this second line to the log.
        EXPECT_EQ(CountOf(log, "Failed to load correction lib."), c.engine == ErrLibraryNotLoaded ? 1u : 0u);
    }
}

// An engine that was never initialized must refuse both portable routines (1 and 5) and a classic
// one (2), and a refusal must not leave a GenerationCopy behind.
TEST(GenericGeneration, BeforeInitializeNothingIsLeftOpen)
{
    CCalibration bare;
    for (uint32_t routine : {1u, 2u, 5u}) {
        const GenerationParams p = GenericRig::Request(routine);
        EXPECT_NE(bare.PrepareGeneration(&p), ErrOk) << routine;
        EXPECT_EQ(bare.GenerationCopy, nullptr) << routine;
    }
    EXPECT_EQ(bare.SelectLastImage(0, 0), ErrWrongState);
    std::vector<uint16_t> frame(16, 0);
    // With nothing open, LoadExistImageFile must answer just as the classic store does. The two
    // take the image number at different positions, and 32 is the byte size of the 16 pixels.
    ImageInfo info = Info();
    EXPECT_EQ(bare.LoadExistImageFile(frame.data(), 32, 0, &info),
              bare.LoadClassicDefectImage(0, frame.data(), 32, &info));
}

// Two checks that come before a generation is opened: the time since the last image, and the free
// space on the volume of the templates.
TEST(GenericGeneration, PreparationChecksIdleTimeAndFreeSpace)
{
    GenericRig idle("[else]\nCfg_MinIdleTimeBeforeGenTempl=100\n");
    // Puts the last image 1 ms into the past, well inside the configured idle time of 100.
    idle.engine->LastImgTimeTick = platform::TickMs() - 1;
    GenerationParams p = GenericRig::Request(3);
    p.image_series = 2;
    EXPECT_EQ(idle.Prepare(p), ErrTooSoon);
    EXPECT_EQ(idle.engine->GenerationCopy, nullptr);
    // Routine 3 with series 2 would otherwise take the classic road and set GenerationGain, so
    // this shows that the refusal came before that state was touched.
    EXPECT_EQ(idle.engine->CurrentGenerationKind, GenerationNone);
    p.image_series = 1; // only series 2 waits
    EXPECT_EQ(idle.Prepare(p), ErrOk);

    GenericRig full("[defect]\nCfg_GenDefectTmplMinSpaceMB=1\n[offset]\nCfg_GenPreOffsetTmplMinSpaceMB=0\n");
    // The rest of the test means nothing unless the volume really is full, so this condition stops
    // it early.
    ASSERT_TRUE(testsupport::FullVolumeHasNoSpace());
    {
        // Both preparations run while this helper is alive, so they see the same full volume.
        // Their results differ only through the keys: the defect routine needs 1 MB and fails, the
        // offset routine needs 0 MB and passes.
        const testsupport::TemplateDirectoryOnFullVolume onFull(*full.engine);
        EXPECT_EQ(full.Prepare(5), ErrStorage);
        EXPECT_EQ(full.engine->GenerationCopy, nullptr);
        EXPECT_EQ(full.Prepare(1), ErrOk); // the offset routine asks the offset key (0 MB)
    }
}

// Runs every listed operation through the same four core codes on one open generation, and checks
// both the returned code and the logged one.
TEST(GenericGeneration, OperationsTranslateTheCoresCodes)
{
    GenericRig rig;
    ASSERT_EQ(rig.Prepare(5), ErrOk);
    std::vector<uint16_t> frame = rig.Frame();
    ImageInfo info = Info();
    std::string text;
    TemplatePathQuery query(&text, vexa_calib_portable::kTemplateDefect, 0, 1, 0, 0);
    // The name is the one the recorder knows the operation by, since it is passed to Answer. It
    // can differ from the engine's method: GetTemplateNameOrPath reaches the core as
    // GetTemplatePath.
    const struct {
        const char* operation;
        std::function<int()> call;
    } operations[] = {
        {"SelectLastImage", [&] { return rig.engine->SelectLastImage(1, 2); }},
        {"UnselectImageGroup", [&] { return rig.engine->UnselectImageGroup(1, true, false); }},
        {"LoadExistImageFile",
         [&] { return rig.engine->LoadExistImageFile(frame.data(), GenericRig::Bytes(frame), 0, &info); }},
        {"GenerateTemplate", [&] { return rig.engine->GenerateTemplate(4); }},
        {"GetTemplatePath", [&] { return rig.engine->GetTemplateNameOrPath(&query, 0); }},
        {"GetTemporaryDataPath", [&] { return rig.engine->GetTemporaryDataPath(&text, 2, false); }},
        {"ProcessImage",
         [&] { return rig.engine->ProcessImage(frame.data(), GenericRig::Bytes(frame), &info, false, false); }},
    };
    for (const auto& op : operations) {
        SCOPED_TRACE(op.operation);
        // The success comes last on purpose: it shows that the three failures before it have not
        // blocked the operation.
        for (const auto& [portable, engineCode] :
             {std::pair{20u, ErrGenerationIncomplete}, std::pair{2u, ErrWrongState}, std::pair{12u, ErrOtherProduct},
              std::pair{0u, ErrOk}}) {
            rig.core->Answer(op.operation, portable);
            EXPECT_EQ(op.call(), engineCode) << portable;
        }
        EXPECT_NE(rig.engine->GenerationCopy, nullptr); // failures leave the generation open
    }
    // The logged numbers are the engine's: 3005 for the core's 20, 5 for its 2 and 48 for its 12.
    // Flags are logged as 1 and 0, and the selection in the host's order of arguments.
    const std::string log = rig.LogText();
    EXPECT_NE(log.find("Failed to select the last image(1, 2, error:3005,exception:)!"), std::string::npos);
    EXPECT_NE(log.find("Failed to unselect the image group(1,1,0,error:5,exception:)!"), std::string::npos);
    EXPECT_NE(log.find("Failed to load the exist image file(error:48,exception:)!"), std::string::npos);
    EXPECT_NE(log.find("Failed to generate the defect template(error:3005,exception:)!"), std::string::npos);
    EXPECT_NE(log.find("Failed to get the name of defect template(error:5,exception:)!"), std::string::npos);
    EXPECT_NE(log.find("Failed to get the path of temporary data(error:48,exception:)!"), std::string::npos);
    EXPECT_NE(log.find("Failed to process image(error:3005,exception:)!"), std::string::npos);
}

// An exception from the core must not leave the engine. It becomes ErrFailed (3001) with the
// exception's text in the log. During preparation it also closes the generation; in later
// operations the generation stays open.
TEST(GenericGeneration, ExceptionsOfTheCoreAreFailuresWithTheirText)
{
    GenericRig rig;
    rig.core->Throw("PrepareGeneration");
    EXPECT_EQ(rig.Prepare(5), ErrFailed);
    EXPECT_EQ(rig.engine->GenerationCopy, nullptr);
    EXPECT_NE(rig.LogText().find("Failed to prepare for defect template generation(error:3001,exception:"
                                 "PrepareGeneration failed)!"),
              std::string::npos);

    rig.core->Throw("ProcessImage");
    ASSERT_EQ(rig.Prepare(5), ErrOk);
    std::vector<uint16_t> frame = rig.Frame();
    ImageInfo info = Info();
    EXPECT_EQ(rig.engine->ProcessImage(frame.data(), GenericRig::Bytes(frame), &info, true, false), ErrFailed);
    // The host still gets its callback for a frame whose processing threw, marked as not ok, so it
    // is not left waiting for that frame.
    ASSERT_EQ(rig.host.Deliveries().size(), 1u);
    EXPECT_FALSE(rig.host.Deliveries()[0].ok);
    EXPECT_NE(rig.LogText().find("Failed to process image(error:3001,exception:ProcessImage failed)!"),
              std::string::npos);
    rig.core->Throw("GenerateTemplate");
    EXPECT_EQ(rig.engine->GenerateTemplate(4), ErrFailed);
    EXPECT_NE(rig.LogText().find("Failed to generate the defect template(error:3001,exception:GenerateTemplate "
                                 "failed)!"),
              std::string::npos);
    EXPECT_NE(rig.engine->GenerationCopy, nullptr);
}

// The host's two selection numbers reach the core swapped: SelectLastImage(4, 7) arrives as (7,4).
// With the maintenance flag set, the counts are written to the host on preparation and again after
// the selection.
TEST(GenericGeneration, SelectionsReachTheCoreTheOtherWayRoundAndPublishCounts)
{
    GenericRig rig;
    EXPECT_EQ(rig.engine->SelectLastImage(4, 7), ErrWrongState); // nothing open
    EXPECT_TRUE(rig.core->Calls().empty());

    GenerationParams p = GenericRig::Request(5);
    p.maintenance_total_frames_and_valid_frames_inside = 1;
    ASSERT_EQ(rig.Prepare(p), ErrOk);
    // Even numbers carry the needed counts, odd ones the done counts, which have to start at 0.
    for (auto [id, value] : {std::pair{5028, 10}, {5029, 0}, {5030, 20}, {5031, 0}, {5032, 40}, {5033, 0}})
        EXPECT_EQ(rig.host.LastWritten(id), value) << id;

    EXPECT_EQ(rig.engine->SelectLastImage(4, 7), ErrOk);
    EXPECT_EQ(rig.core->Calls(), (Calls{"SelectLastImage(7,4)"}));
    // The done counts after the selection. They differ per kind, so a mix-up of two parameters
    // would show.
    for (auto [id, value] : {std::pair{5029, 1}, {5031, 2}, {5033, 4}})
        EXPECT_EQ(rig.host.LastWritten(id), value) << id;
    const std::string log = rig.LogText();
    EXPECT_NE(log.find("To select last image(4,7)."), std::string::npos);
    EXPECT_NE(log.find("Selected the last image."), std::string::npos);

    rig.core->ClearCalls();
    // Unlike the selection, the arguments of the unselection keep their order.
    EXPECT_EQ(rig.engine->UnselectImageGroup(3, false, true), ErrOk);
    EXPECT_EQ(rig.core->Calls(), (Calls{"UnselectImageGroup(3,0,1)"}));
}

// On the classic road the engine holds the gain frames itself, so the core has not seen them when
// the host selects. SelectLastImage must therefore pass the held frame on first and select
// afterwards.
TEST(GenericGeneration, AClassicRoadGainRoutineHandsTheHeldFramesBeforeSelecting)
{
    GenericRig rig;
    ASSERT_EQ(rig.Prepare(2), ErrOk);
    // Drops what the preparation wrote, so the check on 5031 below sees only the selection.
    rig.host.ClearRecords();
    EXPECT_EQ(rig.engine->SelectLastImage(1, 0), ErrOk);
    const std::string bytes = std::to_string(GenericRig::kWidth * GenericRig::kHeight * 2);
    EXPECT_EQ(rig.core->Calls(), (Calls{"ProcessImage(in place," + bytes + ",0)", "SelectLastImage(0,1)"}));
    EXPECT_FALSE(rig.host.WasWritten(5031)); // counts only when the host asked for them

    rig.core->ClearCalls();
    // If the core refuses the held frame, the selection must not follow, or the core would select
    // an image it never took.
    rig.core->Answer("ProcessImage", 4);
    EXPECT_EQ(rig.engine->SelectLastImage(1, 0), ErrInvalidArgument);
    EXPECT_FALSE(rig.core->Called("SelectLastImage"));
}

// GenerateTemplate takes a single kind or 0xFFFFFFFF, which stands for the kind of the open
// generation. Other values are refused before the core is called.
TEST(GenericGeneration, GenerateTemplateNamesItsItemAndRefusesOthersBeforeTheCore)
{
    GenericRig rig;
    ASSERT_EQ(rig.Prepare(5), ErrOk);
    // 3 combines two kinds and 0 names none. 0x10 is the factory gain kind, which the name queries
    // accept but which cannot be generated by that number.
    for (uint32_t items : {3u, 0x10u, 0x40u, 0u}) {
        EXPECT_EQ(rig.engine->GenerateTemplate(items), ErrInvalidArgument) << items;
        EXPECT_TRUE(rig.core->Calls().empty()) << items;
    }
    // The gap again stands for a missing kind name: a refused item has none to log.
    EXPECT_EQ(CountOf(rig.LogText(), "Failed to generate the  template(error:20,exception:)!"), 4u);

    EXPECT_EQ(rig.engine->GenerateTemplate(0xFFFFFFFF), ErrOk);
    // The log names the item that was asked for, here offset, even though the open generation is a
    // defect one.
    EXPECT_EQ(rig.engine->GenerateTemplate(1), ErrOk);
    // SetGainData comes before every GenerateTemplate. It passes none here, as this generation has
    // no gain data, and the item goes through unchanged, including ffffffff.
    EXPECT_EQ(rig.core->Calls(), (Calls{"SetGainData(none,0)", "GenerateTemplate(ffffffff)", "SetGainData(none,0)",
                                        "GenerateTemplate(1)"}));
    const std::string log = rig.LogText();
    EXPECT_NE(log.find("To generate the template.\n"), std::string::npos);
    EXPECT_NE(log.find("Generated the defect template."), std::string::npos);
    EXPECT_NE(log.find("To generate the template(1)."), std::string::npos);
    EXPECT_NE(log.find("Generated the offset template."), std::string::npos);
    EXPECT_EQ(rig.searching->searches, 0);

    // Destroys the recorder, so core must not be used after this point.
    rig.engine->Portable.reset();
    EXPECT_EQ(rig.engine->GenerateTemplate(4), ErrWrongState);
}

// One particular answer of the core to GenerateTemplate is no failure but a request: the engine
// runs its own FindDefectPoints, and the result of that search becomes the result of the call.
TEST(GenericGeneration, ACoreAnswerOfThirtyRunsTheEnginesOwnSearchAndGivesItsCode)
{
    GenericRig rig;
    ASSERT_EQ(rig.Prepare(5), ErrOk);
    rig.core->Answer("GenerateTemplate", vexa_calib_portable::kPortableEngineDefectSearch);
    rig.searching->answer = ErrGenerationIncomplete; // already the engine's code: not translated again
    EXPECT_EQ(rig.engine->GenerateTemplate(4), ErrGenerationIncomplete);
    EXPECT_EQ(rig.searching->searches, 1);
    EXPECT_NE(rig.LogText().find("Failed to generate the defect template(error:3005,exception:)!"), std::string::npos);

    rig.searching->answer = ErrOk;
    // Works without a new preparation, because the failed search before it did not close the
    // generation.
    EXPECT_EQ(rig.engine->GenerateTemplate(4), ErrOk);
    EXPECT_EQ(rig.searching->searches, 2);
    EXPECT_NE(rig.engine->GenerationCopy, nullptr); // the generation stays open
}

// Bad arguments are reported before a missing set-up. On the bare engine a null or empty query
// gives ErrInvalidArgument, and only a valid query gets as far as ErrWrongState.
TEST(GenericGeneration, NameQueriesCheckTheirArgumentsFirst)
{
    // Without any set-up.
    CCalibration bare;
    std::string text;
    TemplatePathQuery empty;
    EXPECT_EQ(bare.GetTemplateNameOrPath(nullptr, 0), ErrInvalidArgument);
    EXPECT_EQ(bare.GetTemplateNameOrPath(&empty, 0), ErrInvalidArgument);
    EXPECT_EQ(bare.GetTemplateNameOrPath(nullptr, nullptr, nullptr), ErrInvalidArgument);
    EXPECT_EQ(bare.GetTemporaryDataPath(nullptr, 2, false), ErrInvalidArgument);
    TemplatePathQuery query(&text, vexa_calib_portable::kTemplateGain, 0, 1, 0, 0);
    EXPECT_EQ(bare.GetTemplateNameOrPath(&query, 0), ErrWrongState);
    EXPECT_EQ(bare.GetTemporaryDataPath(&text, 2, false), ErrWrongState);

    GenericRig rig;
    vexa_calib_portable::FpdParams fpd;
    // The detector record and the size record belong together; giving just one of them is refused.
    EXPECT_EQ(rig.engine->GetTemplateNameOrPath(&query, &fpd, nullptr), ErrInvalidArgument);
    // 3 is not a single kind, so no template can be named for it.
    query.kind = 3;
    EXPECT_EQ(rig.engine->GetTemplateNameOrPath(&query, 0), ErrInvalidArgument);
    EXPECT_TRUE(rig.core->Calls().empty());

    // The override is a value: the exposure mode, paired with the detector's sequence interval.
    rig.engine->Fpd = std::make_unique<vexa_calib_portable::FpdParams>();
    // The recorder shows the pair as 6:11, the override 6 and this interval. With an override of 0
    // it shows none, so no pair is passed on.
    rig.engine->Fpd->values[vexa_calib_portable::FpdParams::kSequenceIntervalTime] = 11;
    query.kind = vexa_calib_portable::kTemplateFactoryGain;
    query.no_fallback = 1;
    EXPECT_EQ(rig.engine->GetTemplateNameOrPath(&query, 6), ErrOk);
    EXPECT_EQ(text, "named-16");
    query.kind = vexa_calib_portable::kTemplateGrid; // named by the engine, refused by the core
    // Switches the query from the name to the full path, which also changes the wording of the log
    // from name to path.
    query.name_only = 0;
    rig.core->Answer("GetTemplatePath", 4);
    EXPECT_EQ(rig.engine->GetTemplateNameOrPath(&query, 0), ErrInvalidArgument);
    EXPECT_EQ(rig.engine->GetTemporaryDataPath(&text, 2, true), ErrOk);
    EXPECT_EQ(text, "frames-2");
    // Three calls only: the two queries refused above never got here.
    EXPECT_EQ(rig.core->Calls(),
              (Calls{"GetTemplatePath(16,6:11)", "GetTemplatePath(8,none)", "GetTemporaryDataPath(2,1)"}));
    const std::string log = rig.LogText();
    EXPECT_NE(log.find("To get the name of template(10,0,0,1)."), std::string::npos);
    EXPECT_NE(log.find("Got the name of gain(factory) template, \"named-16\"."), std::string::npos);
    EXPECT_NE(log.find("Failed to get the path of grid template(error:20,exception:)!"), std::string::npos);
    EXPECT_NE(log.find("Got the path of temporary data, \"frames-2\"."), std::string::npos);
}

// With nothing open, the path is the engine's own dftframes folder. Once a generation is open the
// core decides, because the frames are then stored by the core.
TEST(GenericGeneration, TheDefectFramesPathIsTheCoresWhileAGenerationIsOpen)
{
    GenericRig rig;
    wchar_t path[512] = L"";
    ASSERT_EQ(rig.engine->GetDefectTemporaryFilePath(path), ErrOk);
    EXPECT_EQ(platform::WideToUtf8(path), rig.dir.File("Correct/Default/dftframes/"));
    EXPECT_TRUE(rig.core->Calls().empty());

    ASSERT_EQ(rig.Prepare(4), ErrOk); // factory defect: defect_type 3
    ASSERT_EQ(rig.engine->GetDefectTemporaryFilePath(path), ErrOk);
    EXPECT_EQ(platform::WideToUtf8(path), "frames-2");
    EXPECT_EQ(rig.core->Calls(), (Calls{"GetTemporaryDataPath(2,1)"}));
    // A failing core gives its translated code; the engine does not fall back to its own folder,
    // which would point to the wrong frames.
    rig.core->Answer("GetTemporaryDataPath", 2);
    EXPECT_EQ(rig.engine->GetDefectTemporaryFilePath(path), ErrWrongState);
}

// A name can be built from the two records alone, without Initialize or a facade. The 64x48 in it
// comes from the size record of the other, initialized engine.
TEST(GenericGeneration, NamesWithoutAFacadeComeFromTheGivenRecords)
{
    GenericRig rig;
    ASSERT_EQ(rig.engine->InitKernelParams(), ErrOk);
    std::string text;
    TemplatePathQuery query(&text, vexa_calib_portable::kTemplateDefect, 0, 1, 0, 0);
    CCalibration bare; // before Initialize
    EXPECT_EQ(bare.GetTemplateNameOrPath(&query, rig.engine->Fpd.get(), rig.engine->Size.get()), ErrOk);
    EXPECT_EQ(text, "defect_64x48.dft");
    // A size record that was never filled is refused instead of giving a name without a usable
    // size.
    vexa_calib_portable::SizeParams none;
    EXPECT_EQ(bare.GetTemplateNameOrPath(&query, rig.engine->Fpd.get(), &none), ErrInvalidArgument);
}

// LoadExistImageFile reads the classic store until a generation is open and the core's frames from
// then on. The core's report is carried over into the caller's ImageInfo.
TEST(GenericGeneration, StoredFramesComeFromTheCoreWhileAGenerationIsOpen)
{
    GenericRig rig;
    std::vector<uint16_t> frame = rig.Frame();
    ImageInfo info = Info();
    // The result is not checked, as the store may hold no image; what counts is that the core was
    // not asked.
    rig.engine->LoadExistImageFile(frame.data(), GenericRig::Bytes(frame), 0, &info);
    EXPECT_TRUE(rig.core->Calls().empty()); // nothing open: the classic store's

    ASSERT_EQ(rig.Prepare(5), ErrOk);
    rig.core->report.centreAverageValue = 321;
    rig.core->report.appliedCorrections = vexa_calib_portable::kAppliedOffset | vexa_calib_portable::kAppliedDefect;
    // One bit is set beforehand to show that the applied corrections are added to the option and
    // do not overwrite it: 0x1 with the 0x110000 of offset and defect gives 0x110001.
    info.ActualCorrectOption = 0x1;
    EXPECT_EQ(rig.engine->LoadExistImageFile(frame.data(), GenericRig::Bytes(frame), 3, &info), ErrOk);
    EXPECT_EQ(info.CenterAvgVal, 321);
    EXPECT_EQ(info.ActualCorrectOption, 0x110001u);
    // Slot 17 shares the same function.
    EXPECT_EQ(rig.engine->LoadTemporaryDefectData(2, frame.data(), 100, &info), ErrOk);
    EXPECT_EQ(rig.core->Calls(), (Calls{"LoadExistImageFile(6144,3)", "LoadExistImageFile(100,2)"}));
    EXPECT_NE(rig.LogText().find("To load the exist image file(3,6144)."), std::string::npos);
    EXPECT_NE(rig.LogText().find("Loaded the exist image file(ActualCorrectOption:0x110001,CenterAvgVal:321)."),
              std::string::npos);

    // A null record and values the signed slot cannot carry never reach the core.
    rig.core->ClearCalls();
    EXPECT_EQ(rig.engine->LoadExistImageFile(frame.data(), GenericRig::Bytes(frame), 0, nullptr), ErrInvalidArgument);
    EXPECT_EQ(rig.engine->LoadTemporaryDefectData(-1, frame.data(), 100, &info), ErrInvalidArgument);
    EXPECT_EQ(rig.engine->LoadTemporaryDefectData(0, frame.data(), -2, &info), ErrInvalidArgument);
    // 0x80000000 is 2147483648, one more than a signed 32-bit number can hold, so it would arrive
    // as a negative size.
    EXPECT_EQ(rig.engine->LoadExistImageFile(frame.data(), 0x80000000u, 0, &info), ErrInvalidArgument);
    EXPECT_TRUE(rig.core->Calls().empty());
}

// Covers who gets which buffer on the portable road, depending on the notify and in-place
// arguments, on a withheld frame and on a failure, and then the return to the classic road.
TEST(GenericGeneration, ProcessImageTakesThePortableRoadWhileSuchAGenerationIsOpen)
{
    GenericRig rig;
    GenerationParams p = GenericRig::Request(1);
    p.maintenance_total_frames_and_valid_frames_inside = 1;
    ASSERT_EQ(rig.Prepare(p), ErrOk);
    std::vector<uint16_t> frame = rig.Frame(100);
    const uint32_t bytes = GenericRig::Bytes(frame);
    const std::string size = std::to_string(bytes);
    rig.core->report.centreAverageValue = 77;
    rig.core->report.appliedCorrections = vexa_calib_portable::kAppliedGain;
    // The count for kind 1, offset. Since the maintenance flag is set, ProcessImage must publish
    // it as parameter 5029.
    rig.core->valids[1] = 5;
    rig.host.ClearRecords();

    // Notify, not in place: the core's copy is delivered.
    ImageInfo info = Info(0xAB21);
    EXPECT_EQ(rig.engine->ProcessImage(frame.data(), bytes, &info, true, false), ErrOk);
    ASSERT_EQ(rig.host.Deliveries().size(), 1u);
    EXPECT_TRUE(rig.host.Deliveries()[0].ok);
    // The host is given the core's copy and not the caller's buffer, which may be reused once the
    // call returns.
    EXPECT_EQ(rig.host.Deliveries()[0].pointer, rig.core->copy.data());
    EXPECT_EQ(rig.host.Deliveries()[0].bytes, bytes);
    EXPECT_EQ(rig.host.Deliveries()[0].info.CenterAvgVal, 77);
    EXPECT_EQ(info.ActualCorrectOption & 0x40000u, 0x40000u);
    EXPECT_EQ(rig.host.LastWritten(5029), 5);

    // In place; without notify nothing is delivered; a withheld frame is not delivered.
    EXPECT_EQ(rig.engine->ProcessImage(frame.data(), bytes, &info, true, true), ErrOk);
    EXPECT_EQ(rig.host.Deliveries().back().pointer, frame.data());
    // Without a notification no one would receive a copy, so the core works in place although the
    // caller did not ask for it. The third recorded call below shows this.
    EXPECT_EQ(rig.engine->ProcessImage(frame.data(), bytes, &info, false, false), ErrOk);
    // A withheld frame counts as processed, so the call succeeds, but there is no callback and the
    // number of deliveries stays at 2.
    rig.core->report.withheld = 1;
    EXPECT_EQ(rig.engine->ProcessImage(frame.data(), bytes, &info, true, false), ErrOk);
    EXPECT_EQ(rig.host.Deliveries().size(), 2u);
    EXPECT_EQ(rig.core->Calls(), (Calls{"ProcessImage(copy," + size + ",1)", "ProcessImage(in place," + size + ",1)",
                                        "ProcessImage(in place," + size + ",1)", "ProcessImage(copy," + size + ",1)"}));

    // A failure is the result, and the frame still goes back with ok false.
    rig.core->report.withheld = 0;
    rig.core->Answer("ProcessImage", 4);
    EXPECT_EQ(rig.engine->ProcessImage(frame.data(), bytes, &info, true, false), ErrInvalidArgument);
    ASSERT_EQ(rig.host.Deliveries().size(), 3u);
    EXPECT_FALSE(rig.host.Deliveries().back().ok);
    const std::string log = rig.LogText();
    EXPECT_NE(log.find("Processed image(ImageType:0xab21,ActualCorrectOption:0x40000,CenterAvgVal:77)."),
              std::string::npos);
    // Five calls but three callbacks: the one without notification and the withheld one have none.
    EXPECT_EQ(CountOf(log, "Before callback OnCorrectFinished."), 3u);
    EXPECT_NE(log.find("Failed to process image(error:20,exception:)!"), std::string::npos);

    // After the abort the classic road takes the frames again.
    rig.engine->AbortOperation();
    EXPECT_EQ(rig.engine->GenerationCopy, nullptr);
    rig.core->ClearCalls();
    EXPECT_EQ(rig.engine->ProcessImage(frame.data(), bytes, &info, true, false), ErrOk);
    EXPECT_FALSE(rig.core->Called("ProcessImage"));
}

// Counterpart to the selection test for this routine: while frames arrive, the core is left alone,
// and it gets them only when the host selects.
TEST(GenericGeneration, AClassicRoadGainRoutineLeavesProcessImageOnTheClassicRoad)
{
    GenericRig rig;
    ASSERT_EQ(rig.Prepare(2), ErrOk);
    std::vector<uint16_t> frame = rig.Frame();
    ImageInfo info = Info();
    EXPECT_EQ(rig.engine->ProcessImage(frame.data(), GenericRig::Bytes(frame), &info, true, false), ErrOk);
    EXPECT_FALSE(rig.core->Called("ProcessImage"));
    // The classic road logs the bare sentence; the portable one adds the image type, the option
    // and the average in brackets, so the line tells which road was taken.
    EXPECT_NE(rig.LogText().find("Processed image.\n"), std::string::npos);
}
