#include "platform/process.hpp"

#include "platform/command_line.hpp"
#include "platform/console.hpp"
#include "platform/folders.hpp"
#include "platform/system_win32.hpp"

#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <stdexcept>

namespace tarno::platform {

namespace {

class Handle {
  public:
    explicit Handle(HANDLE handle = nullptr) : m_handle(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return m_handle; }
    explicit operator bool() const
    {
        return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE;
    }
    void reset(HANDLE handle = nullptr)
    {
        if (*this) {
            CloseHandle(m_handle);
        }
        m_handle = handle;
    }

  private:
    HANDLE m_handle;
};

std::runtime_error start_error(const std::filesystem::path& program)
{
    // Some descriptions name the program as "%1" ("%1 is not a valid Win32 application.").
    std::string message = system_message(GetLastError());
    if (const auto at = message.find("%1"); at != std::string::npos) {
        message.replace(at, 2, path_to_utf8(program));
    }
    return std::runtime_error(message);
}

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

// Starts the program; the caller closes both handles of `info`.
bool create_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const wchar_t* directory, STARTUPINFOW& startup, BOOL inherit,
                    PROCESS_INFORMATION& info)
{
    std::wstring command_line = to_wide(windows_command_line(path_to_utf8(program), args));
    // The program's path is given on its own too, so that nothing is searched for; the
    // command line is writable, as CreateProcessW requires.
    const std::wstring application = startable_path(program);
    return CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, inherit, 0,
                          nullptr, directory, &startup, &info) != 0;
}

bool later(const FILETIME& a, const FILETIME& b)
{
    return CompareFileTime(&a, &b) > 0;
}

} // namespace

void start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::optional<std::filesystem::path>& working_dir)
{
    // Resolved here, before the child's working folder applies, as on the other platforms.
    const std::filesystem::path absolute_program = std::filesystem::absolute(program);
    const std::wstring directory_text = working_dir ? startable_path(*working_dir) : L"";
    const wchar_t* directory = working_dir ? directory_text.c_str() : nullptr;

    // The child's output follows everything written so far.
    console_out().flush();
    std::fflush(nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!create_process(absolute_program, args, directory, startup, FALSE, info)) {
        throw start_error(absolute_program);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

void start_child(const std::filesystem::path& program, const std::vector<std::string>& args)
{
    // Every process started here knows its parent's id.
    start_detached(program, args, std::nullopt);
}

std::optional<ProcessId> parent_process_id()
{
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        return std::nullopt;
    }
    const DWORD self = GetCurrentProcessId();
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == self) {
            return static_cast<ProcessId>(entry.th32ParentProcessID);
        }
    }
    return std::nullopt;
}

bool wait_for_exit(ProcessId process, int timeout_ms)
{
    Handle handle(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                              static_cast<DWORD>(process)));
    if (!handle) {
        // No such process any more, or one that may not be watched: nothing to wait for.
        return true;
    }
    // An id is reused once its process has ended: a process created after this one cannot have
    // started it.
    FILETIME created{}, ended{}, kernel{}, user{};
    FILETIME own_created{};
    if (GetProcessTimes(handle.get(), &created, &ended, &kernel, &user) &&
        GetProcessTimes(GetCurrentProcess(), &own_created, &ended, &kernel, &user) &&
        later(created, own_created)) {
        return true;
    }
    const DWORD wait = timeout_ms > 0 ? static_cast<DWORD>(timeout_ms) : 0;
    return WaitForSingleObject(handle.get(), wait) == WAIT_OBJECT_0;
}

std::optional<CapturedRun> run_captured(const std::filesystem::path& program,
                                        const std::vector<std::string>& args, int timeout_ms)
{
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    // Large enough for what a version query prints, so that the program never blocks on it
    // while it is waited for.
    if (!CreatePipe(&read_end, &write_end, &inheritable, 1 << 16)) {
        return std::nullopt;
    }
    Handle reader(read_end);
    Handle writer(write_end);
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    Handle nothing(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inheritable, OPEN_EXISTING, 0, nullptr));

    console_out().flush();
    std::fflush(nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing.get();
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION info{};
    const std::filesystem::path absolute_program = std::filesystem::absolute(program);
    if (!create_process(absolute_program, args, nullptr, startup, TRUE, info)) {
        return std::nullopt;
    }
    Handle process(info.hProcess);
    CloseHandle(info.hThread);
    writer.reset();
    nothing.reset();

    if (WaitForSingleObject(process.get(), timeout_ms > 0 ? static_cast<DWORD>(timeout_ms) : 0) !=
        WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), INFINITE);
        return std::nullopt;
    }
    CapturedRun run;
    DWORD available = 0;
    // The program has ended: what it wrote waits in the pipe.
    while (PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        char chunk[4096];
        DWORD got = 0;
        if (!ReadFile(reader.get(), chunk, sizeof chunk, &got, nullptr) || got == 0) {
            break;
        }
        run.output.append(chunk, got);
    }
    DWORD status = 0;
    GetExitCodeProcess(process.get(), &status);
    run.status = static_cast<int>(status);
    return run;
}

std::string_view program_suffix()
{
    return ".exe";
}

void make_executable(const std::filesystem::path&) {}

std::vector<std::string> program_arguments(int, char**)
{
    std::vector<std::string> args;
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; argv && i < count; ++i) {
        args.push_back(from_wide(argv[i]));
    }
    LocalFree(argv);
    return args;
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
