#include "platform/files.hpp"

#include "platform/folders.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>

namespace tarno::platform {

namespace {

std::runtime_error file_error(const std::string& action, const std::filesystem::path& path,
                              int err)
{
    return std::runtime_error("Cannot " + action + " " + path_to_utf8(path) + ": " +
                              std::strerror(err));
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

FileHandle open_file(const std::filesystem::path& path, const char* mode)
{
#ifdef _WIN32
    std::wstring wide_mode(mode, mode + std::strlen(mode));
    return FileHandle(_wfopen(path.c_str(), wide_mode.c_str()));
#else
    return FileHandle(std::fopen(path.c_str(), mode));
#endif
}

void write_all(std::FILE* file, std::string_view bytes, const std::filesystem::path& path)
{
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        throw file_error("write", path, errno);
    }
}

std::filesystem::path temporary_sibling(const std::filesystem::path& path)
{
    static std::mt19937_64 generator{std::random_device{}()};
    auto name = path.filename();
    name += ".tmp-" + std::to_string(generator() % 1000000000ULL);
    return path.parent_path() / name;
}

} // namespace

std::string read_file(const std::filesystem::path& path)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        throw file_error("read", path, EISDIR);
    }
    FileHandle file = open_file(path, "rb");
    if (!file) {
        throw file_error("open", path, errno);
    }
    std::string bytes;
    auto size = std::filesystem::file_size(path, ec);
    if (!ec) {
        bytes.resize(size);
        std::size_t got = std::fread(bytes.data(), 1, size, file.get());
        bytes.resize(got);
    }
    // Anything beyond the size seen first (a file that grew) is read on.
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        bytes.append(chunk, got);
    }
    if (std::ferror(file.get())) {
        throw file_error("read", path, errno);
    }
    return bytes;
}

void write_file(const std::filesystem::path& path, std::string_view bytes)
{
    FileHandle file = open_file(path, "wb");
    if (!file) {
        throw file_error("open", path, errno);
    }
    write_all(file.get(), bytes, path);
    if (std::fclose(file.release()) != 0) {
        throw file_error("write", path, errno);
    }
}

void write_file_atomic(const std::filesystem::path& path, std::string_view bytes)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        throw file_error("write", path, EISDIR);
    }
    auto temporary = temporary_sibling(path);
    try {
        write_file(temporary, bytes);
        replace_file(temporary, path);
    } catch (...) {
        std::filesystem::remove(temporary, ec);
        throw;
    }
}

void remove_tree(const std::filesystem::path& path)
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) {
        throw std::runtime_error("Cannot delete " + path_to_utf8(path) + ": " + ec.message());
    }
}

std::string with_line_ends(std::string_view text, std::string_view line_end)
{
    if (line_end == "\n") {
        return std::string(text);
    }
    std::string converted;
    converted.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') {
            converted += line_end;
        } else {
            converted += c;
        }
    }
    return converted;
}

void write_text_atomic(const std::filesystem::path& path, std::string_view text,
                       std::string_view line_end)
{
    write_file_atomic(path, with_line_ends(text, line_end));
}

} // namespace tarno::platform
