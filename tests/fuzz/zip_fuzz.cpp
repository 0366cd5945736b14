// Archive extraction from memory: any bytes open as an archive or fail with an error; every
// cleaned entry name is a relative path of plain parts that cleans to itself; extraction writes
// only below its target folder, creates no links and writes no more than the entries declare.
#include "platform/zip.hpp"

#include "fuzz_support.hpp"
#include "platform/files.hpp"

#include <zip.h>

#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

using namespace tarno;
namespace fs = std::filesystem;

namespace {

// Archives that declare more than this are not extracted here: the disk is not the subject.
constexpr zip_uint64_t EXTRACT_LIMIT = 16 * 1024 * 1024;

// Cleaning twice is compared before the early return, so a name that cleans to nothing must also
// stay empty when cleaned again.
void check_clean_name(const std::string& name)
{
    const std::string clean = platform::clean_entry_path(name);
    fuzz::check(platform::clean_entry_path(clean) == clean, "a cleaned name cleans to another");
    if (clean.empty()) {
        return;
    }
    fuzz::check(clean.front() != '/' && clean.back() != '/', "a cleaned name with an outer /");
    fuzz::check(!(clean.size() >= 2 && clean[1] == ':'), "a cleaned name with a drive letter");
    std::size_t pos = 0;
    // With <= a trailing slash would still yield its empty last part. For "a/b" the parts start at
    // 0 and 2; then pos becomes 4, past the size of 3, and the loop ends.
    while (pos <= clean.size()) {
        std::size_t end = clean.find('/', pos);
        if (end == std::string::npos) {
            end = clean.size();
        }
        const std::string_view part(clean.data() + pos, end - pos);
        // This has to come first: it aborts on an empty part, for which back() below would be
        // undefined.
        fuzz::check(!part.empty() && part != "." && part != "..", "a cleaned name with a step");
        fuzz::check(part.back() != '.' && part.back() != ' ',
                    "a part of a cleaned name ends in a dot or blank");
        for (const char c : part) {
            // Where char is signed, bytes from 0x80 up are negative; without the cast, UTF-8 names
            // would fail the comparison with 0x20.
            fuzz::check(static_cast<unsigned char>(c) >= 0x20 &&
                            std::string_view(":<>|\"?*\\").find(c) == std::string_view::npos,
                        "a part of a cleaned name holds a forbidden character");
        }
        pos = end + 1;
    }
}

// The uncompressed total the archive's entries declare; absent when libzip cannot tell.
std::optional<zip_uint64_t> declared_total(std::string& bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the bytes with the caller, so they must outlive the archive opened on them.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* za = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (za == nullptr) {
        // Only a successful open takes over the source, so a failed one leaves it to be freed
        // here. When the source itself could not be created this frees null, which does nothing.
        zip_source_free(source);
        return std::nullopt;
    }
    // Doubles as the loop's stop flag: the first entry without a known size resets it and ends the
    // count. An archive without entries declares 0.
    std::optional<zip_uint64_t> total = 0;
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count && total; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
            (stat.valid & ZIP_STAT_SIZE) == 0) {
            total.reset();
        } else {
            *total += stat.size;
        }
    }
    zip_discard(za);
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string bytes = fuzz::input_text(data, size);
    const std::optional<zip_uint64_t> declared = declared_total(bytes);

    // The optional lets the archive be made inside the try block and used after it.
    std::optional<platform::ZipArchive> archive;
    try {
        archive.emplace(platform::ZipArchive::open_memory(bytes));
    } catch (const std::runtime_error&) {
        return 0;
    }
    std::vector<std::string> names;
    // A failure here leaves the list empty, and extraction is still tried below.
    try {
        names = archive->entry_names();
    } catch (const std::runtime_error&) {
    }
    for (const std::string& name : names) {
        check_clean_name(name);
    }
    // Without a declared total there is nothing to compare the written bytes with, so such
    // archives stop here too.
    if (!declared || *declared > EXTRACT_LIMIT) {
        return 0;
    }

    const fs::path run = fuzz::scratch_folder() / "run";
    const fs::path target = run / "target";
    // The scratch folder is shared by all inputs of the process: files left by an earlier one
    // would be counted as written by this one.
    platform::remove_tree(run);
    // The target itself is not created here, so whatever lies in run after the extraction was put
    // there by it.
    fs::create_directories(run);
    try {
        // An extraction that fails midway may have written some entries already, so the checks
        // below run in that case as well.
        archive->extract_all(target);
    } catch (const std::runtime_error&) {
    }

    std::uintmax_t written = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(run)) {
        fuzz::check(entry.path() == target, "extraction wrote beside its target");
    }
    std::error_code ec;
    // If the extraction never made the target, the iterator starts at its end, the loop is skipped
    // and written stays 0.
    for (auto it = fs::recursive_directory_iterator(target, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fuzz::check(!ec, "the extracted tree cannot be walked");
        // symlink_status() looks at the entry itself; status() would follow a link and report what
        // it points to.
        const fs::file_status status = it->symlink_status();
        fuzz::check(!fs::is_symlink(status), "extraction created a link");
        if (fs::is_regular_file(status)) {
            written += it->file_size();
        }
    }
    fuzz::check(written <= *declared, "extraction wrote more than the entries declare");
    return 0;
}
