/*
 * Computes a SHA-256 digest through OpenSSL's EVP interface. The constructor allocates and
 * initialises one digest context, each update feeds bytes into it, and hex_digest finalises it and
 * hands the 32 raw bytes to to_hex. Failures throw through fail, which adds OpenSSL's own error
 * text.
 */
#include "platform/sha256.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace tarno::platform {

namespace {

[[noreturn]] void fail(const char* call)
{
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    throw std::runtime_error(std::string("SHA-256 failed in ") + call + ": " + text);
}

} // namespace

struct Sha256::Impl {
    EVP_MD_CTX* context = nullptr;
    // Also runs when the constructor throws, since m_impl is complete by then; EVP_MD_CTX_free
    // accepts the null left by a failed allocation.
    ~Impl() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : m_impl(std::make_unique<Impl>())
{
    m_impl->context = EVP_MD_CTX_new();
    if (m_impl->context == nullptr) {
        fail("EVP_MD_CTX_new");
    }
    if (EVP_DigestInit_ex(m_impl->context, EVP_sha256(), nullptr) != 1) {
        fail("EVP_DigestInit_ex");
    }
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::string_view data)
{
    if (EVP_DigestUpdate(m_impl->context, data.data(), data.size()) != 1) {
        fail("EVP_DigestUpdate");
    }
}

std::string Sha256::hex_digest()
{
    std::array<std::uint8_t, 32> digest{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(m_impl->context, digest.data(), &size) != 1 || size != digest.size()) {
        fail("EVP_DigestFinal_ex");
    }
    return to_hex(digest);
}

} // namespace tarno::platform
