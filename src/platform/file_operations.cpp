/*
 * Carries out the file operations on the real disk through one object shared by the whole process.
 * Each operation first passes through step(), which counts it and may throw or end the process,
 * and only then touches the disk. An os::Failure caught here becomes one of the error types the
 * interface promises, with its text unchanged.
 */
#include "platform/file_operations.hpp"

#include "platform/files.hpp"
#include "platform/files_os.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tarno::platform {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void rethrow_reason(const os::Failure& e)
{
    if (e.in_use()) {
        throw FileInUseError(e.what());
    }
    throw std::runtime_error(e.what());
}

// The call number that a test named in the environment variable, 0 when none.
unsigned long long test_call(const char* variable)
{
    const std::optional<std::string> value = get_env(variable);
    if (!value) {
        return 0;
    }
    // Text that is no number counts as 0, which matches no call: the count is already 1 at the
    // first comparison.
    return parse_decimal(*value, UINT64_MAX).value_or(0);
}

class SystemFileOperations final : public FileOperations {
  public:
    void rename(const fs::path& from, const fs::path& to) override
    {
        step();
        try {
            os::replace(from, to);
        } catch (const os::Failure& e) {
            rethrow_reason(e);
        }
    }

    void hard_link(const fs::path& file, const fs::path& second) override
    {
        step();
        std::error_code ec;
        fs::create_hard_link(file, second, ec);
        if (ec) {
            // Whatever made the link fail, a copy is tried, and an error reported is then the
            // copy's. copy_file without options does not overwrite, so an existing second name
            // makes both fail.
            ec.clear();
            fs::copy_file(file, second, ec);
        }
        if (ec) {
            throw std::runtime_error(ec.message());
        }
    }

    void remove(const fs::path& path) override
    {
        step();
        remove_tree(path);
    }

    void write_file(const fs::path& file, std::string_view bytes) override
    {
        step();
        write_file_atomic(file, bytes);
    }

    void flush_files(const std::vector<fs::path>& files) override
    {
        step();
        try {
            os::flush_files(files);
        } catch (const os::Failure& e) {
            rethrow_reason(e);
        }
    }

    void flush_folder(const fs::path& folder) override
    {
        step();
        try {
            os::flush_folder(folder);
        } catch (const os::Failure& e) {
            rethrow_reason(e);
        }
    }

    std::optional<std::uint64_t> free_space(const fs::path& folder) override
    {
        step();
        std::error_code ec;
        const fs::space_info space = fs::space(folder, ec);
        // An unknown figure comes as -1 in the unsigned type, which would otherwise read as an
        // enormous amount of free space.
        if (ec || space.available == static_cast<std::uintmax_t>(-1)) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(space.available);
    }

  private:
    // Counts the call and does what a test asked for at its number.
    void step()
    {
        ++m_calls;
        // The kill is tested first, so it wins when both variables name one call. _Exit runs no
        // destructors or exit handlers, so no clean-up changes what is on the disk.
        if (m_calls == m_kill_at) {
            std::_Exit(KILLED);
        }
        if (m_calls == m_fail_at) {
            throw std::runtime_error("the test failed call " + std::to_string(m_calls));
        }
    }

    // What a killed process leaves as its status.
    static constexpr int KILLED = 137;

    unsigned long long m_calls = 0;
    const unsigned long long m_fail_at = test_call("TARNO_TEST_FAIL_AT");
    const unsigned long long m_kill_at = test_call("TARNO_TEST_KILL_AT");
};

} // namespace

FileOperations& system_file_operations()
{
    static SystemFileOperations operations;
    return operations;
}

} // namespace tarno::platform
