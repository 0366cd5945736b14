/*
 * Computes a SHA-256 digest through Windows CNG. The constructor opens an algorithm provider and
 * creates a hash object from it, update feeds that object, and hex_digest finishes it and passes
 * the 32 bytes to to_hex. Each step's status goes through check, which throws on failure with the
 * status in hexadecimal.
 */
#include "platform/sha256.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace tarno::platform {

namespace {

void check(NTSTATUS status, const char* call)
{
    if (!BCRYPT_SUCCESS(status)) {
        char code[16];
        snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
        throw std::runtime_error(std::string("SHA-256 failed in ") + call + ": status " + code);
    }
}

} // namespace

struct Sha256::Impl {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~Impl()
    {
        // The hash goes before the provider it was created from. Either handle is still null if
        // the constructor threw before obtaining it.
        if (hash != nullptr) {
            BCryptDestroyHash(hash);
        }
        if (algorithm != nullptr) {
            BCryptCloseAlgorithmProvider(algorithm, 0);
        }
    }
};

Sha256::Sha256() : m_impl(std::make_unique<Impl>())
{
    check(BCryptOpenAlgorithmProvider(&m_impl->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
          "BCryptOpenAlgorithmProvider");
    // With no object buffer given, CNG allocates and frees the hash object itself.
    check(BCryptCreateHash(m_impl->algorithm, &m_impl->hash, nullptr, 0, nullptr, 0, 0),
          "BCryptCreateHash");
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::string_view data)
{
    while (!data.empty()) {
        // BCryptHashData takes a 32-bit length, so larger input goes in pieces of at most 1 GiB:
        // 2.5 GiB takes three passes of 1, 1 and 0.5 GiB.
        const ULONG size = static_cast<ULONG>(std::min<std::size_t>(data.size(), 1u << 30));
        check(BCryptHashData(m_impl->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                             size, 0),
              "BCryptHashData");
        data.remove_prefix(size);
    }
}

std::string Sha256::hex_digest()
{
    std::array<std::uint8_t, 32> digest{};
    check(BCryptFinishHash(m_impl->hash, digest.data(), static_cast<ULONG>(digest.size()), 0),
          "BCryptFinishHash");
    return to_hex(digest);
}

} // namespace tarno::platform
