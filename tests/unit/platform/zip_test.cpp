#include "platform/zip.hpp"

#include "console/format.hpp"
#include "mods/install_transaction.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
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
    // file_size throws for a missing file, so a test cannot mistake one for an empty file. Binary
    // mode keeps line ends as they are on Windows.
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
    // The iterator does not follow links to folders unless told to, so a link shows up as one path
    // and nothing behind it is listed.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        paths.insert(entry.path().lexically_relative(root).generic_string());
    }
    return paths;
}

// The runtime_error an action throws; a NotZipError or no exception fails the test.
template <typename Action> std::string plain_error_of(Action&& action)
{
    // Handlers are tried in order, so NotZipError must come before runtime_error, which would
    // otherwise take it as a plain error. Exceptions of other types leave the function and fail
    // the test in GoogleTest.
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
    // Zip numbers are stored lowest byte first, so the loop starts at the highest: the bytes 50 4B
    // 03 04 give 0x04034b50. The cast to unsigned char keeps bytes above 0x7f from being
    // sign-extended, and width must be at most 4 to fit the result. at() throws when the offset
    // lies outside the archive.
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
    // The loop returns at index and nowhere else, so index must name an existing entry; past the
    // last one the walk meets a central header and the signature check fails.
    for (int i = 0;; ++i) {
        EXPECT_EQ(read_le(zip, header, 4), 0x04034b50u) << "no local header at " << header;
        // With this flag set, the sizes in the local header would be zero and the walk could not
        // find the next header.
        EXPECT_EQ(read_le(zip, header + 6, 2) & 0x8u, 0u) << "sizes follow the data";
        // The compressed size is at offset 18, the name length at 26 and the extra field length at
        // 28, in a fixed part of 30 bytes. A header at 0 with a 9-byte name and no extra field
        // puts the data at 39.
        const std::size_t size = read_le(zip, header + 18, 4);
        const std::size_t data =
            header + 30 + read_le(zip, header + 26, 2) + read_le(zip, header + 28, 2);
        if (i == index) {
            return {data, size};
        }
        header = data + size;
    }
}

void write_le(std::string& bytes, std::size_t offset, std::uint32_t value)
{
    // Overwrites four bytes in place, lowest first, the reverse of read_le with width 4. The
    // length of the archive does not change, so the offsets stored in it still hold.
    for (int i = 0; i < 4; ++i) {
        bytes.at(offset + i) = static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

// The archive with the uncompressed size that the entry at index declares, in its local and its
// central header, set to size.
std::string with_declared_size(std::string zip, int index, std::uint32_t size)
{
    const std::string central("PK\x01\x02", 4);
    // Central headers are found by their signature, in entry order, each search starting one byte
    // past the last hit. This relies on the signature not turning up inside entry data, and on
    // index being below the number of entries.
    std::size_t pos = zip.find(central);
    for (int i = 0; i < index; ++i) {
        pos = zip.find(central, pos + 1);
    }
    write_le(zip, pos + 24, size);
    // Offset 42 of the central header holds the position of the local header, whose own
    // uncompressed size is at 22. Changing both keeps the two headers in agreement, so a test sees
    // the effect of the wrong size and not of a mismatch between them.
    write_le(zip, read_le(zip, pos + 42, 4) + 22, size);
    return zip;
}

// The archive with the CRC that the entry at index declares, in its local and its central
// header, changed.
std::string with_wrong_crc(std::string zip, int index)
{
    const std::string central("PK\x01\x02", 4);
    std::size_t pos = zip.find(central);
    for (int i = 0; i < index; ++i) {
        pos = zip.find(central, pos + 1);
    }
    const std::uint32_t wrong = static_cast<std::uint32_t>(read_le(zip, pos + 16, 4)) ^ 0x1000u;
    write_le(zip, pos + 16, wrong);
    write_le(zip, read_le(zip, pos + 42, 4) + 14, wrong);
    return zip;
}

std::string numbered_lines(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        // The factor scatters the numbers, 0, 7919, 5831 and so on, so the text compresses but
        // still leaves enough compressed data to damage. The product must fit an int, which holds
        // for counts up to about 271,000.
        text += "line " + std::to_string(i * 7919 % 10007) + " of a test entry\n";
    }
    return text;
}

// The archive with 64 bytes in the middle of the entry's compressed data flipped, which fails
// its inflation or its CRC check.
std::string damaged(std::string zip, int index)
{
    const DataRange data = entry_data(zip, index);
    // More than 128 bytes leave room for 64 after the middle: with 129 the loop runs from 64 to
    // 127, inside the data.
    EXPECT_GT(data.size, 128u);
    for (std::size_t i = data.size / 2; i < data.size / 2 + 64; ++i) {
        zip[data.offset + i] = static_cast<char>(zip[data.offset + i] ^ 0x5a);
    }
    return zip;
}

// Every path below root with the bytes of its files ("/" for folders).
std::map<std::string, std::string> contents_of(const fs::path& root)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string rel = entry.path().lexically_relative(root).generic_string();
        // The string "/" marks a folder, so a folder and an empty file at the same path compare as
        // different.
        files[rel] = entry.is_directory() ? "/" : read_bytes(entry.path());
    }
    return files;
}

// What extracting an archive with a number of workers gives: the error (empty when none) and
// the files left below the target.
struct Outcome {
    std::string error;
    std::map<std::string, std::string> files;
};

bool operator==(const Outcome& a, const Outcome& b)
{
    return a.error == b.error && a.files == b.files;
}

