/*
 * Checks the JSON wrapper from both sides: what parsing accepts and how views read the result,
 * then what is written out. Lookups that find nothing give null, while bad input and wrong types
 * raise std::runtime_error. JsonRows, which turns rows of cells into text, is held against a Json
 * document built from the same cells, so dump_pretty is the reference for its output.
 */
#include "platform/json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarno::platform {
namespace {

// The object counts as the first level, so depth 3 gives {"k": [[]]}. The depth must be at least
// 2: with 1 the member would have no value, and with 0 the bracket count would wrap to a huge
// size.
std::string nested(const std::string& key, int depth)
{
    return "{\"" + key + "\": " + std::string(static_cast<std::size_t>(depth - 1), '[') +
           std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
}

TEST(Json, NestingIsBoundedWhileParsing)
{
    EXPECT_TRUE(Json::parse(nested("tag_name", MAX_JSON_DEPTH)).at("tag_name").is_array());
    // One level too many shows the exact limit. The 100000 levels show that parsing stops at the
    // limit instead of building the value first.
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
    // 256 open objects are still allowed; the array inside them is level 257 and tips it over.
    for (int i = 0; i < MAX_JSON_DEPTH; ++i) {
        objects += "{\"a\":";
    }
    EXPECT_THROW(Json::parse(objects + "[]" + std::string(MAX_JSON_DEPTH, '}')),
                 std::runtime_error);
    // At most three levels are open at any moment, however many elements there are: 10000 pairs of
    // arrays and the closing 1 make 10001.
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
        // The end of the token and its closing quote survive along with the words "parse error",
        // so the cut falls between them and not at the end.
        EXPECT_EQ(description.substr(description.size() - 4), "999'") << description;
    }
}

TEST(Json, ViewsShowMembersAndElementsInPlace)
{
    const Json release =
        Json::parse(R"({"tag_name": "v2", "assets": [{"name": "a.zip"}, 5], "nothing": null})");
    // A view refers to a value inside the document and does not own it, so release has to outlive
    // it. Lookups can be chained without checks because a missing step gives a null view.
    const JsonView assets = release.at("assets");
    EXPECT_EQ(assets.size(), 2u);
    EXPECT_EQ(assets.at(0).at("name").as_string(), "a.zip");
    EXPECT_TRUE(assets.at(1).at("name").is_null()); // a member of a number
    EXPECT_TRUE(assets.at(2).is_null());            // past the end
    EXPECT_TRUE(release.at("missing").is_null());
    // at() gives null both for a missing member and for one that is null; only contains() tells
    // them apart.
    EXPECT_TRUE(release.contains("nothing"));
    EXPECT_TRUE(release.at("nothing").is_null());
    EXPECT_THROW(release.at("assets").as_string(), std::runtime_error);
    EXPECT_EQ(release.at("tag_name").as_string(), "v2");

    Json moved = Json::parse(R"({"k": "v"})");
    const JsonView before = moved.at("k");
    // Moving the document hands over its values without relocating them, so a view taken earlier
    // stays good as long as the new owner lives. The old one is read afterwards on purpose: it
    // must be null.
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
    // Arrays and strings have no members: the result is an empty list, not an error.
    EXPECT_TRUE(document.at("m").members().empty());
    EXPECT_TRUE(document.at("z").members().empty());
}

// Turns a cell into the matching Json value for the reference document. A cell that holds none of
// the three types becomes null, so a type added to Cell later would silently become null here as
// well.
Json json_of(const JsonRows::Cell& cell)
{
    if (const auto* text = std::get_if<std::string_view>(&cell)) {
        return Json::string(std::string(*text));
    }
    if (const auto* number = std::get_if<long long>(&cell)) {
        return Json::integer(*number);
    }
    if (const auto* flag = std::get_if<bool>(&cell)) {
        return Json::boolean(*flag);
    }
    return Json();
}

TEST(JsonRows, WritesWhatTheDocumentWouldDump)
{
    using Row = std::vector<JsonRows::Cell>;
    using Text = std::string_view;
    // A row needs as many cells as there are keys, because the loop below reads row[i] for every
    // key.
    struct Case {
        const char* name;
        std::vector<std::string> keys;
        std::vector<Row> rows;
    };
    const std::vector<std::string> keys = {"position", "id", "enabled", "author"};
    // The text with a NUL inside is given its length, 23, since it would otherwise end at the NUL.
    // The two empty rows under "no keys" must come out as two empty objects.
    const Case cases[] = {
        {"no rows", keys, {}},
        {"one row", keys, {{1LL, Text("Alpha"), true, Text("Ann")}}},
        {"texts to escape",
         keys,
         {{2LL, Text("a \"quoted\" name"), false, Text("back\\slash")},
          {3LL, Text("tab\tnew line\nCR\rNUL\0end", 23), true, Text("\x01\x1F\x7F")},
          {4LL, Text("caf\xC3\xA9"), true, Text("\xF0\x9F\x98\x80 emoji")},
          {5LL, Text(""), false, Text("</script> & 'single'")}}},
        {"numbers, booleans and nulls",
         keys,
         {{0LL, JsonRows::Cell(), true, JsonRows::Cell()},
          {-1LL, Text("x"), false, JsonRows::Cell()},
          {std::numeric_limits<long long>::min(), Text("min"), true, Text("")},
          {std::numeric_limits<long long>::max(), Text("max"), false, Text("")},
          {1234567890123LL, JsonRows::Cell(), JsonRows::Cell(), 42LL}}},
        {"keys to escape", {"caf\xC3\xA9", "a \"b\"", ""}, {{Text("v"), 1LL, true}}},
        {"no keys", {}, {{}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JsonRows rows(c.keys);
        Json document = Json::array();
        for (const Row& row : c.rows) {
            rows.add(row);
            Json object = Json::object();
            for (std::size_t i = 0; i < c.keys.size(); ++i) {
                object.set(c.keys[i], json_of(row[i]));
            }
            document.push_back(std::move(object));
        }
        // The texts are compared byte for byte, so indentation, escapes and key order must agree
        // too.
        EXPECT_EQ(rows.take_text(), document.dump_pretty());
        // What was taken is gone: the rows begin again.
        EXPECT_EQ(rows.take_text(), "[]");
    }
}

TEST(JsonRows, TextThatIsNotUtf8IsRefusedAsTheDocumentRefusesIt)
{
    // A byte that never occurs in UTF-8, a sequence cut short, an encoded surrogate and an
    // overlong form.
    for (const std::string_view bad :
         {std::string_view("\xFF"), std::string_view("ok \xC3"), std::string_view("\xED\xA0\x80"),
          std::string_view("\xC0\xAF")}) {
        SCOPED_TRACE(testing::PrintToString(std::string(bad)));
        JsonRows rows({"id"});
        // JsonRows refuses bad text as soon as it is handed over, in a cell or in a key. The
        // document takes it in and fails only when it is dumped.
        EXPECT_THROW(rows.add({bad}), std::runtime_error);
        EXPECT_THROW(JsonRows({std::string(bad)}), std::runtime_error);
        Json document = Json::array();
        document.push_back(Json::string(std::string(bad)));
        EXPECT_THROW(document.dump_pretty(), std::runtime_error);
    }
}

} // namespace
} // namespace tarno::platform
