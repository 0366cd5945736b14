// Prints the 8.3 alias that the file system gives an existing file or folder, its last part
// only, for the tests of names that reach a file by another spelling:
//
//     tarno_test_short_name <path>
//
// Exits 1 when the system gives none (other systems have no such names).

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

int main()
{
#ifdef _WIN32
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 2) {
        return 2;
    }
    wchar_t buffer[32768];
    const DWORD length = GetShortPathNameW(argv[1], buffer, 32768);
    if (length == 0 || length >= 32768) {
        return 1;
    }
    std::wstring shortened(buffer, length);
    shortened = shortened.substr(shortened.find_last_of(L"\\/") + 1);
    // The test paths are ASCII, and so are the aliases.
    std::printf("%s\n", std::string(shortened.begin(), shortened.end()).c_str());
    return 0;
#else
    return 1;
#endif
}
