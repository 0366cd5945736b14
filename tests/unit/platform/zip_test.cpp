#include "platform/zip.hpp"

#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tarno::platform {
namespace {

namespace fs = std::filesystem;
using test::ScopedTempDir;
using test::ZipBuilder;

std::string read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes(fs::file_size(path), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

void write_bytes(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Every file, folder and link below root, as "/"-joined paths relative to it.
std::set<std::string> tree_of(const fs::path& root)
{
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        paths.insert(entry.path().lexically_relative(root).generic_string());
    }
    return paths;
}

// The runtime_error an action throws; a NotZipError or no exception fails the test.
template <typename Action> std::string plain_error_of(Action&& action)
{
    try {
        action();
    } catch (const NotZipError& e) {
        ADD_FAILURE() << "expected a plain runtime_error, got NotZipError: " << e.what();
        return e.what();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    ADD_FAILURE() << "expected a runtime_error, nothing was thrown";
    return {};
}

std::uint32_t read_le(const std::string& bytes, std::size_t offset, int width)
{
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i));
    }
    return value;
}

struct DataRange {
    std::size_t offset;
    std::size_t size;
};

// Where the compressed data of the entry at index lies, found by walking the local headers
// from the start of the archive as ZipBuilder writes them (sizes in the headers).
DataRange entry_data(const std::string& zip, int index)
{
    std::size_t header = 0;
    for (int i = 0;; ++i) {
        EXPECT_EQ(read_le(zip, header, 4), 0x04034b50u) << "no local header at " << header;
        EXPECT_EQ(read_le(zip, header + 6, 2) & 0x8u, 0u) << "sizes follow the data";
        const std::size_t size = read_le(zip, header + 18, 4);
        const std::size_t data = header + 30 + read_le(zip, header + 26, 2) +
                                 read_le(zip, header + 28, 2);
        if (i == index) {
            return {data, size};
        }
        header = data + size;
    }
}

std::string numbered_lines(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "line " + std::to_string(i * 7919 % 10007) + " of a test entry\n";
    }
    return text;
}

TEST(ZipCleanEntryPath, Cases)
{
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"a/b.txt", "a/b.txt"},
        {"plain", "plain"},
        {"a\\b\\c.txt", "a/b/c.txt"},
        {"../x", "x"},
        {"..\\..\\x", "x"},
        {"/abs/f", "abs/f"},
        {"\\abs\\f", "abs/f"},
        {"//server/share/f", "server/share/f"},
        {"C:\\evil\\f", "evil/f"},
        {"c:/evil/f", "evil/f"},
        {"C:evil", "evil"},
        {"/C:/evil", "evil"},
        {"C:", ""},
        {"a/../../b", "a/b"},
        {"a/./b", "a/b"},
        {"a//b///c", "a/b/c"},
        {"dir/", "dir"},
        {"dir\\", "dir"},
        {"./", ""},
        {".", ""},
        {"..", ""},
        {"../..//./", ""},
        {"", ""},
        {"mods/\xc3\xbc/\xc3\x9f.txt", "mods/\xc3\xbc/\xc3\x9f.txt"},
        // Characters that Windows forbids in names; ':' past the start is no drive letter.
        {"a/b:c.txt", "a/b_c.txt"},
        {"readme.txt:hidden:$DATA", "readme.txt_hidden_$DATA"},
        {"a:b.txt", "b.txt"},
        {"x/C:/y", "x/C_/y"},
        {"<>|\"?*", "______"},
        {"what?/is*this", "what_/is_this"},
        {"tab\there/bell\x07/\x01\x1f", "tab_here/bell_/__"},
        {"del\x7f ok", "del\x7f ok"},
        // Trailing dots and blanks, which Windows drops when it creates the file.
        {"...", ""},
        {"..a/b..", "..a/b"},
        {"name. . ./file .txt  ", "name/file .txt"},
        {" lead/ . /x", " lead/x"},
        {"dir./f", "dir/f"},
        {"a/ /b", "a/b"},
        // Device names, with any extension and in any letter case, in any folder.
        {"CON", "_CON"},
        {"con/x.txt", "_con/x.txt"},
        {"mods/nul.txt", "mods/_nul.txt"},
        {"Com1", "_Com1"},
        {"lpt9.tar.gz", "_lpt9.tar.gz"},
        {"PRN.", "_PRN"},
        {"aux .log", "_aux .log"},
        {"COM\xc2\xb9", "_COM\xc2\xb9"},
        {"NUL:", "NUL_"},
        {"CON:x", "CON_x"},
        {"COM0", "COM0"},
        {"COM10", "COM10"},
        {"LPT", "LPT"},
        {"CONSOLE", "CONSOLE"},
        {"xcon", "xcon"},
        {"null.txt", "null.txt"},
        {"my.con", "my.con"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("name: ") + c.name);
        EXPECT_EQ(clean_entry_path(c.name), c.expected);
    }
}

