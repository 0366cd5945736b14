/*
 * Covers the progress texts as plain functions and ProgressLine's drawing on a string stream. The
 * ProgressLine tests keep the object in an inner scope, so its destructor has run before the
 * stream is read. They use real sleeps, because a line draws only after its start delay and skips
 * an update that follows a drawing too closely.
 */
#include "console/progress.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace tarno {
namespace {

constexpr std::uint64_t MIB = 1024 * 1024;

TEST(ProgressText, SizesTotalPercentageAndRate)
{
    struct Case {
        std::uint64_t received;
        std::optional<std::uint64_t> total;
        double seconds;
        const char* expected;
    };
    // 12 MiB + 300 KiB is 12.29 MiB and 45 MiB + 600 KiB is 45.59 MiB: about 26.97 %, shown as 26,
    // and over 1.5 seconds 8.2 MiB/s. With zero seconds no rate is shown, and a total of 0 counts
    // as no length.
    const Case cases[] = {
        {12 * MIB + 300 * 1024, 45 * MIB + 600 * 1024, 1.5,
         "  12.3 MiB / 45.6 MiB  26 %  8.2 MiB/s"},
        // Whole per cents, rounded down: 100 % only once everything is there.
        {99, 100, 0.0, "  99 bytes / 100 bytes  99 %"},
        {0, 100, 0.0, "  0 bytes / 100 bytes  0 %"},
        {100, 100, 2.0, "  100 bytes / 100 bytes  100 %  50 bytes/s"},
        // A server that sends more than it announced never shows more than 100 %.
        {300, 100, 1.0, "  300 bytes / 100 bytes  100 %  300 bytes/s"},
        // Without a length: what arrived and the rate only.
        {3 * MIB, std::nullopt, 2.0, "  3.0 MiB  1.5 MiB/s"},
        {5, 0, 0.0, "  5 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(progress_text(c.received, c.total, c.seconds), c.expected);
    }
}

TEST(ProgressText, ExtractionCountsGroupTheirThousands)
{
    struct Case {
        std::size_t done;
        std::size_t total;
        const char* expected;
    };
    const Case cases[] = {
        {0, 5, "  Extracting 0 / 5 files"},
        {999, 1000, "  Extracting 999 / 1,000 files"},
        {1234, 5000, "  Extracting 1,234 / 5,000 files"},
        {123456, 1234567, "  Extracting 123,456 / 1,234,567 files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(extraction_text(c.done, c.total), c.expected);
    }
}

TEST(ProgressLine, AQuickExtractionShowsNothing)
{
    std::ostringstream out;
    {
        // The delay of 60 seconds outlasts the sleep of 150 ms, so the update draws nothing and
        // the destructor has nothing to erase.
        ProgressLine line(out, true, std::chrono::milliseconds(60000));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        line.update_files(1, 2);
    }
    EXPECT_EQ(out.str(), "");
}

TEST(ProgressLine, WritesNothingWhenDisabled)
{
    std::ostringstream out;
    {
        ProgressLine line(out, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        line.update(10, 20);
        line.erase();
    }
    EXPECT_EQ(out.str(), "");
}

TEST(ProgressLine, RedrawsInPlaceAndErasesItself)
{
    std::ostringstream out;
    {
        ProgressLine line(out, true);
        line.erase(); // nothing shown yet, nothing to erase
        // Long enough to pass the default start delay, so the next update draws.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        line.update(10, 20);
        line.update(11, 20); // too soon after the last drawing
    }
    const std::string text = out.str();
    // The drawing starts with a carriage return and ESC[K, which clears to the end of the line.
    // The output also ends with that pair, written as the object goes out of scope.
    ASSERT_EQ(text.rfind("\r\x1b[K  10 bytes / 20 bytes  50 %", 0), 0u) << text;
    EXPECT_EQ(text.find("11 bytes"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\r\x1b[K")) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

} // namespace
} // namespace tarno
