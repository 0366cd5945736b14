#include "platform/registry.hpp"

#include "platform/system_win32.hpp"

#include <windows.h>

#include <string_view>
#include <vector>

namespace tarno::platform {

namespace {

HKEY hive_of(RegistryRoot root)
{
    return root == RegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// An open registry key, closed with the object.
class OpenKey {
  public:
    OpenKey(RegistryRoot root, const std::string& key, REGSAM access)
    {
        if (RegOpenKeyExW(hive_of(root), to_wide(key).c_str(), 0, access, &m_key) !=
            ERROR_SUCCESS) {
            m_key = nullptr;
        }
    }
    ~OpenKey()
    {
        if (m_key != nullptr) {
            RegCloseKey(m_key);
        }
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;

    HKEY get() const { return m_key; }

  private:
    HKEY m_key = nullptr;
};

} // namespace

std::optional<std::string> registry_text(RegistryRoot root, const std::string& key,
                                         const std::string& value)
{
    HKEY hive = hive_of(root);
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

std::vector<std::string> registry_subkeys(RegistryRoot root, const std::string& key)
{
    std::vector<std::string> names;
    OpenKey open(root, key, KEY_ENUMERATE_SUB_KEYS);
    if (open.get() == nullptr) {
        return names;
    }
    // A key name has at most 255 characters; the buffer grows should the registry say otherwise.
    std::vector<wchar_t> buffer(256);
    for (DWORD index = 0;;) {
        DWORD length = static_cast<DWORD>(buffer.size());
        const LSTATUS status = RegEnumKeyExW(open.get(), index, buffer.data(), &length, nullptr,
                                             nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA && buffer.size() < 32768) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != ERROR_SUCCESS) {
            // ERROR_NO_MORE_ITEMS at the end; any other failure ends the list where it stands.
            break;
        }
        names.push_back(from_wide(std::wstring_view(buffer.data(), length)));
        ++index;
    }
    return names;
}

} // namespace tarno::platform