TEST(ZipExtract, HostileNamesStayBelowTarget)
{
    ScopedTempDir temp;
    // Three levels deep, so that no name with up to three ".." could leave the temporary
    // folder even if cleaning failed; the tree check below would see it.
    const fs::path target = temp.path() / "a" / "b" / "target";
    const std::map<std::string, std::string> entries = {
        {"../x", "1"},
        {"../../y", "2"},
        {"..\\..\\..\\w", "3"},
        {"/abs/f", "4"},
        {"C:\\evil\\f", "5"},
        {"c:/drive.txt", "6"},
        {"a/../../b", "7"},
        {"//double//slash", "8"},
        {"./", ""},
        {"../", ""},
    };
    ZipBuilder builder;
    for (const auto& [name, content] : entries) {
        builder.file(name, content);
    }

    ZipArchive::open_memory(builder.bytes()).extract_all(target);

    const std::set<std::string> expected = {
        "a", "a/b", "a/b/target",
        "a/b/target/x", "a/b/target/y", "a/b/target/w",
        "a/b/target/abs", "a/b/target/abs/f",
        "a/b/target/evil", "a/b/target/evil/f",
        "a/b/target/drive.txt",
        "a/b/target/a", "a/b/target/a/b",
        "a/b/target/double", "a/b/target/double/slash",
    };
    EXPECT_EQ(tree_of(temp.path()), expected);
    EXPECT_EQ(read_bytes(target / "x"), "1");
    EXPECT_EQ(read_bytes(target / "w"), "3");
    EXPECT_EQ(read_bytes(target / "evil" / "f"), "5");
    EXPECT_EQ(read_bytes(target / "a" / "b"), "7");
}

TEST(ZipExtract, NamesWindowsReadsAsStreamsOrDevicesBecomePlainFiles)
{
    ScopedTempDir temp;
    const fs::path target = temp.path() / "target";
    ZipBuilder builder;
    builder.file("a:b.txt", "stream")
        .file("mod/readme.txt", "readme")
        .file("mod/readme.txt:hidden", "hidden")
        .file("CON/x.txt", "console")
        .file("mod/nul.txt", "null")
        .file("mod/trail. ", "trail");

    ZipArchive::open_memory(builder.bytes()).extract_all(target);

    const std::map<std::string, std::string> expected = {
        {"b.txt", "stream"},
        {"mod/readme.txt", "readme"},
        {"mod/readme.txt_hidden", "hidden"},
        {"_CON/x.txt", "console"},
        {"mod/_nul.txt", "null"},
        {"mod/trail", "trail"},
    };
    std::set<std::string> tree = {"mod", "_CON"};
    for (const auto& [name, content] : expected) {
        SCOPED_TRACE(name);
        tree.insert(name);
        EXPECT_TRUE(fs::is_regular_file(target / fs::path(name)));
        EXPECT_EQ(read_bytes(target / fs::path(name)), content);
    }
    EXPECT_EQ(tree_of(target), tree);
    EXPECT_TRUE(fs::is_directory(target / "_CON"));
}

TEST(ZipExtract, FolderEntriesBecomeFolders)
{
    ScopedTempDir temp;
    const fs::path target = temp.path() / "new" / "target";
    ZipBuilder builder;
    builder.folder("empty/").folder("nested\\deep\\").folder("with/").file("with/file.txt", "f");

    ZipArchive::open_memory(builder.bytes()).extract_all(target);

    EXPECT_EQ(tree_of(target), (std::set<std::string>{"empty", "nested", "nested/deep", "with",
                                                      "with/file.txt"}));
    EXPECT_TRUE(fs::is_directory(target / "empty"));
    EXPECT_TRUE(fs::is_directory(target / "nested" / "deep"));
    EXPECT_EQ(read_bytes(target / "with" / "file.txt"), "f");
}

