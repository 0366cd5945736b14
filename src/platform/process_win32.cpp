#include "platform/process.hpp"

#include "platform/command_line.hpp"
#include "platform/console.hpp"
#include "platform/folders.hpp"
#include "platform/system_win32.hpp"

#include <windows.h>

#include <cstdio>
#include <stdexcept>

namespace tarno::platform {

namespace {

// CreateProcessW takes no program or working folder of MAX_PATH characters or more, with or
// without the long-path prefix; the short (8.3) form of such a path often fits.
std::wstring startable_path(const std::filesystem::path& path)
{
    const std::wstring& text = path.native();
    if (text.size() < MAX_PATH) {
        return text;
    }
    const std::wstring long_form = win32_path(path);
    std::wstring buffer(long_form.size() + 1, L'\0');
    const DWORD length =
        GetShortPathNameW(long_form.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size()) {
        return text;
    }
    buffer.resize(length);
    const std::wstring short_form = without_long_prefix(buffer);
    return short_form.size() < MAX_PATH ? short_form : text;
}

} // namespace

void start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::optional<std::filesystem::path>& working_dir)
{
    // Resolved here, before the child's working folder applies, as on the other platforms.
    const std::filesystem::path absolute_program = std::filesystem::absolute(program);
    std::wstring command_line = to_wide(windows_command_line(path_to_utf8(absolute_program), args));
    const std::wstring application = startable_path(absolute_program);
    const std::wstring directory_text = working_dir ? startable_path(*working_dir) : L"";
    const wchar_t* directory = working_dir ? directory_text.c_str() : nullptr;

    // The child's output follows everything written so far.
    console_out().flush();
    std::fflush(nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The program's path is given on its own too, so that nothing is searched for; the
    // command line is writable, as CreateProcessW requires.
    if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, directory, &startup, &info)) {
        // Some descriptions name the program as "%1" ("%1 is not a valid Win32 application.").
        std::string message = system_message(GetLastError());
        if (const auto at = message.find("%1"); at != std::string::npos) {
            message.replace(at, 2, path_to_utf8(absolute_program));
        }
        throw std::runtime_error(message);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

void sleep_ms(int milliseconds)
{
    Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0);
}

void exit_process(int status)
{
    console_out().flush();
    std::fflush(nullptr);
    restore_console();
    ExitProcess(static_cast<UINT>(status));
}

} // namespace tarno::platform
