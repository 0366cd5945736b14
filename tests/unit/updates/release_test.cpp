/*
 * Pins down how release tags are cleaned and ordered, using tables of cases. Prefix stripping is
 * checked by itself first; then each pair of versions goes through both compare_versions and
 * is_newer, so the ordering and the yes/no answer are held to the same inputs.
 */
#include "updates/release.hpp"

#include <gtest/gtest.h>

namespace tarno {
namespace {

TEST(VersionOrder, OnlyLeadingLowerCaseVsAreStripped)
{
    struct Case {
        const char* tag;
        const char* expected;
    };
    // Stripping needs no digit after the prefix, so "version-2" loses its v, and a text of nothing
    // but v becomes empty.
    const Case cases[] = {
        {"v0.1.7", "0.1.7"},       {"vvv0.1.7", "0.1.7"}, {"0.1.7", "0.1.7"},
        {"V0.1.7", "V0.1.7"},      {"0.1.7v", "0.1.7v"},  {"v0.1v", "0.1v"},
        {" v0.1.7", " v0.1.7"},    {"vvv", ""},           {"", ""},
        {"version-2", "ersion-2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(strip_version_prefix(c.tag), c.expected);
    }
}

TEST(VersionOrder, NumbersPartByPart)
{
    struct Case {
        const char* latest;
        const char* current;
        // Holds nullopt when either text is not purely numeric; newer is then true for any
        // difference, so "nightly" and "0.1.7" each count as newer than the other.
        std::optional<int> order;
        bool newer;
    };
    const Case cases[] = {
        {"0.1.10", "0.1.9", 1, true},
        {"0.1.9", "0.1.10", -1, false},
        {"0.2.0", "0.1.7", 1, true},
        {"0.1.6", "0.1.7", -1, false},
        {"0.1.7", "0.1.7", 0, false},
        {"1.0", "1.0.0", 0, false},
        {"1.0.0.1", "1.0", 1, true},
        {"v0.1.8", "0.1.7", 1, true},
        {"vv0.1.7", "v0.1.7", 0, false},
        {"0.01.7", "0.1.7", 0, false},
        // Parts longer than any integer type still compare as numbers.
        {"1.99999999999999999999999", "1.99999999999999999999998", 1, true},
        {"2", "10", -1, false},
        // Anything but a dotted list of numbers falls back to comparing the texts.
        {"nightly", "0.1.7", std::nullopt, true},
        {"0.1.7", "nightly", std::nullopt, true},
        {"nightly", "nightly", std::nullopt, false},
        {"0.1.7-rc1", "0.1.7", std::nullopt, true},
        {"V0.1.7", "0.1.7", std::nullopt, true},
        {"0..1", "0.1", std::nullopt, true},
        {"1.", "1", std::nullopt, true},
        {"", "0.1.7", std::nullopt, true},
        {"", "", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.latest) + " against " + c.current);
        EXPECT_EQ(compare_versions(c.latest, c.current), c.order);
        EXPECT_EQ(is_newer(c.latest, c.current), c.newer);
    }
}

} // namespace
} // namespace tarno