TEST(ZipExtract, OverwritesExistingFilesAndLeavesOthers)
{
    ScopedTempDir temp;
    const fs::path target = temp.path() / "target";
    write_bytes(target / "over.txt", "an old content, longer than the new one");
    write_bytes(target / "sub" / "over.txt", "old");
    write_bytes(target / "keep.txt", "kept");
    ZipBuilder builder;
    builder.file("over.txt", "new").file("sub/over.txt", "", ZipBuilder::Method::Store);

    ZipArchive::open_memory(builder.bytes()).extract_all(target);

    EXPECT_EQ(read_bytes(target / "over.txt"), "new");
    EXPECT_EQ(read_bytes(target / "sub" / "over.txt"), "");
    EXPECT_EQ(read_bytes(target / "keep.txt"), "kept");
}

TEST(ZipExtract, LargeEntriesArriveWhole)
{
    // Bigger than one read chunk and not a multiple of it.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    std::uint32_t state = 12345;
    for (char& c : content) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    for (auto method : {ZipBuilder::Method::Store, ZipBuilder::Method::Deflate}) {
        SCOPED_TRACE(method == ZipBuilder::Method::Store ? "stored" : "deflated");
        ScopedTempDir temp;
        ZipBuilder builder;
        builder.file("big.bin", content, method);

        ZipArchive::open_memory(builder.bytes()).extract_all(temp.path());

        EXPECT_TRUE(read_bytes(temp.path() / "big.bin") == content);
    }
}

TEST(ZipExtract, SymlinkEntriesAreSkipped)
{
    ScopedTempDir temp;
    const fs::path target = temp.path() / "target";
    ZipBuilder builder;
    builder.symlink("link", "/etc/passwd")
        .symlink("dir/up", "..")
        .symlink("escape", "../outside")
        .file("escape/f.txt", "through")
        .file("dir/real.txt", "real");

    ZipArchive::open_memory(builder.bytes()).extract_all(target);

    EXPECT_EQ(tree_of(temp.path()),
              (std::set<std::string>{"target", "target/dir", "target/dir/real.txt",
                                     "target/escape", "target/escape/f.txt"}));
    EXPECT_FALSE(fs::is_symlink(target / "escape"));
    EXPECT_EQ(read_bytes(target / "escape" / "f.txt"), "through");
}

