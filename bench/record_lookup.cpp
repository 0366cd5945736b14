// The install record's conflict check on its own, for bench/benchmark.py: fills a record with
// installations of many files, then looks up the owners of a list of paths as an installation
// does (InstallRecord::owners_of: one transaction, one indexed look-up per path).
//
//   tarno_bench_record fill CONTENT INSTALLATIONS FILES_EACH
//   tarno_bench_record look-up CONTENT PATHS_FILE
//
// fill records INSTALLATIONS installations of FILES_EACH files "Mod<i>/data/f<j>.bin" into
// CONTENT/.tarno/installed.db; look-up reads one path per line and prints how many have an owner.

#include "mods/record.hpp"
#include "platform/folders.hpp"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace tarno;
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 4 && args[0] == "fill") {
            InstallRecord record = InstallRecord::open(platform::path_from_utf8(args[1]));
            const long installations = std::stol(args[2]);
            const long each = std::stol(args[3]);
            for (long i = 0; i < installations; ++i) {
                std::vector<RecordedFile> files;
                for (long j = 0; j < each; ++j) {
                    files.push_back(
                        {"Mod" + std::to_string(i) + "/data/f" + std::to_string(j) + ".bin", 4096,
                         std::string(64, 'a')});
                }
                InstallationInfo info;
                info.archive = "Mod" + std::to_string(i) + ".zip";
                info.sha256 = std::string(64, 'b');
                const std::int64_t id =
                    record.begin_installation(info, "", info.archive, {}, files);
                record.finish_installation(id);
            }
            return 0;
        }
        if (args.size() == 3 && args[0] == "look-up") {
            InstallRecord record = InstallRecord::open(platform::path_from_utf8(args[1]));
            std::ifstream in(platform::path_from_utf8(args[2]));
            std::vector<std::string> paths;
            for (std::string line; std::getline(in, line);) {
                paths.push_back(line);
            }
            std::size_t owned = 0;
            for (const auto& owner : record.owners_of(paths)) {
                owned += owner.has_value() ? 1 : 0;
            }
            std::cout << owned << "\n";
            return 0;
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: tarno_bench_record fill CONTENT INSTALLATIONS FILES_EACH | look-up "
                 "CONTENT PATHS_FILE\n";
    return 2;
}