// Where two outcomes differ, for a failure message.
std::string difference(const Outcome& got, const Outcome& expected)
{
    if (got.error != expected.error) {
        return "error \"" + got.error + "\" instead of \"" + expected.error + "\"";
    }
    for (const auto& [path, bytes] : expected.files) {
        const auto it = got.files.find(path);
        if (it == got.files.end()) {
            return path + " is missing";
        }
        if (it->second != bytes) {
            return path + " holds other bytes";
        }
    }
    return got.files.size() == expected.files.size() ? "nothing" : "more files than expected";
}

Outcome extract_with(ZipArchive& archive, std::size_t workers, bool install)
{
    ScopedTempDir temp;
    archive.set_worker_count(workers);
    Outcome outcome;
    try {
        if (install) {
            install_into(archive, temp.path(), ".work-");
        } else {
            archive.extract_all(temp.path());
        }
    } catch (const std::runtime_error& e) {
        outcome.error = e.what();
    }
    outcome.files = contents_of(temp.path());
    return outcome;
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
        {"CONIN$", "_CONIN$"},
        {"Mod/conout$.txt", "Mod/_conout$.txt"},
        {"CONERR$", "_CONERR$"},
        {"CONIN", "CONIN"},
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
        {"../x", "1"},      {"../../y", "2"},         {"..\\..\\..\\w", "3"},
        {"/abs/f", "4"},    {"C:\\evil\\f", "5"},     {"c:/drive.txt", "6"},
        {"a/../../b", "7"}, {"//double//slash", "8"}, {"./", ""},
        {"../", ""},
    };
    ZipBuilder builder;
    for (const auto& [name, content] : entries) {
        builder.file(name, content);
    }

    ZipArchive::open_memory(builder.bytes()).extract_all(target);

    const std::set<std::string> expected = {
        "a",
        "a/b",
        "a/b/target",
        "a/b/target/x",
        "a/b/target/y",
        "a/b/target/w",
        "a/b/target/abs",
        "a/b/target/abs/f",
        "a/b/target/evil",
        "a/b/target/evil/f",
        "a/b/target/drive.txt",
        "a/b/target/a",
        "a/b/target/a/b",
        "a/b/target/double",
        "a/b/target/double/slash",
    };
    // The tree is taken from the temporary folder, three levels above the target, so an escaped
    // file would show up beside "a" or inside it. "./" and "../" clean to nothing and add no path.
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
    // On Windows "mod/readme.txt:hidden" would name a second stream of readme.txt, so readme.txt
    // has to keep its own bytes while the other entry gets a file of its own.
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
    // Neither the target nor its parent exists yet, so extraction has to create them. "with/"
    // comes both as an entry of its own and as the parent of a file, which must not clash.
    builder.folder("empty/").folder("nested\\deep\\").folder("with/").file("with/file.txt", "f");

    ZipArchive::open_memory(builder.bytes()).extract_all(target);

    EXPECT_EQ(tree_of(target),
              (std::set<std::string>{"empty", "nested", "nested/deep", "with", "with/file.txt"}));
    EXPECT_TRUE(fs::is_directory(target / "empty"));
    EXPECT_TRUE(fs::is_directory(target / "nested" / "deep"));
    EXPECT_EQ(read_bytes(target / "with" / "file.txt"), "f");
}

TEST(ZipExtract, OverwritesExistingFilesAndLeavesOthers)
{
    ScopedTempDir temp;
    const fs::path target = temp.path() / "target";
    // The old file is longer than the new one, so a write that failed to truncate would leave old
    // bytes behind "new".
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
    // A fixed seed gives the same bytes on each run. The unsigned arithmetic wraps without
    // undefined behaviour, and the top eight bits are taken because the low bits of such a
    // generator repeat in short cycles.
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

        // Compared inside EXPECT_TRUE, so a failure does not print 3 MiB of bytes.
        EXPECT_TRUE(read_bytes(temp.path() / "big.bin") == content);
    }
}

TEST(ZipExtract, SymlinkEntriesAreSkipped)
{
    ScopedTempDir temp;
    const fs::path target = temp.path() / "target";
    ZipBuilder builder;
    // "escape" comes first as a link and then as the folder of a file. If the link were created,
    // f.txt would go through it to "outside" next to the target; skipped, it leaves the name free
    // for a real folder.
    builder.symlink("link", "/etc/passwd")
        .symlink("dir/up", "..")
        .symlink("escape", "../outside")
        .file("escape/f.txt", "through")
        .file("dir/real.txt", "real");

    ZipArchive::open_memory(builder.bytes()).extract_all(target);

    EXPECT_EQ(tree_of(temp.path()),
              (std::set<std::string>{"target", "target/dir", "target/dir/real.txt", "target/escape",
                                     "target/escape/f.txt"}));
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
    // The second call would clear ec when it succeeds, so it runs only if the first one worked;
    // otherwise the first failure would be lost.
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
    // Writing through the dangling link would have created this file, and writing through the
    // other would have changed secret.txt, so each link has to give way to a new file instead of
    // being followed.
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
    // Half of an archive keeps its beginning but loses the end record that points to the central
    // directory, without which a reader cannot list the entries in the usual way.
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

    // Both opens go through plain_error_of, so a NotZipError fails the test: a path that cannot be
    // read says nothing about whether its data is a zip archive. EXPECT_PRED2 prints both strings
    // when contains returns false.
    EXPECT_PRED2(contains, plain_error_of([&] { ZipArchive::open_file(folder); }), "x.zip");
    EXPECT_FALSE(
        plain_error_of([&] { ZipArchive::open_file(temp.path() / "missing.zip"); }).empty());
}

