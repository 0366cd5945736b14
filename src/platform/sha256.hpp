// SHA-256 digests (libcrypto on POSIX, CNG on Windows) and their hexadecimal forms.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tarno::platform {

// A SHA-256 digest computed piece by piece (OpenSSL's libcrypto on POSIX, CNG on Windows).
// Throws std::runtime_error with the library's description when the library fails.
class Sha256 {
  public:
    Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    void update(std::string_view data);

    // The digest of everything given so far, as 64 lower-case hexadecimal digits. Ends the
    // computation: no update may follow.
    std::string hex_digest();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The digest of data as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

// A file's SHA-256 and its size, as read from it in pieces.
struct FileDigest {
    std::string sha256;
    std::uint64_t size = 0;
};
// Throws std::runtime_error naming the file and the cause when it cannot be read.
FileDigest sha256_file(const std::filesystem::path& path);

// Whether text is a SHA-256 digest written out: exactly 64 hexadecimal digits, either case.
bool is_sha256_hex(std::string_view text);

// Two written-out digests name the same value (letter case ignored).
bool same_sha256(std::string_view a, std::string_view b);

// The 32 bytes as 64 lower-case hexadecimal digits.
std::string to_hex(const std::array<std::uint8_t, 32>& digest);

} // namespace tarno::platform
