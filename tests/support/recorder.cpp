// A stand-in for the programs that TARNO starts (the game, the mod loader, the update helper).
// Each run appends one invocation to "<own path>.record", in UTF-8 with LF line ends:
//
//     cwd <working folder, as the system reports it>
//     arg <argument>        (one line per argument, in order)
//     end <argument count>
//
// and exits with status 0, or with the number in "<own path>.exitcode" when that file exists.
// Tests copy the built program under the names they need ("ORV.exe", "Skelder.exe", ...).

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

struct Invocation {
    fs::path self;
    std::string cwd;
    std::vector<std::string> args;
};

#ifdef _WIN32
std::string to_utf8(const std::wstring& wide)
{
    if (wide.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
    return text;
}

// The narrow argv of the C runtime is in the ANSI code page: the arguments are read again as
// UTF-16 by the same rules that CreateProcessW's callers quote for.
Invocation this_invocation(int, char**)
{
    Invocation invocation;
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (length < self.size()) {
            self.resize(length);
            break;
        }
        self.resize(self.size() * 2);
    }
    invocation.self = fs::path(self);

    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    std::wstring cwd(needed, L'\0');
    cwd.resize(GetCurrentDirectoryW(needed, cwd.data()));
    invocation.cwd = to_utf8(cwd);

    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; argv && i < count; ++i) {
        invocation.args.push_back(to_utf8(argv[i]));
    }
    LocalFree(argv);
    return invocation;
}
#else
Invocation this_invocation(int argc, char** argv)
{
    Invocation invocation;
    invocation.self = fs::read_symlink("/proc/self/exe");
    std::vector<char> cwd(4096);
    while (!getcwd(cwd.data(), cwd.size())) {
        cwd.resize(cwd.size() * 2);
    }
    invocation.cwd = cwd.data();
    invocation.args.assign(argv + 1, argv + argc);
    return invocation;
}
#endif

fs::path with_suffix(const fs::path& path, const char* suffix)
{
    fs::path result = path;
    result += suffix;
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const Invocation invocation = this_invocation(argc, argv);

    std::ostringstream record;
    record << "cwd " << invocation.cwd << "\n";
    for (const auto& arg : invocation.args) {
        record << "arg " << arg << "\n";
    }
    record << "end " << invocation.args.size() << "\n";
    {
        // One write, so that a reader polling the file sees whole invocations.
        std::ofstream out(with_suffix(invocation.self, ".record"),
                          std::ios::binary | std::ios::app);
        const std::string text = record.str();
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out.flush()) {
            return 125;
        }
    }

    std::ifstream exit_code_file(with_suffix(invocation.self, ".exitcode"));
    int status = 0;
    if (exit_code_file && (exit_code_file >> status)) {
        return status;
    }
    return 0;
}
