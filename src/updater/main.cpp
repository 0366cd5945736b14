#include "platform/console.hpp"
#include "platform/process.hpp"
#include "updater/updater.hpp"

int main(int argc, char** argv)
{
    using namespace tarno;
    // Asked first, while the TARNO that started this process is sure to be running.
    const auto parent = platform::parent_process_id();
    platform::setup_console();
    platform::exit_process(run_updater(platform::program_arguments(argc, argv), parent));
}
