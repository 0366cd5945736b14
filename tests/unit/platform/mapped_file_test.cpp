/*
 * Maps files of known content and checks that the bytes are complete, that they follow the object
 * when it is moved, and that an unusable path is named in the error.
 */
#include "platform/mapped_file.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace tarno::platform {
namespace {

namespace fs = std::filesystem;
using test::ScopedTempDir;

void write_bytes(const fs::path& path, const std::string& bytes)
{
    // The stream closes when the function returns, so the bytes are in the file before a test maps
    // it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

TEST(MappedFile, HoldsTheWholeFileAcrossMoves)
{
    ScopedTempDir temp;
    // Not a multiple of any page size.
    std::string bytes(3 * 1024 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The pattern repeats every 251 bytes, which does not divide a page of 4096, so swapped or
        // repeated pages would show.
        bytes[i] = static_cast<char>(i * 131 % 251);
    }
    write_bytes(temp.path() / "data.bin", bytes);
    write_bytes(temp.path() / "empty", "");

    MappedFile mapped(temp.path() / "data.bin");
    MappedFile moved = std::move(mapped);
    // Compared inside EXPECT_TRUE so that a failure does not print 3 MiB.
    EXPECT_TRUE(moved.bytes() == bytes);
    EXPECT_TRUE(mapped.bytes().empty());
    // Assigns over a live mapping, which has to give way, and covers a file of length zero, which
    // systems refuse to map.
    moved = MappedFile(temp.path() / "empty");
    EXPECT_TRUE(moved.bytes().empty());
}

TEST(MappedFile, WhatCannotBeMappedIsNamed)
{
    ScopedTempDir temp;
    fs::create_directories(temp.path() / "folder");
    for (const char* name : {"missing.zip", "folder"}) {
        SCOPED_TRACE(name);
        try {
            MappedFile mapped(temp.path() / name);
            ADD_FAILURE() << "mapped";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_TRUE(what.starts_with("Cannot map ")) << what;
            EXPECT_NE(what.find(name), std::string::npos) << what;
        }
    }
}

} // namespace
} // namespace tarno::platform
