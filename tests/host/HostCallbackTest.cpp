// Tests of the host callback.
#include "host/HostCallback.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace fpdhost {
namespace {

// Plays the engine's part towards the host callback: parameters are read and written through small
// records, and frames are handed over as raw memory. Most calls go through the
// ICalibrationCallback interface, while the results are read back from HostCallback itself.
// Delivered frames are copied and collected unless a frame view is set, in which case the view
// gets the caller's pixels and nothing is stored.
HostParamRecord ZeroRecord()
{
    HostParamRecord record;
    std::memset(&record, 0, sizeof record);
    return record;
}

TEST(HostCallbackTest, GetParameterFillsValueAndTerminatedText)
{
    HostParameters params;
    params.Put(2001, 6);
    params.PutText(2062, "SN-7");
    params.PutText(2093, std::string(600, 'x'));
    HostCallback callback(std::move(params));
    ICalibrationCallback& host = callback;

    HostParamRecord record = ZeroRecord();
    host.GetParameter(2001, &record);
    // A number is served in both forms, as a value and as its decimal text.
    EXPECT_EQ(record.Value, 6);
    EXPECT_STREQ(record.Text, "6");

    record = ZeroRecord();
    host.GetParameter(2062, &record);
    // The text is not a number, so the value reads as 0.
    EXPECT_EQ(record.Value, 0);
    EXPECT_STREQ(record.Text, "SN-7");

    // A text longer than the record is cut and still terminated.
    std::memset(&record, 'y', sizeof record);
    // The record is full of 'y' and holds no zero byte, so the terminator found below must have
    // been written by this call.
    host.GetParameter(2093, &record);
    EXPECT_EQ(std::strlen(record.Text), sizeof record.Text - 1);
    EXPECT_EQ(record.Text[0], 'x');

    // An unknown id overwrites whatever the record held.
    std::memset(&record, 'y', sizeof record);
    host.GetParameter(4242, &record);
    EXPECT_EQ(record.Value, 0);
    EXPECT_STREQ(record.Text, "");

    // A null record is tolerated and does not count as a read. The four counted below are 2001,
    // 2062, 2093 and 4242.
    EXPECT_EQ(host.GetParameter(2001, nullptr), 0);
    EXPECT_EQ(callback.ParameterReads(), 4u);
}

TEST(HostCallbackTest, WrittenValuesAreRecordedAndServedBack)
{
    HostCallback callback(HostParameters{});
    ICalibrationCallback& host = callback;
    HostParamRecord record = ZeroRecord();
    record.Value = 16;
    // Only the number of a written record is kept. The list below holds pairs of id and value,
    // without this text.
    std::strcpy(record.Text, "ignored");
    host.SetParameter(5030, &record);
    record.Value = 3;
    host.SetParameter(5031, &record);
    record.Value = 0;
    // The second write of 5030 adds an entry and leaves the first in place, so Written is a
    // history in call order, while GetParameter serves the latest value.
    host.SetParameter(5030, &record);
    // A null record adds nothing, which is why three entries are expected after four calls.
    host.SetParameter(5032, nullptr);

    const auto& written = callback.Params().Written();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0], std::make_pair(5030, 16));
    EXPECT_EQ(written[1], std::make_pair(5031, 3));
    EXPECT_EQ(written[2], std::make_pair(5030, 0));

    HostParamRecord read = ZeroRecord();
    host.GetParameter(5031, &read);
    EXPECT_EQ(read.Value, 3);
    host.GetParameter(5030, &read);
    EXPECT_EQ(read.Value, 0);
}

TEST(HostCallbackTest, DeliveredFramesAreCopied)
{
    HostCallback callback(HostParameters{});
    ICalibrationCallback& host = callback;
    uint16_t pixels[4] = {1, 2, 3, 4};
    ImageInfo info{};
    info.FrameNumber = 9;
    // The size is given in bytes: 8 here, for four pixels.
    host.OnCorrectFinished(true, pixels, sizeof pixels, &info, 0);
    // Changing the source after the call shows whether the stored frame is a copy of its own.
    pixels[0] = 100;
    // A failed frame without pixels or info still gets an entry, so failures can be counted.
    host.OnCorrectFinished(false, nullptr, 0, nullptr, 0);
    host.OnImageHeld(77, 0);

    ASSERT_EQ(callback.Delivered().size(), 2u);
    EXPECT_TRUE(callback.Delivered()[0].ok);
    EXPECT_EQ(callback.Delivered()[0].pixels, (std::vector<uint16_t>{1, 2, 3, 4}));
    EXPECT_EQ(callback.Delivered()[0].info.FrameNumber, 9u);
    EXPECT_FALSE(callback.Delivered()[1].ok);
    EXPECT_TRUE(callback.Delivered()[1].pixels.empty());
    EXPECT_EQ(callback.HeldTags(), std::vector<uint32_t>{77});

    float pair[2] = {5.0f, 6.0f};
    // No float parameters are served, and the caller's buffer is left as it was.
    EXPECT_FALSE(host.GetFloatParameters(1, pair, 0));
    EXPECT_EQ(pair[0], 5.0f);
}

TEST(HostCallbackTest, AFrameViewSeesTheEnginesPixelsInPlace)
{
    HostCallback callback(HostParameters{});
    uint16_t pixels[3] = {7, 8, 9};
    const uint16_t* seen = nullptr;
    size_t count = 0;
    bool ok = false;
    // The view receives a count of pixels, not bytes: 6 bytes arrive as 3.
    callback.SetFrameView([&](bool delivered, const uint16_t* p, size_t n, const ImageInfo&) {
        ok = delivered;
        seen = p;
        count = n;
    });
    ImageInfo info{};
    callback.OnCorrectFinished(true, pixels, sizeof pixels, &info, 0);
    EXPECT_TRUE(ok);
    // The same address, not just equal values, proves that no copy was made.
    EXPECT_EQ(seen, pixels);
    EXPECT_EQ(count, 3u);
    EXPECT_TRUE(callback.Delivered().empty());
    // Without the view, frames are copied again.
    callback.SetFrameView(nullptr);
    // The frame is flagged as failed, but its pixels are kept all the same.
    callback.OnCorrectFinished(false, pixels, sizeof pixels, &info, 0);
    ASSERT_EQ(callback.Delivered().size(), 1u);
    EXPECT_EQ(callback.Delivered()[0].pixels, (std::vector<uint16_t>{7, 8, 9}));
}

} // namespace
} // namespace fpdhost
