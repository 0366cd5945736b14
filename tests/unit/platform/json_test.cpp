#include "platform/json.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tarno::platform {
namespace {

std::string nested(const std::string& key, int depth)
{
    return "{\"" + key + "\": " + std::string(static_cast<std::size_t>(depth - 1), '[') +
           std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
}

TEST(Json, NestingIsBoundedWhileParsing)
{
    EXPECT_TRUE(Json::parse(nested("tag_name", MAX_JSON_DEPTH)).at("tag_name").is_array());
    for (int depth : {MAX_JSON_DEPTH + 1, 100000}) {
        SCOPED_TRACE(depth);
        try {
            Json::parse(nested("tag_name", depth));
            FAIL() << "parsed";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "JSON document nested deeper than 256 levels");
        }
    }
    // Objects count as arrays do, and depth is what is open at once, not the number of values.
    std::string objects;
    for (int i = 0; i < MAX_JSON_DEPTH; ++i) {
        objects += "{\"a\":";
    }
    EXPECT_THROW(Json::parse(objects + "[]" + std::string(MAX_JSON_DEPTH, '}')),
                 std::runtime_error);
    std::string wide = "[";
    for (int i = 0; i < 10000; ++i) {
        wide += "[[]],";
    }
    EXPECT_EQ(Json::parse(wide + "1]").size(), 10001u);
}

TEST(Json, ADescriptionQuotingALongTokenIsCut)
{
    // An unterminated string a megabyte long is the last token read.
    try {
        Json::parse("{\"tag_name\": \"v" + std::string(1 << 20, '9'));
        FAIL() << "parsed";
    } catch (const std::runtime_error& e) {
        const std::string description = e.what();
        EXPECT_EQ(description.size(), 123u) << description;
        EXPECT_NE(description.find("parse error"), std::string::npos) << description;
        EXPECT_EQ(description.substr(description.size() - 4), "999'") << description;
    }
}

TEST(Json, ViewsShowMembersAndElementsInPlace)
{
    const Json release =
        Json::parse(R"({"tag_name": "v2", "assets": [{"name": "a.zip"}, 5], "nothing": null})");
    const JsonView assets = release.at("assets");
    EXPECT_EQ(assets.size(), 2u);
    EXPECT_EQ(assets.at(0).at("name").as_string(), "a.zip");
    EXPECT_TRUE(assets.at(1).at("name").is_null()); // a member of a number
    EXPECT_TRUE(assets.at(2).is_null());            // past the end
    EXPECT_TRUE(release.at("missing").is_null());
    EXPECT_TRUE(release.contains("nothing"));
    EXPECT_TRUE(release.at("nothing").is_null());
    EXPECT_THROW(release.at("assets").as_string(), std::runtime_error);
    EXPECT_EQ(release.at("tag_name").as_string(), "v2");

    Json moved = Json::parse(R"({"k": "v"})");
    const JsonView before = moved.at("k");
    Json owner = std::move(moved);
    EXPECT_EQ(before.as_string(), "v"); // the value stayed where it was
    EXPECT_TRUE(moved.is_null());
    EXPECT_EQ(owner.dump_pretty(), "{\n    \"k\": \"v\"\n}");
}

TEST(Json, MembersComeInDocumentOrder)
{
    const Json document = Json::parse(R"({"z": "1", "a": {"x": "2"}, "z": "3", "m": [4]})");
    std::vector<std::string> keys;
    for (const auto& [key, value] : document.members()) {
        keys.push_back(key);
    }
    // A repeated key keeps its first place and its last value.
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
    EXPECT_EQ(document.members()[0].second.as_string(), "3");
    EXPECT_EQ(document.members()[1].second.at("x").as_string(), "2");
    EXPECT_TRUE(document.at("m").members().empty());
    EXPECT_TRUE(document.at("z").members().empty());
}

} // namespace
} // namespace tarno::platform
