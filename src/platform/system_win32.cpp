/*
 * Bridges UTF-8 strings and paths to the wide-character calls of Windows. The two text conversions
 * measure first, then fill a string of exactly that size, and system_message uses one of them to
 * return its text as UTF-8. The path functions work on UTF-16 throughout: one adds the long-path
 * prefix, one removes it, and one asks the system for the path behind a handle.
 */
#include "platform/system_win32.hpp"

#include <windows.h>

#include <climits>
#include <stdexcept>
#include <vector>

namespace tarno::platform {

namespace {

// The conversion calls take lengths as int, so a size above INT_MAX throws here instead of being
// narrowed to a wrong or negative length.
int checked_length(std::size_t size)
{
    if (size > static_cast<std::size_t>(INT_MAX)) {
        throw std::length_error("Text too long for a Windows conversion");
    }
    return static_cast<int>(size);
}

} // namespace

std::wstring final_path(void* handle)
{
    std::vector<wchar_t> buffer(MAX_PATH);
    while (true) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length =
            GetFinalPathNameByHandleW(handle, buffer.data(), size, FILE_NAME_NORMALIZED);
        if (length == 0) {
            return {};
        }
        // On success the length excludes the terminator and is below size. Otherwise it is the
        // size needed, so the buffer grows and the call is repeated; the loop also covers a path
        // that got longer in between.
        if (length < size) {
            return std::wstring(buffer.data(), length);
        }
        buffer.resize(length + 1);
    }
}

std::wstring to_wide(std::string_view utf8)
{
    // An empty text returns early because the Windows call treats a length of 0 as an error.
    if (utf8.empty()) {
        return {};
    }
    const int size = checked_length(utf8.size());
    // With no output buffer the call only returns the length needed. As the input size is
    // explicit, that length includes no terminator.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
    return wide;
}

std::string from_wide(std::wstring_view wide)
{
    if (wide.empty()) {
        return {};
    }
    const int size = checked_length(wide.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::string system_message(unsigned long code)
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length > 0 && buffer != nullptr) {
        text.assign(buffer, length);
    }
    // FORMAT_MESSAGE_ALLOCATE_BUFFER made the system allocate the text, so it must be released
    // with LocalFree, which accepts null.
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    if (text.empty()) {
        return "Windows error " + std::to_string(code);
    }
    return from_wide(text);
}

std::wstring win32_path(const std::filesystem::path& path)
{
    // CreateDirectoryW stops 12 characters short of MAX_PATH (room for an 8.3 name).
    const std::wstring& text = path.native();
    if (text.size() < MAX_PATH - 12 || text.starts_with(LR"(\\?\)") ||
        text.starts_with(LR"(\\.\)")) {
        return text;
    }
    std::filesystem::path full = path;
    if (!full.is_absolute()) {
        std::error_code ec;
        full = std::filesystem::current_path(ec) / path;
    }
    // The prefix turns off the system's own normalisation, so it happens here.
    const std::wstring normal = full.lexically_normal().make_preferred().native();
    // A share swaps its two leading backslashes for the UNC prefix: \\server\share\x becomes
    // \\?\UNC\server\share\x.
    if (normal.starts_with(LR"(\\)")) {
        return LR"(\\?\UNC\)" + normal.substr(2);
    }
    return LR"(\\?\)" + normal;
}

std::wstring without_long_prefix(std::wstring path)
{
    constexpr std::wstring_view unc_prefix = LR"(\\?\UNC\)";
    constexpr std::wstring_view prefix = LR"(\\?\)";
    // The longer prefix is tested first because it also starts with the shorter one, which would
    // leave UNC\server\share.
    if (path.starts_with(unc_prefix)) {
        return LR"(\\)" + path.substr(unc_prefix.size());
    }
    if (path.starts_with(prefix)) {
        return path.substr(prefix.size());
    }
    return path;
}

} // namespace tarno::platform