TEST(ZipOpen, ANameMarkedAsUtf8ThatIsNoneIsNamed)
{
    // Stored as given (bytes that are no UTF-8), then marked as UTF-8 in both its headers.
    std::string zip = ZipBuilder().file("Mod/mod.toml", "m").file("Mod/\xff\xfe.txt", "x").bytes();
    for (const char* signature : {"PK\x03\x04", "PK\x01\x02"}) {
        const std::size_t flags = std::string_view(signature, 4) == "PK\x03\x04" ? 6 : 8;
        for (auto at = zip.find(signature, 0, 4); at != std::string::npos;
             at = zip.find(signature, at + 1, 4)) {
            zip[at + flags + 1] = static_cast<char>(zip[at + flags + 1] | 0x08);
        }
    }
    ScopedTempDir temp;
    write_bytes(temp.path() / "bad.zip", zip);
    const std::string expected = "Zip archive inconsistent: the name of entry 2, "
                                 "Mod/\xef\xbf\xbd\xef\xbf\xbd.txt, is marked as UTF-8 but is "
                                 "not valid UTF-8";
    EXPECT_EQ(plain_error_of([&] { ZipArchive::open_memory(zip); }), expected);
    EXPECT_EQ(plain_error_of([&] { ZipArchive::open_file(temp.path() / "bad.zip"); }), expected);
}

TEST(ZipExtract, DamagedEntryStopsWithLibzipText)
{
    std::string zip = ZipBuilder()
                          .file("first.txt", "written before")
                          .file("second.txt", numbered_lines(20000))
                          .file("third.txt", "never reached")
                          .bytes();
    // Index 1 is second.txt. Its 20,000 lines make a long compressed entry, so the damage sits
    // well inside the data and the headers stay intact, which lets the archive open normally.
    const DataRange data = entry_data(zip, 1);
    ASSERT_GT(data.size, 1000u);
    for (std::size_t i = data.size / 2; i < data.size / 2 + 64; ++i) {
        zip[data.offset + i] = static_cast<char>(zip[data.offset + i] ^ 0x5a);
    }

    for (std::size_t workers : {1, 3}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        ScopedTempDir temp;
        ZipArchive archive = ZipArchive::open_memory(zip);
        archive.set_worker_count(workers);
        const std::string error = plain_error_of([&] { archive.extract_all(temp.path()); });

        EXPECT_PRED2(contains, error, "Cannot extract second.txt: ");
        EXPECT_TRUE(contains(error, "CRC error") || contains(error, "Zlib error")) << error;
        EXPECT_EQ(read_bytes(temp.path() / "first.txt"), "written before");
        // One worker stops at the failed entry; several may have written later ones meanwhile.
        if (workers == 1) {
            EXPECT_FALSE(fs::exists(temp.path() / "third.txt"));
        }
    }
}

TEST(ZipExtract, AWrongCrcFailsTheEntryWhateverItsMethodAndSize)
{
    for (auto method : {ZipBuilder::Method::Store, ZipBuilder::Method::Deflate}) {
        for (int lines : {40, 200000}) {
            const std::string content = numbered_lines(lines);
            SCOPED_TRACE((method == ZipBuilder::Method::Store ? "stored, " : "deflated, ") +
                         std::to_string(content.size()) + " bytes");
            const std::string zip = with_wrong_crc(
                ZipBuilder().file("first.txt", "f").file("data.txt", content, method).bytes(), 1);
            for (std::size_t workers : {1, 2}) {
                ScopedTempDir temp;
                ZipArchive archive = ZipArchive::open_memory(zip);
                archive.set_worker_count(workers);
                EXPECT_EQ(plain_error_of([&] { archive.extract_all(temp.path()); }),
                          "Cannot extract data.txt: CRC error");
                EXPECT_FALSE(fs::exists(temp.path() / "data.txt"));
            }
        }
    }
}

TEST(ZipExtract, EncryptedEntryNeedsPassword)
{
    if (!ZipBuilder::encryption_supported()) {
        GTEST_SKIP() << "this libzip cannot write AES encryption";
    }
    ScopedTempDir temp;
    ZipBuilder builder;
    builder.file("open.txt", "open").encrypted_file("secret.txt", "secret", "password");

    const std::string error =
        plain_error_of([&] { ZipArchive::open_memory(builder.bytes()).extract_all(temp.path()); });

    EXPECT_EQ(error, "Cannot extract secret.txt: No password provided");
    EXPECT_EQ(read_bytes(temp.path() / "open.txt"), "open");
}

TEST(ZipExtract, UnwritableDestinationNamesTheEntry)
{
    ScopedTempDir temp;
    fs::create_directories(temp.path() / "taken");
    ZipBuilder builder;
    builder.file("taken", "a file where a folder is");

    const std::string error =
        plain_error_of([&] { ZipArchive::open_memory(builder.bytes()).extract_all(temp.path()); });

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
    // These are the names as stored, with the backslash, the ".." and the drive letter, because
    // entry_names does not clean them; "a/" keeps its slash too.
    const std::vector<std::string> expected = {"z.txt",      "a/",    "a/b.txt",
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
    // The bytes are a local of the lambda, so after it returns the archive can read only what it
    // took over itself.
    ZipArchive archive = [&] {
        std::string bytes = ZipBuilder().file("data.txt", content).bytes();
        return ZipArchive::open_memory(std::move(bytes));
    }();
    // Reuse the freed memory, so that an archive reading through a dangling pointer fails.
    std::vector<std::string> noise(8, std::string(content.size(), 'x'));

    // The move goes onto an archive that is already open, which must afterwards give the data of
    // the other one and not its own entry "other".
    ZipArchive moved = ZipArchive::open_memory(ZipBuilder().file("other", "o").bytes());
    moved = std::move(archive);
    moved.extract_all(temp.path());

    EXPECT_EQ(read_bytes(temp.path() / "data.txt"), content);
}

TEST(ZipNames, LongNamesAreShortenedAroundTheirMiddle)
{
    // The limit is 123 bytes: 60 from the start, 3 dots and 60 from the end, so a name of 5,120
    // bytes shrinks to exactly that. In the last row each two-byte character straddles a cut, so
    // both sides keep 59 bytes and the result is 121 bytes long.
    const std::string start(60, 's');
    const std::string end(60, 'e');
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"Mod/mod.toml", "Mod/mod.toml"},
        {std::string(123, 'x'), std::string(123, 'x')},
        {start + std::string(5000, 'm') + end, start + "..." + end},
        // A character is never cut: the start gives up, the end leaves out a whole one.
        {std::string(59, 's') + "\xc3\xbc" + std::string(100, 'm') + "\xc3\xbc" +
             std::string(59, 'e'),
         std::string(59, 's') + "..." + std::string(59, 'e')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        EXPECT_EQ(shorten_name(c.name), c.expected);
    }
}

