/*
 * Builds archives with ZipWriter from files in a temporary folder, then reads them back through
 * ZipArchive and, for compression details, through libzip directly. One test checks order,
 * contents and digests of a finished archive; the other checks that a missing source makes the
 * write throw and leaves nothing behind.
 */
#include "platform/zip_writer.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/sha256.hpp"
#include "platform/zip.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <vector>

namespace tarno::platform {
namespace {

namespace fs = std::filesystem;
using test::ScopedTempDir;

std::string entry_text(const ZipArchive& archive, std::size_t index)
{
    std::string text;
    archive.read_entry(index, [&text](std::string_view piece) { text += piece; });
    return text;
}

TEST(ZipWriterTest, FilesComeBackWithTheirBytesAndTheTextMadeLastSeesTheirDigests)
{
    ScopedTempDir dir;
    std::string big;
    // Grows just past 3 MiB. The numbers repeat every 997 lines (i = 143 gives 1001 % 1000 = 1),
    // so the text compresses well, which the size check below relies on.
    for (int i = 0; big.size() < (3u << 20); ++i) {
        big += "line " + std::to_string(i % 997 * 7 % 1000) + "\n";
    }
    write_file(dir.path() / "a.txt", big);
    write_file(dir.path() / "b.ogg", "OggS not really");
    write_file(dir.path() / "empty.txt", "");

    // Both worker counts must meet the same expectations, so entry order and digests may not
    // depend on how the work is split.
    for (std::size_t workers : {1, 3}) {
        SCOPED_TRACE(workers);
        ZipWriter writer;
        writer.add_folder("mod");
        writer.add_file("mod/a.txt", dir.path() / "a.txt");
        writer.add_file("mod/b.ogg", dir.path() / "b.ogg");
        writer.add_file("mod/empty.txt", dir.path() / "empty.txt");
        // Receives one digest per earlier entry, in the order added; the folder's is empty and
        // becomes "-".
        writer.add_generated("list.txt", [](const std::vector<std::string>& digests) {
            std::string text;
            for (const std::string& digest : digests) {
                text += (digest.empty() ? "-" : digest) + "\n";
            }
            return text;
        });
        const fs::path out = dir.path() / ("out" + std::to_string(workers) + ".zip");
        writer.write(out, workers);

        const ZipArchive archive = ZipArchive::open_file(out);
        const std::vector<ZipEntry> entries = archive.entries();
        ASSERT_EQ(entries.size(), 5u);
        EXPECT_EQ(entries[0].kind, ZipEntry::Kind::Folder);
        EXPECT_EQ(entry_text(archive, 1), big);
        EXPECT_EQ(entry_text(archive, 2), "OggS not really");
        EXPECT_EQ(entry_text(archive, 3), "");
        EXPECT_EQ(entry_text(archive, 4), "-\n" + sha256_hex(big) + "\n" +
                                              sha256_hex("OggS not really") + "\n" +
                                              sha256_hex("") + "\n");

        // Text is deflated; a kind that is compressed already is stored.
        int code = 0;
        zip_t* za = zip_open(path_to_utf8(out).c_str(), ZIP_RDONLY, &code);
        ASSERT_NE(za, nullptr);
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(za, 1, 0, &st), 0);
        EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
        // Index 1 is a.txt, as the folder takes 0; its 3 MiB must shrink below about 768 KiB.
        EXPECT_LT(st.comp_size, st.size / 4);
        ASSERT_EQ(zip_stat_index(za, 2, 0, &st), 0);
        EXPECT_EQ(st.comp_method, ZIP_CM_STORE);
        zip_discard(za);
    }
}

TEST(ZipWriterTest, AFileThatCannotBeReadFailsTheWriteAndLeavesNoArchive)
{
    ScopedTempDir dir;
    write_file(dir.path() / "here.txt", "here");
    ZipWriter writer;
    writer.add_file("here.txt", dir.path() / "here.txt");
    // Never created on disk. Adding it must not throw, since only the write is inside the try.
    writer.add_file("gone.txt", dir.path() / "gone.txt");
    const fs::path out = dir.path() / "out.zip";
    try {
        writer.write(out, 2);
        FAIL() << "the write succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("gone.txt"), std::string::npos) << e.what();
    }
    // Rules out a partial or temporary file beside the sources as well as out.zip itself.
    EXPECT_EQ(list_folder_names(dir.path()), std::vector<std::string>{"here.txt"});
}

} // namespace
} // namespace tarno::platform
