#include "platform/sha256.hpp"

#include "platform/folders.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace tarno::platform {

namespace {

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

std::string sha256_hex(std::string_view data)
{
    Sha256 hash;
    hash.update(data);
    return hash.hex_digest();
}

FileDigest sha256_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("Cannot read " + path_to_utf8(path));
    }
    constexpr std::size_t PIECE = 1 << 20;
    const auto buffer = std::make_unique_for_overwrite<char[]>(PIECE);
    Sha256 hash;
    FileDigest digest;
    while (in) {
        in.read(buffer.get(), PIECE);
        const auto got = static_cast<std::size_t>(in.gcount());
        hash.update(std::string_view(buffer.get(), got));
        digest.size += got;
    }
    if (in.bad()) {
        throw std::runtime_error("Cannot read " + path_to_utf8(path));
    }
    digest.sha256 = hash.hex_digest();
    return digest;
}

bool is_sha256_hex(std::string_view text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), is_hex_digit);
}

bool same_sha256(std::string_view a, std::string_view b)
{
    return ascii_equal_ignoring_case(a, b);
}

std::string to_hex(const std::array<std::uint8_t, 32>& digest)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (std::uint8_t byte : digest) {
        // High half first: 0xA7 gives 'a' (10), then '7', so 32 bytes fill the 64 reserved
        // characters.
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0x0F];
    }
    return text;
}

} // namespace tarno::platform