TEST(ZipSizes, FormatAndFit)
{
    EXPECT_EQ(format_size(0), "0 bytes");
    EXPECT_EQ(format_size(1), "1 byte");
    EXPECT_EQ(format_size(1023), "1023 bytes");
    EXPECT_EQ(format_size(1536), "1.5 KiB");
    EXPECT_EQ(format_size(1024ULL * 1024 * 1024), "1.0 GiB");
    EXPECT_EQ(format_size(UINT64_MAX), "16.0 EiB");

    constexpr std::uint64_t MiB = 1024 * 1024;
    // The free room must cover the total, a reserve and some room for the entries themselves: 900
    // MiB of 1024 MiB leave 124 MiB and pass, 2 MiB of 64 MiB leave 62 MiB and do not. In the last
    // two rows a plain sum could wrap around to a small number and seem to fit.
    const struct {
        std::uint64_t total, entries, available;
        bool fits;
    } cases[] = {
        {1, 1, 1024 * MiB, true},               // a small mod
        {900 * MiB, 10, 1024 * MiB, true},      // the reserve is left
        {1024 * MiB, 0, 1024 * MiB, false},     // no reserve left
        {2 * MiB, 1, 64 * MiB, false},          // into the reserve
        {0, 100000, 400 * MiB, false},          // many empty entries still take room
        {0, 1000, 400 * MiB, true},             // fewer of them fit
        {UINT64_MAX, 1, UINT64_MAX - 1, false}, // no overflow
        {0, UINT64_MAX, UINT64_MAX, false},     // nor here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.total) + " in " + std::to_string(c.entries) + " entries, " +
                     std::to_string(c.available) + " free");
        EXPECT_EQ(fits_on_disk(c.total, c.entries, c.available), c.fits);
    }
}

TEST(ZipEntries, KindsComeFromNamesAndAttributes)
{
    constexpr std::uint8_t DOS = ZIP_OPSYS_DOS;
    constexpr std::uint8_t UNIX = ZIP_OPSYS_UNIX;
    constexpr std::uint8_t NTFS = ZIP_OPSYS_WINDOWS_NTFS;
    ZipBuilder builder;
    // For DOS and NTFS 0x10 is the folder bit and 0x20 the archive bit, so 0x30 is still a folder.
    // UNIX modes sit in the upper 16 bits, where 0040000 marks a folder, 0100000 a plain file and
    // 0120000 a link. "unix-no-mode" has zeros there, so the folder bit below decides, and
    // "named/" is a folder by its slash alone.
    builder.with_attributes("dos-folder", "", DOS, 0x10)
        .with_attributes("dos-file", "f", DOS, 0x20)
        .with_attributes("ntfs-folder", "", NTFS, 0x30)
        .with_attributes("unix-folder", "", UNIX, 0040755u << 16)
        .with_attributes("unix-file", "f", UNIX, 0100644u << 16)
        .with_attributes("unix-no-mode", "", UNIX, 0x10)
        .with_attributes("unix-link", "target", UNIX, 0120777u << 16)
        // A link by its DOS bits is no link: only UNIX modes make links.
        .with_attributes("named/", "", DOS, 0)
        .file("../plain.txt", "p");
    using Kind = ZipEntry::Kind;
    const std::vector<std::pair<std::string, Kind>> expected = {
        {"dos-folder", Kind::Folder},  {"dos-file", Kind::File},  {"ntfs-folder", Kind::Folder},
        {"unix-folder", Kind::Folder}, {"unix-file", Kind::File}, {"unix-no-mode", Kind::Folder},
        {"unix-link", Kind::Link},     {"named/", Kind::Folder},  {"../plain.txt", Kind::File},
    };
    const std::vector<ZipEntry> entries = ZipArchive::open_memory(builder.bytes()).entries();
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].name);
        EXPECT_EQ(entries[i].name, expected[i].first);
        EXPECT_EQ(entries[i].kind, expected[i].second);
    }
    EXPECT_EQ(entries.back().clean, "plain.txt");
    EXPECT_EQ(entries.back().size, 1u);
}

