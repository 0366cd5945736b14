/*
 * Chooses what to run by the arguments: none starts the menu, a lone --version or -V prints the
 * version, and anything else goes to run_command_line, whose status ends the process.
 */
#include "app/menu.hpp"
#include "cli/command_line.hpp"
#include "config/names.hpp"
#include "platform/console.hpp"
#include "platform/process.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace tarno;
    const std::vector<std::string> args = platform::program_arguments(argc, argv);
    if (args.empty()) {
        platform::exit_process(run_tarno());
    }
    if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) {
        platform::console_out() << "TARNO " << TARNO_VERSION << "\n";
        platform::exit_process(0);
    }
    platform::exit_process(run_command_line(args));
}
