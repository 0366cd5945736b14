/*
 * Checks that one reader can serve positioned reads to several threads at once, that reads near
 * and past the end return only what exists, and that a failed open names the path. The files are
 * written into a temporary folder first.
 */
#include "platform/file_reader.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarno::platform {
namespace {

namespace fs = std::filesystem;
using test::ScopedTempDir;

void write_bytes(const fs::path& path, const std::string& bytes)
{
    // Binary mode keeps Windows from expanding line feed bytes, which would change the size. The
    // stream closes on return, so the data is complete before a reader opens it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

TEST(FileReader, ReadsAtAnyOffsetFromSeveralThreads)
{
    ScopedTempDir temp;
    // Not a multiple of any page or piece size.
    std::string bytes(3 * 1024 * 1024 + 5, '\0');
    // The pattern repeats only every 251 bytes, so data from a slightly wrong offset does not
    // compare equal.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 131 % 251);
    }
    write_bytes(temp.path() / "data.bin", bytes);

    const FileReader reader(temp.path() / "data.bin");
    ASSERT_EQ(reader.size(), bytes.size());
    std::vector<std::jthread> threads;
    // Elements are char because std::vector<bool> packs its flags into shared words, and threads
    // writing neighbouring flags would race.
    std::vector<char> same(4, 0);
    for (std::size_t t = 0; t < same.size(); ++t) {
        // The index is captured by copy since the loop changes it. The piece sizes come out as
        // 4096, 8193, 12290 and 16387 bytes.
        threads.emplace_back([&, t] {
            // Each thread reads the whole file in pieces of its own size, from its own end.
            const std::size_t piece = 4096 * (t + 1) + t;
            std::string got(bytes.size(), '\0');
            bool whole = true;
            for (std::size_t at = 0; at < bytes.size(); at += piece) {
                const std::size_t want = std::min(piece, bytes.size() - at);
                whole = whole && reader.read_at(at, got.data() + at, want) == want;
            }
            same[t] = whole && got == bytes;
        });
    }
    // Destroying each std::jthread joins it, so all results are written before they are read
    // below.
    threads.clear();
    for (std::size_t t = 0; t < same.size(); ++t) {
        EXPECT_TRUE(same[t]) << "thread " << t;
    }
    // At and past the end: what is there, then nothing.
    char tail[16];
    EXPECT_EQ(reader.read_at(bytes.size() - 5, tail, sizeof tail), 5u);
    EXPECT_EQ(reader.read_at(bytes.size() + 100, tail, sizeof tail), 0u);
}

TEST(FileReader, WhatCannotBeOpenedIsNamed)
{
    ScopedTempDir temp;
    fs::create_directories(temp.path() / "folder");
    // A folder exists but is no readable file, so it must be refused just like a missing name.
    for (const char* name : {"missing.zip", "folder"}) {
        SCOPED_TRACE(name);
        try {
            const FileReader reader(temp.path() / name);
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_TRUE(what.starts_with("Cannot open ")) << what;
            EXPECT_NE(what.find(name), std::string::npos) << what;
        }
    }
}

} // namespace
} // namespace tarno::platform