TEST(ZipExtract, FoldersMarkedOnlyByAttributesHoldTheEntriesAfterThem)
{
    ScopedTempDir temp;
    ZipBuilder builder;
    // "Mod" has no trailing slash. Taken for an empty file, it would stand in the way of the
    // folder that Mod/mod.toml needs.
    builder.with_attributes("Mod", "", ZIP_OPSYS_DOS, 0x10)
        .file("Mod/mod.toml", "name = 'M'")
        .with_attributes("Mod/sub", "", ZIP_OPSYS_UNIX, 0040755u << 16)
        .file("Mod/sub/a.txt", "a");

    const ExtractResult result = ZipArchive::open_memory(builder.bytes()).extract_all(temp.path());

    EXPECT_EQ(tree_of(temp.path()),
              (std::set<std::string>{"Mod", "Mod/mod.toml", "Mod/sub", "Mod/sub/a.txt"}));
    EXPECT_TRUE(fs::is_directory(temp.path() / "Mod" / "sub"));
    EXPECT_EQ(result.top_level, std::vector<std::string>{"Mod"});
}

TEST(ZipExtract, ResultNamesTopLevelsInEntryOrderAndTheSkippedLinks)
{
    ScopedTempDir temp;
    ZipBuilder builder;
    // "Ghost" is just a link and "./" cleans to nothing, so neither counts as a top level. "Real"
    // counts once, at its first entry, which puts it before "loose.txt".
    builder.symlink("Ghost", "/etc")
        .file("./", "")
        .file("Real/a.txt", "a")
        .file("loose.txt", "l")
        .file("Real/b.txt", "b")
        .symlink("Real/link", "..")
        .folder("Empty/");
    const ZipArchive archive = ZipArchive::open_memory(builder.bytes());
    const std::vector<std::string> tops = {"Real", "loose.txt", "Empty"};

    EXPECT_EQ(archive.top_level_names(), tops);
    const ExtractResult result = archive.extract_all(temp.path());
    EXPECT_EQ(result.top_level, tops);
    EXPECT_EQ(result.skipped_links, (std::vector<std::string>{"Ghost", "Real/link"}));
}

