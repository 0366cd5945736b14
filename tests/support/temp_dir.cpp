/*
 * Creates a folder named after the running test and a random number, drawing again when the name
 * cannot be used. The destructor asks GoogleTest about the current test, so the object has to go
 * out of scope while that test is still running.
 */
#include "support/temp_dir.hpp"

#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tarno::test {

namespace {

std::string current_test_name()
{
    // Null when no test is running, for example during the set-up of a whole suite.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) {
        return "no-test";
    }
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterised names hold "/"; keep the folder name one component.
    for (char& c : name) {
        if (c == '/' || c == '\\') {
            c = '_';
        }
    }
    return name;
}

} // namespace

ScopedTempDir::ScopedTempDir()
{
    // Seeded once per process, so several folders of one test draw different numbers from the same
    // sequence.
    static std::mt19937_64 random{std::random_device{}()};
    const auto base = platform::temp_dir();
    const std::string prefix = "tarno-test-" + current_test_name() + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / (prefix + std::to_string(random() % 1000000000));
        std::error_code ec;
        // Returns false for a folder that already exists as well as on an error, so success means
        // that this object made the folder and may delete it later.
        if (std::filesystem::create_directory(candidate, ec)) {
            m_path = std::move(candidate);
            return;
        }
    }
    throw std::runtime_error("Cannot create a temporary folder below " + base.string());
}

ScopedTempDir::~ScopedTempDir()
{
    if (::testing::Test::HasFailure()) {
        std::cerr << "Kept the temporary folder of the failed test: " << m_path.string() << '\n';
        return;
    }
    // With an error code remove_all does not throw; an exception leaving a destructor would end
    // the test program.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

} // namespace tarno::test
