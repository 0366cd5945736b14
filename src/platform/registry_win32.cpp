#include "platform/registry.hpp"

#include "platform/system_win32.hpp"

#include <windows.h>

#include <string_view>
#include <vector>

namespace tarno::platform {

std::optional<std::string> registry_text(RegistryRoot root, const std::string& key,
                                         const std::string& value)
{
    HKEY hive = root == RegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    const std::wstring wide_key = to_wide(key);
    const std::wstring wide_value = to_wide(value);
    // REG_EXPAND_SZ values come back expanded; the size is asked for first, and again if the
    // value grew in between.
    const DWORD flags = RRF_RT_REG_SZ;
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        const LSTATUS status = RegGetValueW(hive, wide_key.c_str(), wide_value.c_str(), flags,
                                            nullptr, buffer.data(), &size);
        if (status == ERROR_MORE_DATA) {
            buffer.resize(size / sizeof(wchar_t) + 1);
            continue;
        }
        if (status != ERROR_SUCCESS) {
            return std::nullopt;
        }
        // size counts the bytes written, the terminating null included.
        std::wstring_view text(buffer.data(), size / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0') {
            text.remove_suffix(1);
        }
        return from_wide(text);
    }
    return std::nullopt;
}

} // namespace tarno::platform