TEST(ZipExtract, DeclaredSizesBoundWhatAnEntryWrites)
{
    const std::string content = numbered_lines(20000);
    const std::string zip = ZipBuilder().file("first.txt", "f").file("big.txt", content).bytes();
    const struct {
        const char* label;
        std::uint32_t declared;
        std::string cause;
    } cases[] = {
        {"less than it holds", 100, "the entry holds more data than the 100 bytes it declares"},
        {"more than it holds", static_cast<std::uint32_t>(content.size() + 5),
         "the entry holds " + std::to_string(content.size()) + " bytes, not the " +
             std::to_string(content.size() + 5) + " it declares"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir temp;
        const ZipArchive archive = ZipArchive::open_memory(with_declared_size(zip, 1, c.declared));
        EXPECT_EQ(plain_error_of([&] { install_into(archive, temp.path(), ".work-"); }),
                  "Cannot extract big.txt: " + c.cause);
        EXPECT_TRUE(tree_of(temp.path()).empty());
    }
}

TEST(ZipExtract, AnArchiveThatDoesNotFitOnTheDiskWritesNothing)
{
    // 4,000 entries declaring almost 4 GiB each: more than 15 TiB.
    ZipBuilder builder;
    for (int i = 0; i < 4000; ++i) {
        builder.file("Bomb/" + std::to_string(i), "", ZipBuilder::Method::Store);
    }
    std::string zip = builder.bytes();
    const std::string central("PK\x01\x02", 4);
    for (auto pos = zip.find(central); pos != std::string::npos; pos = zip.find(central, pos + 1)) {
        write_le(zip, pos + 24, 0xfffffff0u);
    }
    const ZipArchive archive = ZipArchive::open_memory(zip);
    for (bool staged : {true, false}) {
        SCOPED_TRACE(staged ? "installed" : "extracted");
        ScopedTempDir temp;
        try {
            if (staged) {
                install_into(archive, temp.path(), ".work-");
            } else {
                extract_archive(archive, temp.path());
            }
            ADD_FAILURE() << "the archive was extracted";
        } catch (const DiskSpaceError& e) {
            const std::string what = e.what();
            EXPECT_TRUE(
                what.starts_with("the archive expands to 15.6 TiB in 4000 entries, but only "))
                << what;
            EXPECT_TRUE(what.ends_with(" are free on the disk")) << what;
        }
        EXPECT_TRUE(tree_of(temp.path()).empty());
    }
}

// Bytes that deflate poorly, so that an entry of them takes a while to write.
std::string noise(std::size_t size, std::uint32_t seed)
{
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// A mod of many entries: folders by name and by nothing but the files in them, large, small and
// empty files, stored and deflated, and names that come back later with other bytes.
ZipBuilder many_entries()
{
    ZipBuilder builder;
    builder.folder("Mod/").file("Mod/mod.toml", "name = 'Many'");
    // A big file of a name that a small one takes over at the end: the small one must win,
    // although the big one takes longest to write.
    builder.file("Mod/Over.bin", noise(3 * 1024 * 1024, 7));
    // The folder follows from i: item 83 has 83 % 7 = 6 and 83 % 3 = 2 and becomes
    // Mod/Data/6/2/item83.txt. This makes 21 folders, and neighbouring items land in different
    // ones.
    for (int i = 0; i < 300; ++i) {
        const std::string folder =
            "Mod/Data/" + std::to_string(i % 7) + "/" + std::to_string(i % 3) + "/";
        if (i % 50 == 0) {
            builder.folder(folder + "empty" + std::to_string(i) + "/");
        }
        // For i = 40 the stored name is "//Mod/Same.txt". Leading slashes fall away in cleaning,
        // so 15 entries write one path, and the last of them, at i = 280, must win.
        if (i % 20 == 0) {
            // Stored names differ, cleaned ones do not.
            builder.file(std::string(i / 20, '/') + "Mod/Same.txt", "version " + std::to_string(i));
        }
        if (i % 97 == 0) {
            builder.file(folder + "big" + std::to_string(i) + ".bin",
                         noise(1024 * 1024 + static_cast<std::size_t>(i), i),
                         i % 2 == 0 ? ZipBuilder::Method::Store : ZipBuilder::Method::Deflate);
        }
        // Items whose number is divisible by 40 are empty, as numbered_lines(0) gives no text;
        // those are stored, because 40 is a multiple of 5.
        builder.file(folder + "item" + std::to_string(i) + ".txt", numbered_lines(i % 40),
                     i % 5 == 0 ? ZipBuilder::Method::Store : ZipBuilder::Method::Deflate);
    }
    // Names that Windows takes for one file, on one worker there.
    builder.file("Mod/Case/Name.txt", "first").file("mod/CASE/name.TXT", "second");
    // The backslash is turned into "/", so this is the same path as the 3 MiB file. Workers that
    // ignored the order could finish the small one first and then leave the big one in its place.
    builder.file("Mod\\Over.bin", "small");
    return builder;
}

TEST(ZipWorkers, SeveralWriteWhatOneWrites)
{
    const ZipBuilder builder = many_entries();
    ScopedTempDir temp;
    builder.write(temp.path() / "many.zip");
    ZipArchive from_memory = ZipArchive::open_memory(builder.bytes());
    ZipArchive from_file = ZipArchive::open_file(temp.path() / "many.zip");

    // One worker sets the reference, so its result is checked against known contents first;
    // otherwise an error shared by both sides would go unseen. The assertion also stops the test
    // before at() could throw for a missing path.
    const Outcome one = extract_with(from_memory, 1, false);
    ASSERT_EQ(one.error, "");
    EXPECT_EQ(one.files.at("Mod/Over.bin"), "small");
    EXPECT_EQ(one.files.at("Mod/Same.txt"), "version 280");
    EXPECT_EQ(one.files.at("Mod/Data/6/2/item83.txt"), numbered_lines(3));
    EXPECT_EQ(one.files.at("Mod/Data/6/1/big97.bin"), noise(1024 * 1024 + 97, 97));
    EXPECT_EQ(one.files.at("Mod/Data/5/1/empty250"), "/");

    for (ZipArchive* archive : {&from_memory, &from_file}) {
        for (std::size_t workers : {2, 4, 8}) {
            for (bool install : {false, true}) {
                SCOPED_TRACE(std::string(archive == &from_file ? "file, " : "memory, ") +
                             std::to_string(workers) + " workers, " +
                             (install ? "installed" : "extracted"));
                const Outcome got = extract_with(*archive, workers, install);
                EXPECT_TRUE(got == one) << difference(got, one);
            }
        }
    }
}

TEST(ZipWorkers, TheFirstBadEntryInArchiveOrderIsTheOneReported)
{
    // A big entry first, damaged near its end so that it fails late, then many small ones;
    // the small bad ones further on fail first on the other workers.
    ZipBuilder builder;
    // The 200,000 bytes of noise hardly compress, so the last 5,000 bytes of compressed data come
    // from the end of the noise, and the damage made there is met after nearly everything else in
    // the entry was decoded.
    builder.file("Mod/early.bin", numbered_lines(100000) + noise(200000, 3));
    for (int i = 0; i < 200; ++i) {
        builder.file("Mod/Fill/" + std::to_string(i) + ".txt", numbered_lines(30));
    }
    builder.file("Mod/late.txt", numbered_lines(4000));
    builder.file("Mod/f", "a file").file("Mod/f/x", "where the file is");
    builder.file("Mod/last.txt", numbered_lines(3000));
    const std::string zip = builder.bytes();
    // Positions in the archive: the early entry is 0, the 200 fill files are 1 to 200, then come
    // Mod/late.txt at 201, Mod/f at 202, Mod/f/x at 203 and Mod/last.txt at 204. Adding or
    // removing an entry above shifts them.
    constexpr int EARLY = 0;
    constexpr int LATE = 201;
    constexpr int LAST = 204;

    const std::string early_damaged = [&] {
        std::string bytes = zip;
        const DataRange data = entry_data(bytes, EARLY);
        for (std::size_t i = data.size - 5000; i < data.size - 4900; ++i) {
            bytes[data.offset + i] = static_cast<char>(bytes[data.offset + i] ^ 0x5a);
        }
        return bytes;
    }();
    const struct {
        const char* label;
        std::string bytes;
        std::string error_start;
    } cases[] = {
        {"a late entry damaged", damaged(zip, LATE), "Cannot extract Mod/late.txt: "},
        {"an early one damaged too", damaged(early_damaged, LATE),
         "Cannot extract Mod/early.bin: "},
        {"a file where a later entry needs a folder", zip,
         "Cannot extract Mod/f/x: cannot create folder Mod/f: "},
        {"the last entry declaring less than it holds", with_declared_size(zip, LAST, 100),
         "Cannot extract Mod/f/x: cannot create folder Mod/f: "},
        {"an early one damaged before them", with_declared_size(early_damaged, LAST, 100),
         "Cannot extract Mod/early.bin: "},
    };
    // Mod/f/x cannot be written from any of these archives, as Mod/f is already a file. It is
    // reported only where no earlier entry is bad: the damage at 201 comes before it, the wrong
    // size at 204 after it.
    for (const auto& c : cases) {
        ZipArchive archive = ZipArchive::open_memory(c.bytes);
        const Outcome one = extract_with(archive, 1, false);
        EXPECT_EQ(one.error.substr(0, c.error_start.size()), c.error_start) << one.error;
        for (std::size_t workers : {1, 2, 4, 8}) {
            SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(workers) + " workers");
            EXPECT_EQ(extract_with(archive, workers, false).error, one.error);
            const Outcome installed = extract_with(archive, workers, true);
            EXPECT_EQ(installed.error, one.error);
            EXPECT_TRUE(installed.files.empty());
        }
    }
}

TEST(ZipWorkers, FilesAndFoldersOfOneNameMeetAsInArchiveOrder)
{
    // Many entries between the two that meet, so that several workers are busy meanwhile.
    auto with_fill = [](const std::string& first, const std::string& second) {
        ZipBuilder builder;
        builder.file(first, "first");
        for (int i = 0; i < 100; ++i) {
            builder.file("Fill/" + std::to_string(i % 9) + "/" + std::to_string(i),
                         numbered_lines(i));
        }
        // The second name is the last entry of the archive. When it fails, the entries before it
        // are expected on disk with one worker and with several alike, so the files left by a
        // plain extraction can be compared too.
        if (second.ends_with("/")) {
            builder.folder(second);
        } else {
            builder.file(second, "second");
        }
        return builder.bytes();
    };
    const struct {
        const char* first;
        const char* second;
        // Empty where the outcome depends on the file system (letter case, short names).
        std::string error_start;
    } cases[] = {
        {"Mod/a", "Mod/a/b", "Cannot extract Mod/a/b: cannot create folder Mod/a: "},
        {"Mod/a/b", "Mod/a", "Cannot extract Mod/a: cannot write Mod/a: "},
        {"Mod/a", "Mod/a/", "Cannot extract Mod/a/: cannot create folder Mod/a: "},
        {"Mod/a", "MOD/A/b", ""},
        {"Mod/LongFolderName/f", "Mod/LONGFO~1/f", ""},
        {"Mod/LONGFO~1", "Mod/LongFolderName/f", ""},
    };
    for (const auto& c : cases) {
        ZipArchive archive = ZipArchive::open_memory(with_fill(c.first, c.second));
        const Outcome one = extract_with(archive, 1, false);
        if (!c.error_start.empty()) {
            EXPECT_EQ(one.error.substr(0, c.error_start.size()), c.error_start) << one.error;
        }
        for (std::size_t workers : {2, 4, 8}) {
            for (bool install : {false, true}) {
                SCOPED_TRACE(std::string(c.first) + " then " + c.second + ", " +
                             std::to_string(workers) + " workers, " +
                             (install ? "installed" : "extracted"));
                const Outcome got = extract_with(archive, workers, install);
                // A failed installation leaves nothing in the target, while a failed plain
                // extraction leaves the files written so far. The reference comes from a plain
                // extraction, so after a failed installation just its error can be compared.
                if (install && !one.error.empty()) {
                    EXPECT_EQ(got.error, one.error);
                    EXPECT_TRUE(got.files.empty());
                } else {
                    EXPECT_TRUE(got == one) << difference(got, one);
                }
            }
        }
    }
}

class ZipInstallTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so no files carry over. The target lies
    // inside m_temp, which leaves room beside it for files that an installation must not touch.
    ZipInstallTest() { fs::create_directories(target()); }

    fs::path target() const { return m_temp.path() / "Content"; }

    // Installs the archive into the target; the error text when it failed, else empty.
    std::string install(const ZipBuilder& builder, ExtractResult* result = nullptr) const
    {
        try {
            ExtractResult got =
                install_into(ZipArchive::open_memory(builder.bytes()), target(), ".work-install-");
            if (result != nullptr) {
                *result = std::move(got);
            }
            return {};
        } catch (const std::runtime_error& e) {
            return e.what();
        }
    }

    // Every path below the target with the bytes of its files ("/" for folders).
    std::map<std::string, std::string> snapshot() const
    {
        std::map<std::string, std::string> files;
        // A working folder left in the target would appear here too, so comparisons with a
        // snapshot also check that it is gone.
        for (const auto& entry : fs::recursive_directory_iterator(target())) {
            const std::string rel = entry.path().lexically_relative(target()).generic_string();
            files[rel] = entry.is_directory() ? "/" : read_bytes(entry.path());
        }
        return files;
    }

    ScopedTempDir m_temp;
};

