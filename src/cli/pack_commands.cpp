// export and import: mod packs to share.
#include "cli/commands.hpp"

namespace tarno {

std::vector<Command> pack_commands()
{
    return {};
}

} // namespace tarno
