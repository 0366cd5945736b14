/*
 * Installs copies of the recorder program where a test needs them and reads back the runs they
 * logged. A copy appends to a file beside itself, read_record() parses that file from the start at
 * each call, and wait_for_record() repeats this until enough runs are complete. The writer is
 * another process, so the parser accepts a file that is still growing.
 */
#include "support/stand_in.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"

#include <system_error>

namespace tarno::test {

namespace fs = std::filesystem;

namespace {

fs::path record_of(const fs::path& program)
{
    fs::path record = program;
    // Appends to the whole file name, so "ORV.exe" gives "ORV.exe.record", the name the recorder
    // builds from its own path.
    record += ".record";
    return record;
}

} // namespace

fs::path recorder_program()
{
    fs::path program = platform::path_from_utf8(TARNO_TEST_RECORDER);
    // Cross-built tests run under Wine with the build machine's path, which has no drive there;
    // Wine maps the machine's root folder to drive Z:.
    if (!program.is_absolute()) {
        program = fs::path("Z:") / program;
    }
    return program;
}

void install_stand_in(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    fs::copy_file(recorder_program(), path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms::owner_all);
}

std::vector<Invocation> read_record(const fs::path& program)
{
    const fs::path record = record_of(program);
    std::error_code ec;
    // No file means that the program has not recorded a run yet, which is no error.
    if (!fs::exists(record, ec)) {
        return {};
    }
    const std::string text = platform::read_file(record);
    std::vector<Invocation> runs;
    Invocation current;
    bool open = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            break; // a line still being written
        }
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // Only the first blank separates, so "arg a b" gives the kind "arg" and the value "a b".
        const std::size_t blank = line.find(' ');
        const std::string kind = line.substr(0, blank);
        const std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
        // A cwd line starts a new run and drops one that never reached its end line; arg and end
        // lines outside a run are ignored.
        if (kind == "cwd") {
            current = Invocation{value, {}};
            open = true;
        } else if (kind == "arg" && open) {
            current.args.push_back(value);
        } else if (kind == "end" && open) {
            runs.push_back(current);
            open = false;
        }
    }
    return runs;
}

std::vector<Invocation> wait_for_record(const fs::path& program, std::size_t count, int timeout_ms)
{
    // Only the sleeps are counted, not the time spent reading. The record is read before the limit
    // is tested, so a timeout of 0 still reads once and 5000 allows 500 sleeps. On a timeout the
    // caller gets the runs found so far, possibly fewer than count.
    for (int waited = 0;; waited += 10) {
        std::vector<Invocation> runs = read_record(program);
        if (runs.size() >= count || waited >= timeout_ms) {
            return runs;
        }
        platform::sleep_ms(10);
    }
}

} // namespace tarno::test