TEST_F(ZipInstallTest, OverAnInstalledFolderFilesAreRenamedOverTheOldOnes)
{
    write_bytes(target() / "Mod" / "data.bin", "old data");
    write_bytes(target() / "Mod" / "kept.txt", "kept");
    write_bytes(target() / "Other" / "mod.toml", "other");
    // A second name for the old file: rewriting the file in place would change it too.
    std::error_code ec;
    // If hard links cannot be made, ec is set and only the check of the old name is left out; the
    // rest of the test still runs.
    fs::create_hard_link(target() / "Mod" / "data.bin", m_temp.path() / "old-data", ec);
    ZipBuilder builder;
    builder.file("Mod/data.bin", "new data").file("Mod/sub/new.txt", "n").file("New/x", "x");

    ExtractResult result;
    EXPECT_EQ(install(builder, &result), "");

    EXPECT_EQ(snapshot(), (std::map<std::string, std::string>{
                              {"Mod", "/"},
                              {"Mod/data.bin", "new data"},
                              {"Mod/kept.txt", "kept"},
                              {"Mod/sub", "/"},
                              {"Mod/sub/new.txt", "n"},
                              {"New", "/"},
                              {"New/x", "x"},
                              {"Other", "/"},
                              {"Other/mod.toml", "other"},
                          }));
    if (!ec) {
        EXPECT_EQ(read_bytes(m_temp.path() / "old-data"), "old data");
    }
    EXPECT_EQ(result.top_level, (std::vector<std::string>{"Mod", "New"}));
}

