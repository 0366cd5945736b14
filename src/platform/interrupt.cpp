#include "platform/interrupt.hpp"

#include "platform/console.hpp"
#include "platform/interrupt_os.hpp"

namespace tarno::platform {

namespace {

int g_depth = 0;

} // namespace

InterruptScope::InterruptScope()
{
    if (g_depth++ == 0) {
        os::catch_interrupts();
    }
}

InterruptScope::~InterruptScope()
{
    if (--g_depth == 0) {
        os::release_interrupts();
    }
}

bool interrupt_requested()
{
    return os::interrupt_caught();
}

void end_interrupted()
{
    console_out().flush();
    restore_console();
    os::end_as_interrupted();
}

} // namespace tarno::platform