TEST(ZipExtract, ExistingLinkAtDestinationIsReplaced)
{
    ScopedTempDir temp;
    const fs::path target = temp.path() / "target";
    const fs::path outside = temp.path() / "outside";
    write_bytes(outside / "secret.txt", "original");
    fs::create_directories(target);
    std::error_code ec;
    fs::create_symlink(outside / "secret.txt", target / "config.txt", ec);
    if (!ec) {
        fs::create_symlink(outside / "created.txt", target / "dangling.txt", ec);
    }
    if (ec) {
        GTEST_SKIP() << "symbolic links cannot be made here: " << ec.message();
    }
    ZipBuilder builder;
    builder.file("config.txt", "new").file("dangling.txt", "new too");

    ZipArchive::open_memory(builder.bytes()).extract_all(target);

    EXPECT_EQ(read_bytes(outside / "secret.txt"), "original");
    EXPECT_FALSE(fs::exists(outside / "created.txt"));
    for (const char* name : {"config.txt", "dangling.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(fs::is_symlink(target / name));
        EXPECT_TRUE(fs::is_regular_file(target / name));
    }
    EXPECT_EQ(read_bytes(target / "config.txt"), "new");
    EXPECT_EQ(read_bytes(target / "dangling.txt"), "new too");
}

TEST(ZipOpen, DataThatIsNoArchiveGivesNotZipError)
{
    const std::string archive = ZipBuilder().file("a.txt", "a").bytes();
    const struct {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"HTML page", "<!DOCTYPE html>\n<html><body>Rate limit exceeded</body></html>\n"},
        {"two letters", "PK"},
        {"empty", ""},
        {"cut before the central directory", archive.substr(0, archive.size() / 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir temp;
        const fs::path file = temp.path() / "download.zip";
        write_bytes(file, c.bytes);
        try {
            ZipArchive::open_memory(c.bytes);
            ADD_FAILURE() << "open_memory accepted it";
        } catch (const NotZipError& e) {
            EXPECT_STREQ(e.what(), "Not a zip archive");
        }
        try {
            ZipArchive::open_file(file);
            ADD_FAILURE() << "open_file accepted it";
        } catch (const NotZipError& e) {
            EXPECT_STREQ(e.what(), "Not a zip archive");
        }
    }
}

TEST(ZipOpen, OtherOpenFailuresAreNoNotZipError)
{
    ScopedTempDir temp;
    const fs::path folder = temp.path() / "x.zip";
    fs::create_directories(folder);

    EXPECT_PRED2(contains, plain_error_of([&] { ZipArchive::open_file(folder); }), "x.zip");
    EXPECT_FALSE(plain_error_of([&] { ZipArchive::open_file(temp.path() / "missing.zip"); })
                     .empty());
}

TEST(ZipExtract, DamagedEntryStopsWithLibzipText)
{
    ScopedTempDir temp;
    std::string zip = ZipBuilder()
                          .file("first.txt", "written before")
                          .file("second.txt", numbered_lines(20000))
                          .file("third.txt", "never reached")
                          .bytes();
    const DataRange data = entry_data(zip, 1);
    ASSERT_GT(data.size, 1000u);
    for (std::size_t i = data.size / 2; i < data.size / 2 + 64; ++i) {
        zip[data.offset + i] = static_cast<char>(zip[data.offset + i] ^ 0x5a);
    }

    ZipArchive archive = ZipArchive::open_memory(zip);
    const std::string error = plain_error_of([&] { archive.extract_all(temp.path()); });

    EXPECT_PRED2(contains, error, "Cannot extract second.txt: ");
    EXPECT_TRUE(contains(error, "CRC error") || contains(error, "Zlib error")) << error;
    EXPECT_EQ(read_bytes(temp.path() / "first.txt"), "written before");
    EXPECT_FALSE(fs::exists(temp.path() / "third.txt"));
}

TEST(ZipExtract, EncryptedEntryNeedsPassword)
{
    if (!ZipBuilder::encryption_supported()) {
        GTEST_SKIP() << "this libzip cannot write AES encryption";
    }
    ScopedTempDir temp;
    ZipBuilder builder;
    builder.file("open.txt", "open").encrypted_file("secret.txt", "secret", "password");

    const std::string error = plain_error_of(
        [&] { ZipArchive::open_memory(builder.bytes()).extract_all(temp.path()); });

    EXPECT_EQ(error, "Cannot extract secret.txt: No password provided");
    EXPECT_EQ(read_bytes(temp.path() / "open.txt"), "open");
}

TEST(ZipExtract, UnwritableDestinationNamesTheEntry)
{
    ScopedTempDir temp;
    fs::create_directories(temp.path() / "taken");
    ZipBuilder builder;
    builder.file("taken", "a file where a folder is");

    const std::string error = plain_error_of(
        [&] { ZipArchive::open_memory(builder.bytes()).extract_all(temp.path()); });

    EXPECT_PRED2(contains, error, "Cannot extract taken: ");
    EXPECT_TRUE(fs::is_directory(temp.path() / "taken"));
}

TEST(ZipOpen, MemoryAndFileListEntriesInCentralDirectoryOrder)
{
    ScopedTempDir temp;
    ZipBuilder builder;
    builder.file("z.txt", "z")
        .folder("a/")
        .file("a/b.txt", "b")
        .file("m/../n.txt", "n")
        .file("C:\\x", "x")
        .file("/abs", "abs");
    const std::vector<std::string> expected = {"z.txt",      "a/",   "a/b.txt",
                                               "m/../n.txt", "C:\\x", "/abs"};
    const fs::path file = temp.path() / "mod.zip";
    builder.write(file);

    EXPECT_EQ(ZipArchive::open_memory(builder.bytes()).entry_names(), expected);
    EXPECT_EQ(ZipArchive::open_file(file).entry_names(), expected);
}

TEST(ZipOpen, MemoryArchiveOwnsItsBytes)
{
    ScopedTempDir temp;
    const std::string content = numbered_lines(5000);
    ZipArchive archive = [&] {
        std::string bytes = ZipBuilder().file("data.txt", content).bytes();
        return ZipArchive::open_memory(std::move(bytes));
    }();
    // Reuse the freed memory, so that an archive reading through a dangling pointer fails.
    std::vector<std::string> noise(8, std::string(content.size(), 'x'));

    ZipArchive moved = ZipArchive::open_memory(ZipBuilder().file("other", "o").bytes());
    moved = std::move(archive);
    moved.extract_all(temp.path());

    EXPECT_EQ(read_bytes(temp.path() / "data.txt"), content);
}

} // namespace
} // namespace tarno::platform
