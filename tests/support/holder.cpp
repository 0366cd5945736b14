// Holds a file open the way a running game holds its data: on Windows without letting anyone
// delete, rename or write it (share mode read only), until a release file appears or 60 s pass.
//
//     tarno_test_holder <file> <release file>
//
// "<file>.held" is written once the file is open, so that a test knows when to go on. On other
// systems an open file blocks nothing; the program only keeps it open.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (argc != 3) {
        return 2;
    }
#ifdef _WIN32
    // The narrow arguments are in the ANSI code page; the tests pass ASCII paths.
    HANDLE file =
        CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
#else
    std::ifstream file(argv[1]);
    if (!file) {
        return 1;
    }
#endif
    std::ofstream(std::string(argv[1]) + ".held") << "held\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(argv[2]) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
#ifdef _WIN32
    CloseHandle(file);
#endif
    return 0;
}
