/*
 * Checks how transfer_limits combines an optional text with the built-in limits of 30 seconds to
 * connect and 60 to stall.
 */
#include "config/settings.hpp"

#include <gtest/gtest.h>

namespace tarno {
namespace {

TEST(Settings, TransferLimitsShipAt30And60SecondsAndTestsMayOnlyShortenThem)
{
    struct Case {
        std::optional<std::string> test_limit;
        long connect;
        long stall;
    };
    // The text caps both limits: 45 leaves 30 alone but cuts 60 to 45. Zero, negative or malformed
    // text changes nothing.
    const Case cases[] = {
        {std::nullopt, 30, 60}, {"3", 3, 3},    {"45", 30, 45}, {"600", 30, 60},
        {"0", 30, 60},          {"-2", 30, 60}, {"", 30, 60},   {"2s", 30, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.test_limit.value_or("(not set)"));
        const platform::TransferLimits limits = transfer_limits(c.test_limit);
        EXPECT_EQ(limits.connect_timeout.count(), c.connect);
        EXPECT_EQ(limits.stall_time.count(), c.stall);
    }
}

} // namespace
} // namespace tarno
