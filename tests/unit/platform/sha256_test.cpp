/*
 * Checks SHA-256 against published digests, both in one call and fed in pieces, and then the
 * helpers that validate and compare digests written as text.
 */
#include "platform/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarno::platform {
namespace {

// The examples of FIPS 180-2 (appendix B) and the empty message.
struct Vector {
    const char* name;
    std::string message;
    const char* digest;
};

// The "two blocks" message has 56 bytes: with the padding byte and the 8-byte length it no longer
// fits into one block of 64.
const Vector VECTORS[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"one block", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"a million a", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256Test, StandardVectorsAtOnceAndInPieces)
{
    for (const Vector& v : VECTORS) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(sha256_hex(v.message), v.digest);
        // Pieces that do not line up with the 64-byte blocks, as a download delivers them.
        Sha256 hash;
        // A piece of 1000 bytes is 15 blocks and 40 bytes, so the rest must be carried into the
        // next update. The empty message makes no round at all.
        for (std::size_t at = 0; at < v.message.size(); at += 1000) {
            hash.update(std::string_view(v.message).substr(at, 1000));
        }
        // An empty piece must leave the state unchanged.
        hash.update("");
        EXPECT_EQ(hash.hex_digest(), v.digest);
    }
}

TEST(Sha256Test, WrittenDigestsAreSixtyFourHexDigitsInEitherCase)
{
    const std::string lower = VECTORS[1].digest;
    std::string upper = lower;
    for (char& c : upper) {
        // The cast matters because toupper is undefined for negative char values. Digits come back
        // unchanged.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    struct Case {
        std::string text;
        bool valid;
    };
    // The last two faults keep the length at 64, so counting characters alone would accept them.
    const Case cases[] = {
        {lower, true},
        {upper, true},
        {lower.substr(0, 63), false},
        {lower + "0", false},
        {lower.substr(0, 63) + "g", false},
        {" " + lower.substr(1), false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_sha256_hex(c.text), c.valid);
    }
    EXPECT_TRUE(same_sha256(upper, lower));
    EXPECT_FALSE(same_sha256(lower, VECTORS[2].digest));
    // A digest must not match its own prefix.
    EXPECT_FALSE(same_sha256(lower, lower.substr(0, 63)));
}

} // namespace
} // namespace tarno::platform