TEST_F(ZipInstallTest, AFailingArchiveLeavesTheTargetAsItWas)
{
    write_bytes(target() / "Mod" / "mod.toml", "name = 'Old'");
    write_bytes(target() / "Mod" / "data.bin", "old data");
    write_bytes(target() / "Taken", "a file");
    fs::create_directories(target() / "Folder");

    std::string damaged = ZipBuilder()
                              .file("Mod/mod.toml", "name = 'New'")
                              .file("Mod/data.bin", numbered_lines(20000))
                              .bytes();
    const DataRange data = entry_data(damaged, 1);
    for (std::size_t i = data.size / 2; i < data.size / 2 + 64; ++i) {
        damaged[data.offset + i] = static_cast<char>(damaged[data.offset + i] ^ 0x5a);
    }
    // No file system takes a name of 300 characters.
    const std::string too_long = "Mod/" + std::string(300, 'n') + "/f.txt";

    const struct {
        const char* label;
        std::string bytes;
        std::string error_start;
    } cases[] = {
        {"damaged entry", damaged, "Cannot extract Mod/data.bin: "},
        {"a file where the archive has a folder",
         ZipBuilder().file("Mod/mod.toml", "new").file("Taken/x.txt", "x").bytes(),
         "Cannot extract Taken/x.txt: a file stands where the folder Taken must go"},
        {"a folder where the archive has a file",
         ZipBuilder().file("Mod/mod.toml", "new").file("Folder", "x").bytes(),
         "Cannot extract Folder: a folder stands where the file Folder must go"},
        {"a file and a folder of one name in the archive",
         ZipBuilder().file("Mod/mod.toml", "new").file("Mod/a", "a").file("Mod/a/b", "b").bytes(),
         "Cannot extract Mod/a/b: cannot create folder Mod/a: "},
        {"a name too long", ZipBuilder().file("Mod/mod.toml", "new").file(too_long, "x").bytes(),
         "Cannot extract Mod/" + std::string(56, 'n') + "..."},
    };
    const auto before = snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string error;
        try {
            install_into(ZipArchive::open_memory(c.bytes), target(), ".work-install-");
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error.substr(0, c.error_start.size()), c.error_start) << error;
        EXPECT_LT(error.size(), 400u) << error;
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(ZipInstallTest, LinksAreReplacedNeverEnteredAndALinkedModFolderIsRefused)
{
    const fs::path outside = m_temp.path() / "outside";
    write_bytes(outside / "mod.toml", "outside");
    fs::create_directories(target() / "Mod");
    std::error_code ec;
    fs::create_directory_symlink(outside, target() / "Linked", ec);
    if (!ec) {
        fs::create_directory_symlink(outside, target() / "Mod" / "inner", ec);
    }
    if (!ec) {
        fs::create_symlink(outside / "mod.toml", target() / "file-link", ec);
    }
    if (ec) {
        GTEST_SKIP() << "symbolic links cannot be made here: " << ec.message();
    }
    const auto before = snapshot();

    // The mod's own folder is a link: the folder it leads to is the user's, and so is updating it.
    EXPECT_EQ(install(ZipBuilder().file("Mod/new.txt", "n").file("Linked/mod.toml", "inside")),
              "Linked in Content is a link; remove the link or update the linked folder yourself.");
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(fs::is_symlink(target() / "Linked"));

    // Further down, and as a top-level file, a link is replaced by what the archive holds.
    EXPECT_EQ(install(ZipBuilder().file("Mod/inner/mod.toml", "inside").file("file-link", "plain")),
              "");
    EXPECT_EQ(read_bytes(target() / "Mod" / "inner" / "mod.toml"), "inside");
    EXPECT_EQ(read_bytes(target() / "file-link"), "plain");
    EXPECT_FALSE(fs::is_symlink(target() / "Mod" / "inner"));
    EXPECT_FALSE(fs::is_symlink(target() / "file-link"));
    EXPECT_EQ(tree_of(outside), std::set<std::string>{"mod.toml"});
    EXPECT_EQ(read_bytes(outside / "mod.toml"), "outside");
}

// The progress of an extraction counts the files written, one call at a time and never
// backwards, with the same total throughout; folder entries are no files.
TEST(ZipProgress, CountsTheFilesOneCallAtATime)
{
    ZipBuilder builder;
    builder.folder("mod/");
    for (int i = 0; i < 40; ++i) {
        builder.file("mod/file" + std::to_string(i) + ".txt", std::string(100 + i, 'x'));
    }
    for (const std::size_t workers : {1, 4}) {
        SCOPED_TRACE("workers: " + std::to_string(workers));
        ZipArchive archive = ZipArchive::open_memory(builder.bytes());
        archive.set_worker_count(workers);
        std::vector<std::size_t> seen;
        std::atomic<int> inside = 0;
        std::atomic<bool> overlapped = false;
        archive.set_progress([&](std::size_t done, std::size_t total) {
            if (++inside > 1) {
                overlapped = true;
            }
            EXPECT_EQ(total, 40u);
            seen.push_back(done);
            --inside;
        });
        ScopedTempDir temp;
        install_into(archive, temp.path(), ".work-");
        ASSERT_FALSE(seen.empty());
        EXPECT_FALSE(overlapped);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_LE(seen.back(), 40u);
        if (workers == 1) {
            EXPECT_EQ(seen.size(), 40u);
            EXPECT_EQ(seen.back(), 40u);
        }
    }
}

} // namespace
} // namespace tarno::platform
