#include "platform/file_operations.hpp"

#include "platform/files.hpp"
#include "platform/files_os.hpp"

#include <stdexcept>
#include <system_error>

namespace tarno::platform {

namespace {

namespace fs = std::filesystem;

class SystemFileOperations final : public FileOperations {
  public:
    void rename(const fs::path& from, const fs::path& to) override
    {
        try {
            os::replace(from, to);
        } catch (const os::Failure& e) {
            throw std::runtime_error(e.what());
        }
    }

    void hard_link(const fs::path& file, const fs::path& second) override
    {
        std::error_code ec;
        fs::create_hard_link(file, second, ec);
        if (ec) {
            ec.clear();
            fs::copy_file(file, second, ec);
        }
        if (ec) {
            throw std::runtime_error(ec.message());
        }
    }

    void remove(const fs::path& path) override { remove_tree(path); }

    void flush_file(const fs::path& file) override
    {
        try {
            os::flush_file(file);
        } catch (const os::Failure& e) {
            throw std::runtime_error(e.what());
        }
    }

    void flush_folder(const fs::path& folder) override
    {
        try {
            os::flush_folder(folder);
        } catch (const os::Failure& e) {
            throw std::runtime_error(e.what());
        }
    }

    std::optional<std::uint64_t> free_space(const fs::path& folder) override
    {
        std::error_code ec;
        const fs::space_info space = fs::space(folder, ec);
        if (ec || space.available == static_cast<std::uintmax_t>(-1)) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(space.available);
    }
};

} // namespace

FileOperations& system_file_operations()
{
    static SystemFileOperations operations;
    return operations;
}

} // namespace tarno::platform
