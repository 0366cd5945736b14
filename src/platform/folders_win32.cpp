#include "platform/folders.hpp"

#include "platform/folders_os.hpp"
#include "platform/system_win32.hpp"

#include <windows.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace tarno::platform {

namespace {

// The running executable's path as the loader saw it.
std::wstring module_path()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    while (true) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) {
            return {};
        }
        if (length < size) {
            return std::wstring(buffer.data(), length);
        }
        // Truncated: the buffer was too small.
        buffer.resize(buffer.size() * 2);
    }
}

// The file's final path, links and junctions resolved as far as Windows resolves them;
// absent when it cannot be opened.
std::wstring resolved_path(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    const std::wstring result = platform::final_path(file);
    CloseHandle(file);
    // The answer comes in the long-path form: \\?\C:\... or \\?\UNC\server\share\...
    return without_long_prefix(result);
}

} // namespace

std::filesystem::path executable_dir()
{
    const std::wstring module = module_path();
    const std::wstring resolved = resolved_path(module);
    return std::filesystem::path(resolved.empty() ? module : resolved).parent_path();
}

namespace os {

std::string home_variable()
{
    return "USERPROFILE";
}

} // namespace os

std::filesystem::path temp_dir()
{
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length > buffer.size()) {
        buffer.resize(length);
        length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    }
    if (length == 0 || length > buffer.size()) {
        return current_dir();
    }
    std::wstring dir(buffer.data(), length);
    // GetTempPathW ends the folder with a separator; a drive's root keeps its own.
    if (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) {
        dir.pop_back();
    }
    return std::filesystem::path(dir);
}

void settle_time_zone() {}

std::optional<std::string> get_env(const std::string& name)
{
    const std::wstring wide_name = to_wide(name);
    std::vector<wchar_t> buffer(256);
    while (true) {
        SetLastError(ERROR_SUCCESS);
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), size);
        if (length == 0) {
            // Zero is the length of an empty value too; only the error tells them apart.
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();
        }
        if (length < size) {
            return from_wide(std::wstring_view(buffer.data(), length));
        }
        // Too small: length is the size needed, the terminating null included.
        buffer.resize(length);
    }
}

std::filesystem::path path_from_utf8(const std::string& text)
{
    // std::filesystem::path(std::string) would read the text in the ANSI code page.
    return std::filesystem::path(to_wide(text));
}

std::string path_to_utf8(const std::filesystem::path& path)
{
    // One separator style in every path shown: the parts joined with "/" (entry names of an
    // archive, relative names) take the system's own.
    std::wstring text = path.native();
    std::replace(text.begin(), text.end(), L'/', L'\\');
    return from_wide(text);
}

} // namespace tarno::platform
