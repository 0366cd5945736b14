#include "platform/interrupt.hpp"

#include "platform/console.hpp"

#include <windows.h>

#include <atomic>

namespace tarno::platform {

namespace {

std::atomic<bool> g_interrupted{false};
int g_depth = 0;

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI on_control(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        g_interrupted = true;
        return TRUE;
    }
    return FALSE;
}

} // namespace

InterruptScope::InterruptScope()
{
    if (g_depth++ > 0) {
        return;
    }
    g_interrupted = false;
    SetConsoleCtrlHandler(on_control, TRUE);
}

InterruptScope::~InterruptScope()
{
    if (--g_depth > 0) {
        return;
    }
    SetConsoleCtrlHandler(on_control, FALSE);
}

bool interrupt_requested()
{
    return g_interrupted;
}

void end_interrupted()
{
    console_out().flush();
    // The status of a console program that Ctrl+C ended.
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

} // namespace tarno::platform
